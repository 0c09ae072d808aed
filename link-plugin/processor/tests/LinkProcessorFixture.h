#pragma once
// A link processor as a VST3 host would make it, bound to a stand-in link library, with its
// own settings file and shared-memory names of its own.
#include "processor/TolvaneLinkProcessor.h"

#include "FakeLinkControl.h"
#include "testkit/JuceTestSupport.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <unistd.h>

// Prepares a processor as a host does before playing (the processor's start-up print is swallowed).
inline void prepare (TolvaneLinkProcessor& p, int block = 64, double rate = 48000.0)
{
    ::testing::internal::CaptureStdout();
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
    ::testing::internal::GetCapturedStdout();
}

// A process list where the service runs unless a test stops it, and the product's application
// runs on demand. Starts are counted, never made.
struct StubProcessHelper : LinkProcessHelper
{
    std::atomic<bool> serviceRunning { true };
    std::atomic<bool> applicationRunning { false };
    std::atomic<int> starts { 0 };
    std::atomic<int> serviceLooks { 0 }, applicationLooks { 0 }; // process-list scans, by name
    bool isProcessRunning (const std::string& name) override
    {
        if (name == "TolvaneLinkService")
        {
            ++serviceLooks;
            return serviceRunning.load();
        }
        ++applicationLooks;
        return applicationRunning.load();
    }
    bool startProcess (const std::vector<std::string>&) override
    {
        ++starts;
        return true;
    }
    void sleepSeconds (int) override {}
};

class LinkProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static const bool prefixed = [] {
            tolvane::link::CSharedMemoryIPC::setNamePrefix ("lpt" + std::to_string (getpid()) + "_");
            return true;
        }();
        (void) prefixed;
        ASSERT_NE (control.handle, nullptr);
    }

    // A processor named `plugin` in host `host`, loaded as a VST3 with the library in `folder`.
    std::unique_ptr<TolvaneLinkProcessor> make (const char* host = "Reaper", const char* folder = FAKE_LINK_DIR_FULL,
                                                const juce::String& plugin = "Tolvane Link Dovrin")
    {
        TolvaneLinkProcessor::Environment environment;
        environment.pluginName = plugin;
        environment.hostName = juce::String (host);
        environment.wrapperType = juce::AudioProcessor::wrapperType_VST3;
        environment.makerFolder = folder;
        environment.processHelper = helper;
        environment.settingsFile = juce::File (dir.file ("Preferences/Tolvane Link Dovrin.settings"));
        ::testing::internal::CaptureStdout();
        auto processor = std::make_unique<TolvaneLinkProcessor> (environment);
        ::testing::internal::GetCapturedStdout();
        return processor;
    }

    // Runs `action` with its standard output captured and returns what it printed.
    template <typename Fn>
    static std::string quietly (Fn&& action)
    {
        ::testing::internal::CaptureStdout();
        action();
        return ::testing::internal::GetCapturedStdout();
    }

    // Runs the message loop until the processor's pending refreshes are done.
    static void settle (TolvaneLinkProcessor& p)
    {
        quietly ([&] {
            testkit::runMessageLoopFor (std::chrono::milliseconds (30));
            testkit::runMessageLoopUntil ([&] { return ! p.isLinkRefreshScheduled(); }, std::chrono::seconds (2));
        });
    }

    testkit::TempDir dir { "link-processor" };
    FakeLinkControl control { FAKE_LINK_DIR_FULL };
    std::shared_ptr<StubProcessHelper> helper = std::make_shared<StubProcessHelper>();
};
