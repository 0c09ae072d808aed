/*
 * Checks opening by name and port lifetime against an in-memory fake, whose counters tell a device
 * that is open now from one that was ever opened. The machine's real list is asked only for what
 * holds with or without devices.
 */
#include "FakeMidiOutputDevices.h"
#include "mididevices/SystemMidiOutputDevices.h"

#include <gtest/gtest.h>

TEST (MidiOutputDevices, OpensTheFirstDeviceWithExactlyThatName)
{
    FakeMidiOutputDevices devices;
    // Two near misses come first, one longer and one in lower case. Index 2 is the first exact
    // match; its twin at index 3 must stay unopened.
    devices.Add ("Tavisk MTC 2");
    devices.Add ("tavisk mtc");
    devices.Add ("Tavisk MTC");
    devices.Add ("Tavisk MTC");

    auto port = devices.OpenFirstNamed ("Tavisk MTC");
    ASSERT_NE (port, nullptr);
    EXPECT_EQ (port->GetName(), "Tavisk MTC");
    EXPECT_EQ (devices.At (2).openCount, 1);
    EXPECT_EQ (devices.At (3).opened, 0);
    for (size_t i : { 0u, 1u })
        EXPECT_EQ (devices.At (i).opened, 0) << i;

    port.reset();
    EXPECT_EQ (devices.At (2).openCount, 0) << "destroying the port closes the device";
}

TEST (MidiOutputDevices, NoDeviceOfThatNameOrOneThatFailsOpensNothing)
{
    FakeMidiOutputDevices none;
    EXPECT_EQ (none.OpenFirstNamed ("Tavisk MTC"), nullptr);

    FakeMidiOutputDevices failing;
    // This device is listed but refuses to open, so the null comes from Open.
    failing.Add ("Tavisk MTC", false);
    EXPECT_EQ (failing.OpenFirstNamed ("Tavisk MTC"), nullptr);
    EXPECT_EQ (failing.At (0).openCount, 0);
}

// The machine's own list: without an ALSA sequencer it is empty; either way an identifier that
// names no device opens nothing, and listing never throws.
TEST (MidiOutputDevices, TheSystemListAnswersWithOrWithoutASequencer)
{
    SystemMidiOutputDevices devices;
    std::vector<MidiOutputDevices::Device> listed;
    EXPECT_NO_THROW (listed = devices.GetOutputDevices());
    for (const auto& d : listed)
        EXPECT_FALSE (d.identifier.isEmpty()) << d.name;
    EXPECT_EQ (devices.Open ("no-such-device-identifier"), nullptr);
    EXPECT_EQ (devices.OpenFirstNamed ("No Such Device Named Like This"), nullptr);
}
