// What the editor shows of the processor: the link-state indicator driven by the 400 ms tick,
// the composed user message, the host's track name and the refresh a preparation posts.
#include "LinkEditorFixture.h"

#include <LinkClock.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Indicator = TolvaneLinkUI::Indicator;

// A link clock that stands still until the test moves it.
std::atomic<std::uint32_t> frozenNow { 1'000'000 };
std::uint32_t frozenClock() { return frozenNow.load(); }

// Scheduling allowance on top of one display tick, for a loaded machine.
constexpr auto kTickSlack = 250ms;

class LinkEditorDisplay : public LinkEditorTest
{
protected:
    void TearDown() override
    {
        tolvane::link::LinkClock::setSourceForTesting (nullptr);
        LinkEditorTest::TearDown();
    }

    // Stops link time, so that the sender's beat cannot age while the test builds its editor
    // without running the message loop (an aged sender would be replaced by the receiver's
    // fresh segment, and the two would never meet).
    static void holdTheClock() { tolvane::link::LinkClock::setSourceForTesting (&frozenClock); }

    // Runs the message loop until the editor shows `wanted`; returns how long that took.
    static std::chrono::milliseconds waitForIndicator (TolvaneLinkEditor& editor, Indicator wanted, std::chrono::milliseconds limit)
    {
        const auto start = std::chrono::steady_clock::now();
        quietly ([&] { testkit::runMessageLoopUntil ([&] { return editor.getUI().getIndicator() == wanted; }, limit); });
        return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);
    }

    // One block through `p`.
    static void process (TolvaneLinkProcessor& p)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        buffer.clear();
        p.processBlock (buffer, midi);
    }

    std::unique_ptr<TolvaneLinkProcessor> receiverOn (int key)
    {
        auto r = make ("DOVRIN");
        r->setConnectionType (1);
        r->setSourceIndex (key);
        prepare (*r);
        return r;
    }
};

TEST_F (LinkEditorDisplay, IndicatorFollowsTheReceiverBeatWithinOneTick)
{
    tolvane::link::LinkClock::setSourceForTesting (&frozenClock);
    const auto t0 = frozenNow.load();

    auto a = make();
    a->setConnectionType (0);
    a->setSourceIndex (7);
    prepare (*a);
    auto editor = open (*a);
    EXPECT_EQ (editor->getUI().getIndicator(), Indicator::noReceiver);

    // A receiver stamps its beat: the next tick shows the linked picture.
    auto b = receiverOn (7);
    process (*a);
    process (*b);
    EXPECT_LE (waitForIndicator (*editor, Indicator::linked, 2s), TolvaneLinkUI::kTimerMs * 1ms + kTickSlack);
    ASSERT_EQ (editor->getUI().getIndicator(), Indicator::linked);

    // The ticks also keep the hidden diagnostic texts current.
    EXPECT_EQ (child<juce::Label> (*editor, kBlockSize).getText(), "Block size: 64");
    EXPECT_EQ (child<juce::Label> (*editor, kLatency).getText(), "Latency reported: 0");

    // The receiver stops; its beat is fresh up to 650 ms inclusive ...
    b.reset();
    frozenNow = t0 + 650;
    quietly ([&] { testkit::runMessageLoopFor (TolvaneLinkUI::kTimerMs * 1ms + 100ms); });
    EXPECT_EQ (editor->getUI().getIndicator(), Indicator::linked);

    // ... and stale one millisecond later: one tick shows the no-receiver picture.
    frozenNow = t0 + 651;
    EXPECT_LE (waitForIndicator (*editor, Indicator::noReceiver, 2s), TolvaneLinkUI::kTimerMs * 1ms + kTickSlack);
    ASSERT_EQ (editor->getUI().getIndicator(), Indicator::noReceiver);

    // Stamping resumes: back on the first tick.
    auto again = receiverOn (7);
    process (*a);
    process (*again);
    EXPECT_LE (waitForIndicator (*editor, Indicator::linked, 2s), TolvaneLinkUI::kTimerMs * 1ms + kTickSlack);
    EXPECT_EQ (editor->getUI().getIndicator(), Indicator::linked);
}

