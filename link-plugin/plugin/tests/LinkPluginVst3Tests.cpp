// The TolvaneLinkDovrin VST3 through JUCE's VST3 hosting: its name and buses, its saved state,
// and two instances linked through a stand-in link library loaded from a maker's folder.
#include "FakeLinkControl.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

std::unique_ptr<juce::AudioPluginInstance> loadDovrin (double rate = 48000.0, int block = 64)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::String::fromUTF8 (TOLVANE_LINK_DOVRIN_VST3));
    if (found.size() != 1)
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription (*found[0], rate, block, error);
}

// Restores `json` (a link state text) into `instance` the way a host restores a session.
void restoreLinkState (juce::AudioPluginInstance& instance, const std::string& json)
{
    std::string bytes = json;
    bytes.push_back ('\0');
    // A JUCE VST3 keeps the processor's bytes as the component state.
    juce::MemoryBlock component (bytes.data(), bytes.size());
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    instance.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

// The processor's own state text inside the host's state of `instance`.
std::string linkStateOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock block;
    instance.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return {};
    juce::MemoryBlock component;
    component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());
    const auto* data = static_cast<const char*> (component.getData());
    return std::string (data, strnlen (data, component.getSize()));
}

class LinkPluginVst3 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The plug-in looks for the library and the service in this folder only.
        setenv ("TOLVANE_LINK_MAKER_DIR", FAKE_LINK_DIR_FULL, 1);
        setenv ("TOLVANE_SETTINGS_DIR", dir.path().c_str(), 1);
        // Shared memory names of this process's own (its children pick their own too).
        setenv ("TOLVANE_LINK_SEGMENT_PREFIX", ("lpv" + std::to_string (getpid()) + "_").c_str(), 1);
    }

    testkit::TempDir dir { "link-vst3" };
};

