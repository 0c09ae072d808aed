#include "BridgeTestSupport.h"

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Plays blocks of one level into the bridge from a thread of its own, like a host's audio thread.
class AudioFeeder
{
public:
    explicit AudioFeeder (CExternalVideoApp& b) : bridge (b), block (2, 512)
    {
        thread = std::thread ([this] { run(); });
    }
    ~AudioFeeder()
    {
        stop = true;
        thread.join();
    }

    // Level of the following blocks (0 = a buffer marked clear), and the host's play state.
    void play (float newLevel, bool hostPlaying)
    {
        level = newLevel;
        playing = hostPlaying;
    }
    // When the last block above the silence threshold was handed over.
    std::chrono::steady_clock::time_point lastAudible() const
    {
        return std::chrono::steady_clock::time_point (std::chrono::steady_clock::duration (lastAudibleTicks.load()));
    }

private:
    void run()
    {
        while (! stop)
        {
            const float l = level.load();
            if (l == 0.0f)
                block.clear();
            else
                for (int c = 0; c < block.getNumChannels(); ++c)
                    for (int i = 0; i < block.getNumSamples(); ++i)
                        block.setSample (c, i, (i % 2 == 0 ? l : -l) * (i == 100 ? 1.0f : 0.5f));
            bridge.PreProcess (block, 2, playing.load());
            if (l > 0.0001f)
                lastAudibleTicks = std::chrono::steady_clock::now().time_since_epoch().count();
            std::this_thread::sleep_for (10ms);
        }
    }

    CExternalVideoApp& bridge;
    juce::AudioBuffer<float> block;
    std::atomic<float> level { 0.0f };
    std::atomic<bool> playing { false }, stop { false };
    std::atomic<std::chrono::steady_clock::rep> lastAudibleTicks { 0 };
    std::thread thread;
};

const std::string kActive = "{\"active\":true,\"command\":\"audioState\"}";
const std::string kInactive = "{\"active\":false,\"command\":\"audioState\"}";

} // namespace

TEST_F (BridgeTest, ActivityFollowsThresholdsAndHoldTime)
{
    CExternalVideoApp bridge (settings());
    FakeCompanionApp app;
    connectBoth (bridge, app);
    AudioFeeder audio (bridge);
    auto run = [] (auto duration) { testkit::runMessageLoopFor (duration); };

    // Peaks of 0.0005 after silence do not start the activity.
    audio.play (0.0005f, false);
    run (700ms);
    EXPECT_TRUE (newTexts (app).empty());

    // One loud peak starts it; the same quiet peaks then keep it going.
    audio.play (0.01f, false);
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return ! newTexts (app).empty(); }, arrives));
    audio.play (0.0005f, false);
    run (1500ms);
    EXPECT_EQ (newTexts (app), std::vector<std::string> { kActive });

    // Silence (a buffer marked clear): inactive between 1000 and about 1300 ms after the last kept block.
    audio.play (0.0f, false);
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return newTexts (app).size() == 2; }, arrives));
    const auto all = app.messages();
    EXPECT_EQ (all.back().text, kInactive);
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds> (all.back().at - audio.lastAudible());
    EXPECT_GE (after.count(), 990);
    EXPECT_LE (after.count(), 1700);   // 1300 plus room for a loaded machine
}

TEST_F (BridgeTest, TransportChangesAreSentOnce)
{
    CExternalVideoApp bridge (settings());
    FakeCompanionApp app;
    connectBoth (bridge, app);
    AudioFeeder audio (bridge);

    audio.play (0.0f, true);
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return ! newTexts (app).empty(); }, arrives));
    testkit::runMessageLoopFor (400ms);
    audio.play (0.0f, false);
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return newTexts (app).size() >= 2; }, arrives));
    testkit::runMessageLoopFor (400ms);
    EXPECT_EQ (newTexts (app), (std::vector<std::string> { "{\"command\":\"transport\",\"playing\":true}",
                                                           "{\"command\":\"transport\",\"playing\":false}" }));
}