TEST_F (LinkEditorDisplay, UnsupportedLayoutShowsItsPictureWhateverTheReceiverDoes)
{
    holdTheClock();
    auto a = make ("Apple Logic");
    a->setConnectionType (0);
    a->setSourceIndex (2);
    ASSERT_TRUE (a->setBusesLayout ([] {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::discreteChannels (14));
        layout.outputBuses.add (juce::AudioChannelSet::discreteChannels (14));
        return layout;
    }()));
    quietly ([&] { a->prepareToPlay (48000.0, 64); });
    ASSERT_FALSE (a->isLayoutSupported());
    auto editor = open (*a);
    EXPECT_EQ (editor->getUI().getIndicator(), Indicator::unsupported);
    EXPECT_EQ (editor->getUI().getMessageLabel().getText(), "Speakers layout is not supported.");

    auto b = receiverOn (2);
    bool alive = false;
    quietly ([&] {
        alive = testkit::runMessageLoopUntil ([&] { return a->isReceiverAlive(); }, 10s);
        testkit::runMessageLoopFor (TolvaneLinkUI::kTimerMs * 2ms); // the editor ticks with it alive
    });
    EXPECT_TRUE (alive);
    EXPECT_EQ (editor->getUI().getIndicator(), Indicator::unsupported);
}

TEST_F (LinkEditorDisplay, MessageComposition)
{
    struct Case
    {
        const char* name;
        const char* plugin;
        int key;
        bool applicationRunning;
        int foreignOffset;          // a track of another host on this link offset, -1 none
        const char* text;
        int addResult = 0;          // what every add answers, 0 for the registry's own
    };
    const Case cases[] {
        { "serviceUnavailableBeatsAll", "Tolvane Link Dovrin", 1, false, 1, "Link service is unavailable.", -4 },
        { "inUseBeatsOpenApplication", "Tolvane Link Dovrin", 1, false, 1, "Currently selected source is already in use. Please select another source." },
        { "openApplication",           "Tolvane Link Dovrin", 1, false, -1, "Please open DOVRIN to connect to SOURCE B." },
        { "talkback",                  "Tolvane Link Dovrin", 12, true, -1, "Choose Link as an input in DOVRIN Talkback." },
        { "chooseInputFerrow",         "Tolvane Link Ferrow", 1003, true, -1, "Choose Link as an input in FERROW SOURCE D." },
        { "loddinHasNoTalkback",       "Tolvane Link Loddin", 2004, true, -1, "Choose Link as an input in LODDIN SOURCE E." },
        { "selectSource",              "Tolvane Link Dovrin", -1, true, -1, "Select an available source from Sources combo-box." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        control.reset();
        control.setAddResult (c.addResult);
        helper->applicationRunning = c.applicationRunning;
        if (c.foreignOffset >= 0)
        {
            ASSERT_EQ (control.addForeignTrack ("OtherHost", c.foreignOffset), 0);
        }
        auto p = make ("Reaper", FAKE_LINK_DIR_FULL, c.plugin);
        p->setConnectionType (0);
        p->setSourceIndex (c.key);
        prepare (*p);
        auto editor = open (*p);
        EXPECT_EQ (editor->getUI().getMessageLabel().getText(), c.text);
    }
}

TEST_F (LinkEditorDisplay, NoActiveMessageLeavesTheTextEmptyAndTheResultFollowsTheRegistration)
{
    holdTheClock();
    helper->applicationRunning = true;
    auto a = make();
    a->setConnectionType (0);
    a->setSourceIndex (3);
    prepare (*a);
    auto editor = open (*a);
    EXPECT_EQ (editor->getUI().getResultLabel().getText(), "Success");
    EXPECT_EQ (editor->getUI().getResultLabel().findColour (juce::Label::textColourId), juce::Colours::grey);

    auto b = receiverOn (3);
    process (*a);
    process (*b);
    quietly ([&] { testkit::runMessageLoopUntil ([&] { return editor->getUI().getMessageLabel().getText().isEmpty(); }, 10s); });
    EXPECT_EQ (editor->getUI().getMessageLabel().getText(), "");

    // A second DAW instance of this process on the same source is refused.
    auto second = make();
    second->setConnectionType (0);
    second->setSourceIndex (3);
    prepare (*second);
    auto secondEditor = open (*second);
    EXPECT_EQ (second->getActiveUserMessage(), (int) SelectedSourceInUse);
    EXPECT_EQ (secondEditor->getUI().getResultLabel().getText(), "Failed");
    EXPECT_EQ (secondEditor->getUI().getResultLabel().findColour (juce::Label::textColourId), juce::Colours::red);
    EXPECT_EQ (secondEditor->getUI().getMessageLabel().getText(),
               "Currently selected source is already in use. Please select another source.");
}

TEST_F (LinkEditorDisplay, HostTrackNameReachesTheLabelFromAnyThread)
{
    auto p = make();
    auto editor = open (*p);
    auto& label = child<juce::Label> (*editor, kTrackName);

    juce::AudioProcessor::TrackProperties properties;
    properties.name = "Vocals";
    quietly ([&] { p->updateTrackProperties (properties); });
    EXPECT_EQ (label.getText(), "Vocals");

    properties.name = "Drums";
    quietly ([&] { std::thread ([&] { p->updateTrackProperties (properties); }).join(); });
    EXPECT_EQ (label.getText(), "Vocals"); // posted, not yet run
    quietly ([&] { testkit::runMessageLoopUntil ([&] { return label.getText() == "Drums"; }, 2s); });
    EXPECT_EQ (label.getText(), "Drums");
}

TEST_F (LinkEditorDisplay, RestoredTrackNameReachesTheOpenEditor)
{
    auto p = make();
    auto editor = open (*p);
    auto& label = child<juce::Label> (*editor, kTrackName);
    juce::AudioProcessor::TrackProperties properties;
    properties.name = "Vocals";
    quietly ([&] { p->updateTrackProperties (properties); });
    ASSERT_EQ (label.getText(), "Vocals");

    const auto restore = [&] (const std::string& name) {
        const std::string state = R"({"application":2,"connectionType":-1,"index":0,"version":1,"trackname":")" + name + "\"}";
        p->setStateInformation (state.c_str(), static_cast<int> (state.size() + 1));
    };
    quietly ([&] { restore ("Strings"); });
    EXPECT_EQ (label.getText(), "Strings");

    // A host that restores on a thread of its own: the label follows once the message thread runs.
    quietly ([&] { std::thread ([&] { restore ("Brass"); }).join(); });
    quietly ([&] { testkit::runMessageLoopUntil ([&] { return label.getText() == "Brass"; }, 2s); });
    EXPECT_EQ (label.getText(), "Brass");
}