TEST_F (LinkPluginVst3, NameBusesAndFreshState)
{
    setenv ("TOLVANE_LINK_MAKER_DIR", dir.path().c_str(), 1); // no library at all
    auto instance = loadDovrin();
    ASSERT_NE (instance, nullptr) << TOLVANE_LINK_DOVRIN_VST3;
    EXPECT_EQ (instance->getName(), "Tolvane Link Dovrin");
    EXPECT_EQ (instance->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (linkStateOf (*instance),
               R"({"application":2,"connectionType":-1,"index":0,"mute":false,"name":"","roleSender":false,"trackid":"","trackname":"","version":1})");

    restoreLinkState (*instance, R"({"connectionType":1,"index":4,"mute":true,"version":1})");
    const auto state = linkStateOf (*instance);
    EXPECT_NE (state.find ("\"connectionType\":1,\"index\":4,\"mute\":true"), std::string::npos) << state;

    // The module has the link editor (JUCE's host builds the view once to find out; a restored
    // role stays as it is).
    EXPECT_TRUE (instance->hasEditor());
    EXPECT_NE (linkStateOf (*instance).find ("\"connectionType\":1,"), std::string::npos);
}

TEST_F (LinkPluginVst3, SenderAndReceiverInstancesLinkThroughTheSegment)
{
    FakeLinkControl control (FAKE_LINK_DIR_FULL);
    auto sender = loadDovrin();
    auto receiver = loadDovrin();
    ASSERT_NE (sender, nullptr);
    ASSERT_NE (receiver, nullptr);
    EXPECT_EQ (control.openHandles(), 2);

    // A source of its own for this run, so that parallel tests never meet.
    const int source = 10 + static_cast<int> (getpid() % 2);
    restoreLinkState (*sender, R"({"connectionType":0,"index":)" + std::to_string (source) + R"(,"version":1})");
    restoreLinkState (*receiver, R"({"connectionType":1,"index":)" + std::to_string (source) + R"(,"version":1})");
    sender->prepareToPlay (48000.0, 64);
    receiver->prepareToPlay (48000.0, 64);
    EXPECT_EQ (control.trackCount(), 1);
    EXPECT_NE (linkStateOf (*sender).find ("\"trackid\":\"fake-"), std::string::npos) << linkStateOf (*sender);

    juce::MidiBuffer midi;
    float lastPeak = 0.0f;
    for (int b = 0; b < 20; ++b)
    {
        juce::AudioBuffer<float> in (2, 64);
        for (int i = 0; i < 64; ++i)
            for (int ch = 0; ch < 2; ++ch)
                in.setSample (ch, i, 0.25f * std::sin (0.1f * static_cast<float> (b * 64 + i)));
        sender->processBlock (in, midi);
        juce::AudioBuffer<float> out (2, 64);
        out.clear();
        receiver->processBlock (out, midi);
        lastPeak = out.getMagnitude (0, 0, 64);
    }
    EXPECT_NEAR (lastPeak, 0.25f, 0.02f);

    sender->releaseResources();
    receiver->releaseResources();
    sender.reset();
    EXPECT_EQ (control.trackCount(), 0); // closing the handle drops the track
    receiver.reset();
    EXPECT_EQ (control.openHandles(), 0);
}

// Quitting a host while a new handle's attempt waits in Initialize: the host's unload of the
// module (JUCE's shutdown) or the process exit ends once that attempt ends, never hangs. Each row
// runs in a child (this program re-run on this case), so that a hang is a time-out, not a stuck run.
constexpr const char* quitRowVariable = "TOLVANE_TEST_QUIT_ROW";
constexpr int quitInitializeDelayMs = 2000;

// The child's part: a sender whose service went away, an attempt that waits in Initialize, the
// instance destroyed, then the module unloaded (or the process ended) while the attempt waits.
[[noreturn]] void quitWhileAnAttemptWaits (const std::string& row)
{
    const auto fail = [] (const char* why) {
        std::printf ("child failed: %s\n", why);
        std::fflush (stdout);
        std::_Exit (3);
    };
    {
        FakeLinkControl control (FAKE_LINK_DIR_FULL);
        if (control.handle == nullptr)
            fail ("no stand-in library");
        auto sender = loadDovrin();
        if (sender == nullptr)
            fail ("no plug-in");
        const int source = 10 + static_cast<int> (getpid() % 2);
        restoreLinkState (*sender, R"({"connectionType":0,"index":)" + std::to_string (source) + R"(,"version":1})");
        sender->prepareToPlay (48000.0, 64);

        const int before = control.initializeCalls();
        control.setInitializeDelayMs (quitInitializeDelayMs);
        control.loseHandles();
        // The refresh after the loss starts an attempt on the module's worker.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (control.initializeCalls() == before)
        {
            if (std::chrono::steady_clock::now() > deadline)
                fail ("no attempt started");
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
        sender->releaseResources();
        sender.reset();
    }
    std::printf ("instance destroyed\n");
    std::fflush (stdout);
    if (row == "exit")
        std::exit (0);   // the module is still loaded: its statics go at exit
    // JUCE's shutdown unloads the plug-in modules its VST3 hosting loaded.
    juce::DeletedAtShutdown::deleteAll();
    std::printf ("module unloaded\n");
    std::fflush (stdout);
    std::_Exit (0);
}

TEST_F (LinkPluginVst3, QuittingWhileAnAttemptWaitsInInitializeEndsOnceTheAttemptEnds)
{
    if (const char* row = std::getenv (quitRowVariable))
        quitWhileAnAttemptWaits (row);

    char self[4096] {};
    ASSERT_GT (readlink ("/proc/self/exe", self, sizeof (self) - 1), 0);
    for (const std::string row : { "unload", "exit" })
    {
        SCOPED_TRACE (row);
        testkit::ChildProcess child;
        ASSERT_TRUE (child.start ({ self, "--gtest_filter=LinkPluginVst3.QuittingWhileAnAttemptWaitsInInitializeEndsOnceTheAttemptEnds" },
                                  { std::string (quitRowVariable) + "=" + row }));
        ASSERT_TRUE (child.waitForOutput ("instance destroyed", std::chrono::seconds (60)))
            << child.readOutput() << child.readError();
        // The attempt in flight ends after the delay. A hang never ends; a loaded machine makes
        // the exit slow (seconds with the sanitizers' checks at exit), so the bound is wide.
        const auto started = std::chrono::steady_clock::now();
        const int code = child.waitForExit (std::chrono::seconds (60));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - started);
        EXPECT_EQ (code, 0) << "after " << took.count() << " ms\n" << child.readOutput() << child.readError();
        if (row == "unload")
        {
            EXPECT_NE (child.readOutput().find ("module unloaded"), std::string::npos);
        }
    }
}

TEST_F (LinkPluginVst3, TheTestHostsLinesReachAPipeWhenTheyAreWritten)
{
    // The stand-in's first Initialize answers only after 8 s: the module's unload, after the
    // host's last line, waits for it, so the host runs on for seconds after that line.
    testkit::ChildProcess host;
    ASSERT_TRUE (host.start ({ testkit::programPath ("TestPluginHost"), "--plugin", TOLVANE_LINK_DOVRIN_VST3, "--seconds", "0.2" },
                             { "FAKE_LINK_INITIALIZE_DELAY_MS=8000" }));
    ASSERT_TRUE (host.waitForOutput ("TestPluginHost: stopped", std::chrono::seconds (60))) << host.readOutput() << host.readError();
    const auto seen = std::chrono::steady_clock::now();
    EXPECT_EQ (host.waitForExit (std::chrono::seconds (30)), 0) << host.readError();
    const auto later = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - seen);
    EXPECT_GT (later.count(), 1000) << "the line came through the pipe only " << later.count() << " ms before the host ended";
}

} // namespace
