/*
 * Checks with tables of inputs and exact results how positions, rates, format names and latencies
 * become display text, and how an invitation link is put together. A position is tested in two
 * steps: samples and a rate give whole seconds, and seconds give the text. No engine or screen is
 * needed, and only the marker test uses the disk.
 */
#include "CGUI_ConnectedLink.h"
#include "CGUI_ConnectedTexts.h"

#include <gtest/gtest.h>
#include <testkit/TempDir.h>

#include <sys/stat.h>

namespace T = CGUI_ConnectedTexts;

TEST (ConnectedTexts, PositionPadsHoursToTwoDigitsOnly)
{
    // 36000 + 754 is ten hours plus 12 * 60 + 34 seconds, so 10:12:34. From 100 hours on the field
    // simply grows wider.
    const struct { uint64_t seconds; const char* text; } cases[] = {
        { 0, "00:00:00" }, { 59, "00:00:59" }, { 61, "00:01:01" }, { 3599, "00:59:59" },
        { 3600, "01:00:00" }, { 36000 + 754, "10:12:34" }, { 360000, "100:00:00" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (T::Position (c.seconds), c.text) << c.seconds;
}

TEST (ConnectedTexts, SecondsOfAPositionForOwnerAndClient)
{
    // With 48000.9 Hz, 480000 samples would give 9 whole seconds if the fraction were kept;
    // truncated to 48000 they give 10. A rate below 1 Hz truncates to zero and must yield 0 rather
    // than a division by zero.
    const struct { int64_t samples; double rate; uint64_t owner, client; } cases[] = {
        { 3600LL * 48000, 48000.0, 3600, 3600 },          // one hour
        { 360000LL * 48000, 48000.0, 360000, 360000 },    // a hundred hours
        { 47999, 48000.0, 0, 0 },                         // truncated
        { 48000LL * 10, 48000.9, 10, 10 },                // the rate is truncated first
        { 48000, 0.0, 0, 0 },                             // no rate yet
        { 48000, 0.5, 0, 0 },                             // below 1 Hz
        { -48000LL * 5, 48000.0, 0, 0 },                  // pre-roll shows the start
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (T::OwnerSeconds (c.samples, c.rate), c.owner) << c.samples << " @ " << c.rate;
        EXPECT_EQ (T::ClientSeconds (c.samples, c.rate), c.client) << c.samples << " @ " << c.rate;
    }
}

TEST (ConnectedTexts, ClientDisplays)
{
    EXPECT_EQ (T::SampleRate (44100.7), "44100 Hz");
    EXPECT_EQ (T::SampleRate (0.0), "0 Hz");
    // The position in this list is the stream type's number. Numbers outside it, on either side,
    // give an empty text.
    const char* names[] = { "<None>", "PCM 32", "PCM 16", "PCM 24", "Opus 512", "Opus 256", "Opus 128", "Integrity", "Speed" };
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (T::StreamTypeName (i), names[i]) << i;
    EXPECT_EQ (T::StreamTypeName (9), "");
    EXPECT_EQ (T::StreamTypeName (-1), "");
    // At most two decimals, rounded and without trailing zeros: 1234567 ms is 1234.567 s and shows
    // as 1234.57.
    const struct { uint32_t ms; const char* text; } latencies[] = {
        { 20, "0.02 sec" }, { 250, "0.25 sec" }, { 1000, "1 sec" }, { 1500, "1.5 sec" }, { 0, "0 sec" }, { 1234567, "1234.57 sec" },
    };
    for (const auto& l : latencies)
        EXPECT_EQ (T::Latency (l.ms), l.text) << l.ms;
}

TEST (ConnectedLink, QueryHasHubThenIdPercentEncodedAndBareWhenEmpty)
{
    const juce::String base = "https://tavisk.example/session";
    // An unencoded "&" or "=" in the id would be read as part of the query's structure, so they
    // become %26 and %3D.
    const struct { const char* hub; const char* id; const char* link; } cases[] = {
        { "eu-1", "abc-123", "https://tavisk.example/session?hub=eu-1&id=abc-123" },
        { "", "abc-123", "https://tavisk.example/session?hub&id=abc-123" },
        { "eu 1", "a&b=c", "https://tavisk.example/session?hub=eu%201&id=a%26b%3Dc" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (CGUI_ConnectedLink::Build (base, c.hub, c.id), c.link) << c.hub << " / " << c.id;
}

TEST (ConnectedLink, OnlyARegularMarkerFileSelectsTheBeta)
{
    testkit::TempDir dir ("tavisk-link");
    const juce::String folder (dir.path());
    // Evaluated anew on each call, so every check sees the folder as it is at that moment.
    auto base = [&] { return CGUI_ConnectedLink::BaseAddress (folder, "regular", "beta"); };

    EXPECT_EQ (base(), "regular") << "no marker";
    ASSERT_EQ (::mkdir (dir.file ("TK_BETA.txt").c_str(), 0700), 0);
    EXPECT_EQ (base(), "regular") << "a folder of that name does not count";
    // The folder has to go before a file of the same name can be written.
    ASSERT_EQ (::rmdir (dir.file ("TK_BETA.txt").c_str()), 0);
    // An empty file is enough: its presence counts, not its content.
    ASSERT_TRUE (testkit::writeFile (dir.file ("TK_BETA.txt"), ""));
    EXPECT_EQ (base(), "beta");
    EXPECT_EQ (CGUI_ConnectedLink::BaseAddress ("", "regular", "beta"), "regular") << "no maker's folder";
}