TEST_F (LinkEditorDisplay, PreparationOnAHostThreadPostsTheRefresh)
{
    auto p = make();
    auto editor = open (*p);
    auto& layout = child<juce::Label> (*editor, kLayout);
    ASSERT_EQ (layout.getText(), "2.0");

    // The host changes the buses and prepares on its own thread.
    ASSERT_TRUE (p->setBusesLayout ([] {
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (juce::AudioChannelSet::create5point1());
        buses.outputBuses.add (juce::AudioChannelSet::create5point1());
        return buses;
    }()));
    quietly ([&] { std::thread ([&] { p->setRateAndBufferSizeDetails (48000.0, 64); p->prepareToPlay (48000.0, 64); }).join(); });
    const auto prepared = p->getLayoutText();
    ASSERT_NE (prepared, "2.0");
    EXPECT_EQ (layout.getText(), "2.0");
    quietly ([&] { testkit::runMessageLoopUntil ([&] { return layout.getText() == prepared; }, 2s); });
    EXPECT_EQ (layout.getText(), prepared);

    // A refresh still queued when the editor closes, or when the processor goes, does nothing
    // (ASan sees any touch of the closed editor or the freed processor). The host goes back to
    // stereo meanwhile: a new editor shows that from its start, whatever was queued before.
    ASSERT_TRUE (p->setBusesLayout ([] {
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (juce::AudioChannelSet::stereo());
        buses.outputBuses.add (juce::AudioChannelSet::stereo());
        return buses;
    }()));
    quietly ([&] { std::thread ([&] { p->prepareToPlay (48000.0, 64); }).join(); });
    editor.reset();
    quietly ([&] { testkit::runMessageLoopFor (50ms); });
    editor = open (*p);
    EXPECT_EQ (child<juce::Label> (*editor, kLayout).getText(), "2.0");
    quietly ([&] { testkit::runMessageLoopFor (50ms); });
    EXPECT_EQ (child<juce::Label> (*editor, kLayout).getText(), "2.0");
    quietly ([&] { std::thread ([&] { p->prepareToPlay (48000.0, 64); }).join(); });
    editor.reset();
    p.reset();
    quietly ([&] { testkit::runMessageLoopFor (50ms); });
}

} // namespace
