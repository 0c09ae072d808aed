// The Tavisk processor in this process: buses, host detection, host parameters, editor choice,
// preparation and release, and its render call.
#include "ApplicationHostEditor.h"
#include "CGUI_Dovrin.h"
#include "CGUI_Ferrow.h"
#include "CGUI_Loddin.h"
#include "EditorChoice.h"
#include "PellavoHost.h"
#include "ProcessorTestSupport.h"
#include "TaviskProcessorEditor.h"

#include <CGUI_ConnectedProbe.h>
#include <FakeCompanionApp.h>
#include <screen_init/EngineConnect.h>

#include <gtest/gtest.h>
#include <testkit/JuceTestSupport.h>

#include <cstring>
#include <thread>

using namespace std::chrono_literals;

namespace
{
using Set = juce::AudioChannelSet;

// Counts each callback by kind and keeps the last preparation's rate and block size. The counters
// are plain fields, so a test reads them only after the processor call that fired them has
// returned on the same thread. It is declared after the rig and is destroyed before it, so each
// test that adds one must remove it by hand, or the engine would be left pointing at a dead
// object.
class CountingListener : public CProcessNotificationsCallback
{
public:
    void OnUpdateState (bool, EServerDisconnectReason) override {}
    void prepareToPlay (double rate, int block) override { lastRate = rate; lastBlock = block; ++prepares; }
    void releaseResources() override { ++releases; }
    void PreProcess (juce::AudioBuffer<float>&, int, bool) override { ++pre; }
    void Process (juce::AudioBuffer<float>&, juce::AudioBuffer<float>&, unsigned long, unsigned long) override { ++post; }
    double lastRate = 0;
    int lastBlock = 0, prepares = 0, releases = 0, pre = 0, post = 0;
};

// Counts the host notifications of one parameter.
class HostNotifications : public juce::AudioProcessorListener
{
public:
    explicit HostNotifications (int index) : watched (index) {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        // One listener hears every parameter of the processor, so changes are filtered by index;
        // otherwise a change of another parameter would be counted as well.
        if (index == watched)
        {
            ++count;
            last = value;
        }
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    int watched, count = 0;
    // Starts outside the normalised range 0 to 1, so "never told" cannot be mistaken for a
    // reported value.
    float last = -1.0f;
};

// The busy spinner over the Video control of an open editor of either kind.
BaseSpinner& SpinnerOf (juce::AudioProcessorEditor& editor)
{
    // The probe is a temporary that is gone when this function returns, so the reference it gives
    // must be to the screen's own spinner and not to anything held in the probe.
    if (auto* own = dynamic_cast<TaviskProcessorEditor*> (&editor))
        return CGUI_ConnectedProbe (own->GetConnectedScreen()).Spinner();
    // A reference cast, unlike the pointer cast above, throws std::bad_cast when the type is
    // wrong, so an unexpected editor kind fails the test instead of dereferencing null.
    return dynamic_cast<ApplicationHostEditor&> (editor).GetPanel()->GetSpinner();
}

// Shows that spinner the way the connected screen or the panel does when the video starts.
void ShowVideoSpinner (juce::AudioProcessorEditor& editor)
{
    if (auto* own = dynamic_cast<TaviskProcessorEditor*> (&editor))
        own->GetConnectedScreen().showVideoSpinner (true);
    else
        dynamic_cast<ApplicationHostEditor&> (editor).GetPanel()->showVideoSpinner (true);
}

// Builds a layout in the processor's own bus order: main input first, talkback second, one output.
// That order matters, because the buses are told apart by index alone.
juce::AudioProcessor::BusesLayout Layout (Set in, Set out, std::optional<Set> talkback = std::nullopt)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    // Leaving talkback out adds no second input bus at all, while passing Set::disabled() adds one
    // with zero channels. The acceptance table tries both forms.
    if (talkback)
        l.inputBuses.add (*talkback);
    l.outputBuses.add (out);
    return l;
}
} // namespace

// The main input and output must be the same channel set, not just the same size: 5.1 and 6.0 both
// have six channels and are refused as a pair. Sixteen channels pass and seventeen do not, and in
// these rows the talkback layout never changes the verdict. The query is only asked, not applied,
// so the bus checks at the end still see the default arrangement.
TEST (TaviskProcessor, BusLayoutAcceptanceTable)
{
    ProcessorRig rig;
    struct Case
    {
        const char* name;
        juce::AudioProcessor::BusesLayout layout;
        bool accepted;
    };
    // Built by hand because Layout() always adds a main input bus.
    juce::AudioProcessor::BusesLayout noInputs;
    noInputs.outputBuses.add (Set::stereo());
    const Case cases[] = {
        { "stereo to stereo", Layout (Set::stereo(), Set::stereo()), true },
        { "mono to mono", Layout (Set::mono(), Set::mono()), true },
        { "stereo to mono", Layout (Set::stereo(), Set::mono()), false },
        { "mono to stereo", Layout (Set::mono(), Set::stereo()), false },
        { "16 discrete", Layout (Set::discreteChannels (16), Set::discreteChannels (16)), true },
        { "17 discrete", Layout (Set::discreteChannels (17), Set::discreteChannels (17)), false },
        { "same count, other types", Layout (Set::create5point1(), Set::create6point0()), false },
        { "5.1 both", Layout (Set::create5point1(), Set::create5point1()), true },
        { "quadraphonic vs 4 discrete", Layout (Set::quadraphonic(), Set::discreteChannels (4)), false },
        { "no input buses", noInputs, false },
        { "disabled main", Layout (Set::disabled(), Set::disabled()), false },
        { "stereo with mono talkback", Layout (Set::stereo(), Set::stereo(), Set::mono()), true },
        { "stereo with disabled talkback", Layout (Set::stereo(), Set::stereo(), Set::disabled()), true },
        { "stereo with 8-channel talkback", Layout (Set::stereo(), Set::stereo(), Set::discreteChannels (8)), true },
        { "refused main with talkback", Layout (Set::stereo(), Set::mono(), Set::stereo()), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (rig.processor->isBusesLayoutSupported (c.layout), c.accepted) << c.name;

    // The declared buses.
    auto& p = *rig.processor;
    // These two stop the test on a wrong count, since getBus gives null for an index that does not
    // exist and the lines below dereference it.
    ASSERT_EQ (p.getBusCount (true), 2);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "In-Talkback");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), Set::stereo());
    // The talkback bus starts disabled, so its current layout is empty; the default layout is the
    // one it takes once it is enabled.
    EXPECT_EQ (p.getBus (true, 1)->getDefaultLayout(), Set::mono());
    EXPECT_FALSE (p.getBus (true, 1)->isEnabled());
}

// The maker's name is found anywhere in the file name and in either case: "DoVrIn-App" gives 1,
// while "Dovri", one letter short, gives 0. The rows holding two names pin the order of the tests;
// if LODDIN were tried before FERROW, "Loddin Ferrow" would give 3 instead of 2.
TEST (TaviskProcessor, HostNameToHostCodeTable)
{
    const std::pair<const char*, int> cases[] = {
        { "FerrowStudio", 2 },
        { "ferrow", 2 },
        { "Loddin Player", 3 },
        { "dovrin", 1 },
        { "DoVrIn-App", 1 },
        { "SkarpeHost", 4 },
        { "Loddin Ferrow", 2 },       // FERROW is tested first
        { "DovrinLoddin", 3 },        // LODDIN before DOVRIN
        { "skarpe dovrin", 1 },       // DOVRIN before SKARPE
        { "TestPluginHost", 0 },
        { "Reaper", 0 },
        { "", 0 },
        { "Dovri", 0 },
    };
    for (const auto& [name, code] : cases)
        EXPECT_EQ (PellavoHostCodeForFileName (name), code) << name;
    EXPECT_EQ (GetPellavoHost(), 0) << "this test program is a plain host";
}

// The rig's argument stands in for the detected host code. With code 0 the processor has no
// parameters, so the parameter getter returns null and GetMode() must fall back to 0 without
// touching it. In the maker hosts the IDs and their order are checked exactly, because saved
// projects and automation refer to parameters by them.
TEST (TaviskProcessor, ParametersExistOnlyInsideMakerHosts)
{
    for (int code : { 0, 1, 2, 3, 4 })
    {
        SCOPED_TRACE (code);
        ProcessorRig rig (code);
        auto& p = *rig.processor;
        if (code == 0)
        {
            EXPECT_TRUE (p.getParameters().isEmpty());
            EXPECT_EQ (p.GetModeParameter(), nullptr);
            EXPECT_EQ (p.GetMode(), 0);
            continue;
        }
        const auto& parameters = p.getParameters();
        ASSERT_EQ (parameters.size(), 3);
        const char* const names[] { "Mode", "Message", "InternalMessage" };
        for (int i = 0; i < 3; ++i)
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
            ASSERT_NE (ranged, nullptr);
            EXPECT_EQ (ranged->getParameterID(), names[i]);
            EXPECT_EQ (ranged->getVersionHint(), 1);
            EXPECT_EQ (ranged->getName (100), names[i]);
            EXPECT_TRUE (ranged->isAutomatable());
            EXPECT_FALSE (ranged->isMetaParameter());
        }
        auto* mode = p.GetModeParameter();
        EXPECT_EQ (mode->getRange().getStart(), 0);
        EXPECT_EQ (mode->getRange().getEnd(), 4);
        EXPECT_EQ (mode->get(), 0);
        EXPECT_EQ (mode->getLabel(), "");
        EXPECT_FALSE (p.GetMessageParameter()->get());
        EXPECT_FALSE (p.GetInternalMessageParameter()->get());
        EXPECT_EQ (p.hostStatus, 0);
        EXPECT_FALSE (static_cast<bool> (p.hostStatusListener));
    }
}

TEST (TaviskProcessor, FixedAnswers)
{
    ProcessorRig rig;
    auto& p = *rig.processor;
    EXPECT_EQ (p.getName(), "Tavisk");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi() || p.producesMidi() || p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getProgramName (7), "");
}

// The editor kind is settled when the editor is created, from the mode and not from which maker
// host it is: host code 1 gets the loddin panel in mode 1 and the dovrin panel in mode 4. Each row
// also checks that the editor leaves no listener behind in the engine once it is destroyed.
TEST (TaviskProcessor, ModeChoosesTheEditorKindAndSize)
{
    struct Case
    {
        std::optional<int> hostCode;
        int mode;
        EEditorKind kind;
        int width, height;
    };
    const Case cases[] = {
        { 0, 0, EEditorKind::own, 452, 538 },       // outside maker hosts: always the own editor
        { 3, 0, EEditorKind::own, 452, 538 },       // maker host, "Mode" 0
        { 1, 1, EEditorKind::loddin, 104, 440 },
        { 3, 2, EEditorKind::loddin, 104, 440 },
        { 2, 3, EEditorKind::ferrow, 430, 92 },
        { 1, 4, EEditorKind::dovrin, 324, 40 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        ProcessorRig rig (c.hostCode);
        // With host code 0 there is no "Mode" parameter to set, and in a maker host it already
        // starts at 0.
        if (c.mode != 0)
            rig.SetMode (c.mode);
        // Taken first because only the difference matters; the test does not depend on how many
        // listeners the engine has without an editor.
        const auto listenersBefore = rig.processor->GetProcess().GetListenerCount();
        // The caller owns the returned editor. It is declared after the rig, so it is destroyed
        // before the processor it refers to, also when an assertion leaves the loop early.
        std::unique_ptr<juce::AudioProcessorEditor> editor (rig.processor->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (EditorKindOf (editor.get()), c.kind);
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        // The own editor joins with its two screens; a host editor's panel joins with the full
        // editor of its connection window and that editor's two screens.
        const size_t joined = c.kind == EEditorKind::own ? 3 : 4;
        EXPECT_EQ (rig.processor->GetProcess().GetListenerCount(), listenersBefore + joined);
        if (auto* host = dynamic_cast<ApplicationHostEditor*> (editor.get()))
        {
            ASSERT_NE (host->GetPanel(), nullptr);
            // The loddin kind serves modes 1 and 2 at the same size, so only the skin mode tells
            // those two panels apart.
            EXPECT_EQ (host->GetPanel()->GetSkinMode(), c.kind == EEditorKind::dovrin ? 4 : c.mode);
            EXPECT_TRUE (host->isResizable());
            // Resizable, but without JUCE's own corner grip laid over the panel.
            EXPECT_EQ (host->resizableCorner, nullptr);
            ASSERT_NE (host->getConstrainer(), nullptr);
            // The cast keeps the division in floating point: 104 / 440 is about 0.236, but would
            // be 0 as integers.
            EXPECT_DOUBLE_EQ (host->getConstrainer()->getFixedAspectRatio(), static_cast<double> (c.width) / c.height);
            host->setSize (c.width * 2, c.height * 2); // scaled uniformly
            // getBoundsInParent includes the component's transform, so the check holds whether the
            // panel is resized or scaled: a panel 104 wide must now cover 208.
            EXPECT_EQ (host->GetPanel()->getBoundsInParent().getWidth(), c.width * 2);
        }
        editor.reset();
        EXPECT_EQ (rig.processor->GetProcess().GetListenerCount(), listenersBefore); // left again
    }
    // 5 and -1 lie outside the parameter's range of 0 to 4. They are not rejected but come out as
    // dovrin, the kind for every tested mode other than 0 to 3.
    for (int mode : { 0, 1, 2, 3, 4, 5, -1 })
        EXPECT_EQ (EditorKindForMode (mode), mode == 0 ? EEditorKind::own
                                             : mode == 1 || mode == 2 ? EEditorKind::loddin
                                             : mode == 3 ? EEditorKind::ferrow : EEditorKind::dovrin);
}

// Setting the mode on the message thread re-skins the open panel before SetMode returns. The kind
// stays what it was at creation, so after mode 3 the panel has skin 3 inside an editor that is
// still of the loddin kind.
TEST (TaviskProcessor, ModeChangeReskinsTheOpenPanelAndNeverChangesItsKind)
{
    ProcessorRig rig (3);
    rig.SetMode (1);
    std::unique_ptr<juce::AudioProcessorEditor> editor (rig.processor->createEditorIfNeeded());
    auto* host = dynamic_cast<ApplicationHostEditor*> (editor.get());
    ASSERT_NE (host, nullptr);
    // The panel belongs to the editor, so this reference must not be used after the editor is
    // reset below.
    auto& panel = *host->GetPanel();
    EXPECT_EQ (panel.GetSkinMode(), 1);

    rig.SetMode (2);
    EXPECT_EQ (panel.GetSkinMode(), 2);
    rig.SetMode (3);
    EXPECT_EQ (panel.GetSkinMode(), 3);
    EXPECT_EQ (EditorKindOf (editor.get()), EEditorKind::loddin);
    // The same pointer as before shows that the editor was kept, not closed and made again.
    EXPECT_EQ (rig.processor->getActiveEditor(), editor.get());

    // From the host's own thread the re-skin is posted to the message thread.
    std::thread hostThread ([&] { rig.SetMode (4); });
    // Joining first means that SetMode has returned, yet no message has been dispatched since. The
    // skin must therefore still be 3 on the next line and reach 4 only when the loop runs.
    hostThread.join();
    EXPECT_EQ (panel.GetSkinMode(), 3);
    EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return panel.GetSkinMode() == 4; }, 2s));
    EXPECT_EQ (EditorKindOf (editor.get()), EEditorKind::loddin);
    editor.reset();

    // A post that arrives after the processor is gone is dropped.
    std::thread late ([&] { rig.SetMode (1); });
    // The join makes sure the mode change has been made before the processor is destroyed, so
    // anything it posted is still waiting when the loop runs again. A callback that still used the
    // processor would then touch freed memory.
    late.join();
    rig.processor.reset();
    testkit::runMessageLoopFor (30ms);
}

TEST (TaviskProcessor, ModeChangeWithTheOwnEditorOpenDoesNothing)
{
    ProcessorRig rig (1);
    std::unique_ptr<juce::AudioProcessorEditor> editor (rig.processor->createEditorIfNeeded());
    ASSERT_EQ (EditorKindOf (editor.get()), EEditorKind::own);
    rig.SetMode (3);
    EXPECT_EQ (EditorKindOf (rig.processor->getActiveEditor()), EEditorKind::own);
    EXPECT_EQ (editor->getWidth(), 452);
    editor.reset();
    // With the editor closed, a mode change must neither dereference a missing editor nor create a
    // new one.
    rig.SetMode (2); // no editor at all
    EXPECT_EQ (rig.processor->getActiveEditor(), nullptr);
}

TEST (TaviskProcessor, VideoSpinnerIsHiddenOnTheOpenEditorOfEitherKind)
{
    for (int mode : { 0, 4 })
    {
        ProcessorRig rig (1);
        if (mode != 0)
            rig.SetMode (mode);
        std::unique_ptr<juce::AudioProcessorEditor> editor (rig.processor->createEditorIfNeeded());
        ShowVideoSpinner (*editor);
        // Without this check a spinner that was never shown would pass the test below. isVisible
        // reads the component's own flag, so the editor need not be on a desktop window.
        ASSERT_TRUE (SpinnerOf (*editor).isVisible());
        HideVideoSpinner (editor.get());
        EXPECT_FALSE (SpinnerOf (*editor).isVisible());
        // A null editor, as when no window is open, must be accepted; here it is enough that the
        // call returns.
        HideVideoSpinner (nullptr);
    }
}

// The text comes from the last Announce and not from the value, so 0 and 1 must give the same
// answer. Zero and negative maxima give an empty string. The last row has five characters in seven
// UTF-8 bytes, and a maximum of 3 keeps three characters, which take four bytes. Its literal is
// split before the "e" because a hex escape would otherwise swallow that letter as another digit.
TEST (TaviskProcessor, GetTextCutsToTheMaximumLength)
{
    AudioParameterWithText parameter ("InternalMessage", "InternalMessage");
    const struct
    {
        const char* text;
        int maximum;
        const char* expected;
    } cases[] = {
        { "Disconnect", 4, "Disc" },
        { "Disconnect", 0, "" },
        { "Disconnect", -3, "" },
        { "Disconnect", 10, "Disconnect" },
        { "Disconnect", 100, "Disconnect" },
        { "", 5, "" },
        { "Gr\xc3\xbc\xc3\x9f" "e", 3, "Gr\xc3\xbc" }, // whole code points only
    };
    for (const auto& c : cases)
    {
        parameter.Announce (juce::String::fromUTF8 (c.text));
        for (float value : { 0.0f, 1.0f })
            EXPECT_EQ (parameter.getText (value, c.maximum), juce::String::fromUTF8 (c.expected)) << c.text << " " << c.maximum;
    }
}

// Raising the value to 1 is what tells the host that there is a text. While it is still 1, a
// second Announce replaces the text but changes no value, so the count stays at 1. A host has to
// lower the value to be told of the next text.
TEST (TaviskProcessor, ASecondMessageWhileRaisedSendsNoNewNotification)
{
    ProcessorRig rig (4);
    auto* message = rig.processor->GetMessageParameter();
    HostNotifications notifications (message->getParameterIndex());
    rig.processor->addListener (&notifications);

    message->Announce ("first");
    EXPECT_EQ (notifications.count, 1);
    EXPECT_EQ (notifications.last, 1.0f);
    message->Announce ("second");
    EXPECT_EQ (notifications.count, 1);
    EXPECT_EQ (message->getText (1.0f, 100), "second");
    EXPECT_TRUE (message->get());

    // Once the host lowers the value, the next text is announced again.
    message->setValueNotifyingHost (0.0f);
    // Lowering the value can itself be reported to the listener, so the count is taken afresh here
    // and the third text must add exactly one.
    const int afterLowering = notifications.count;
    message->Announce ("third");
    EXPECT_EQ (notifications.count, afterLowering + 1);
    rig.processor->removeListener (&notifications);
}

TEST (TaviskProcessor, PreparationReachesEngineAndListenersAndReleaseClearsThePlayHead)
{
    ProcessorRig rig;
    auto& p = *rig.processor;
    auto& engine = p.GetProcess();
    CountingListener listener;
    engine.AddListener (&listener);
    // Sets the rate and block size that the processor itself reports, as hosts do before they call
    // prepareToPlay.
    p.setRateAndBufferSizeDetails (44100.0, 256);
    p.prepareToPlay (44100.0, 256);
    EXPECT_EQ (engine.wanted.sampleRate.get(), 44100.0);
    EXPECT_EQ (engine.wanted.blockSize.get(), 256);
    // Two channels come from the default stereo main bus, and none from the side chain, because
    // the talkback bus is disabled until a layout enables it.
    EXPECT_EQ (engine.wanted.mainChannels.get(), 2);
    EXPECT_EQ (engine.wanted.sideChainChannels.get(), 0);
    EXPECT_TRUE (engine.GetCurrentConfig() == engine.wanted);
    EXPECT_EQ (listener.prepares, 1);
    EXPECT_EQ (listener.lastRate, 44100.0);
    EXPECT_EQ (listener.lastBlock, 256);

    // Values other than the cleared ones are stored first, so the checks after the release show
    // that it really reset them.
    engine.hostPosition = 42;
    engine.hostPlaying = true;
    engine.hostRecording = true;
    p.releaseResources();
    EXPECT_EQ (engine.hostPosition.load(), 0);
    EXPECT_FALSE (engine.hostPlaying.load());
    EXPECT_FALSE (engine.hostRecording.load());
    EXPECT_EQ (listener.releases, 1);
    engine.RemoveListener (&listener);
}

// A preparation without a side chain forces talkback off, and the flag is not remembered: enabling
// the bus and preparing again leaves it off until someone sets it. Once it is set with the bus
// enabled, a further preparation leaves it alone.
TEST (TaviskProcessor, DisabledSideChainSwitchesTalkbackOffAndALaterEnabledPreparationDoesNotSwitchItOn)
{
    ProcessorRig rig;
    auto& p = *rig.processor;
    auto& engine = p.GetProcess();
    engine.talkbackSendEnabled = true;
    p.prepareToPlay (48000.0, 128);
    EXPECT_EQ (engine.wanted.sideChainChannels.get(), 0);
    EXPECT_FALSE (engine.talkbackSendEnabled.load());

    ASSERT_TRUE (p.setBusesLayout (Layout (Set::stereo(), Set::stereo(), Set::mono())));
    p.prepareToPlay (48000.0, 128);
    EXPECT_EQ (engine.wanted.mainChannels.get(), 2);
    EXPECT_EQ (engine.wanted.sideChainChannels.get(), 1);
    EXPECT_FALSE (engine.talkbackSendEnabled.load());

    engine.talkbackSendEnabled = true; // the user switches it on; a new preparation keeps it
    p.prepareToPlay (48000.0, 128);
    EXPECT_TRUE (engine.talkbackSendEnabled.load());
}

TEST (TaviskProcessor, NotConnectedBlockIsUntouchedAndNoListenerRuns)
{
    ProcessorRig rig;
    auto& p = *rig.processor;
    p.prepareToPlay (48000.0, 64);
    CountingListener listener;
    p.GetProcess().AddListener (&listener);
    // A marker that differs from the play head's 4800. It must still be 7 afterwards, which shows
    // that the position is not taken over while there is no connection.
    p.GetProcess().hostPosition = 7;
    FixedPlayHead head;
    head.info.setTimeInSamples (4800);
    head.info.setIsPlaying (true);
    p.setPlayHead (&head);

    // The second channel's ramp is twice the first, for example 0.020 against 0.010 at sample 10,
    // so swapped or mixed channels would show as well as a changed level.
    juce::AudioBuffer<float> block (2, 64);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            block.setSample (c, i, static_cast<float> (i * (c + 1)) * 1.0e-3f);
    const juce::AudioBuffer<float> before (block);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
    p.processBlock (block, midi);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (block.getReadPointer (c), before.getReadPointer (c), 64 * sizeof (float)), 0);
    EXPECT_EQ (midi.getNumEvents(), 1);
    EXPECT_EQ (listener.pre + listener.post, 0);
    EXPECT_EQ (p.GetProcess().hostPosition.load(), 7);
    // The play head is a local that dies before the rig, so the processor must let go of it first.
    p.setPlayHead (nullptr);
    p.GetProcess().RemoveListener (&listener);
}

TEST (TaviskProcessor, ConnectedBlockGoesThroughTheRenderPath)
{
    struct Case
    {
        const char* name;
        EConnectionRole role;
        int clients;
        bool talkback;
        size_t main, talkbackPackets;
    };
    // The talkback flag is on in every row, so the differences come from the role and the client
    // count alone. An owner with nobody connected sends nothing, an owner with one client sends
    // both streams, and a client sends only talkback.
    const Case cases[] = {
        { "owner with a listener", EConnectionRole::owner, 1, true, 1, 1 },
        { "owner alone", EConnectionRole::owner, 0, true, 0, 0 },
        { "client", EConnectionRole::client, 0, true, 0, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorRig rig;
        auto& p = *rig.processor;
        auto& engine = p.GetProcess();
        ASSERT_TRUE (p.setBusesLayout (Layout (Set::stereo(), Set::stereo(), Set::mono())));
        // Chosen before prepareToPlay, which carries the wanted settings into the current ones.
        // With this format one block of 64 samples gives at most one packet per stream, which is
        // what the table counts.
        engine.wanted.streamType = EStreamType::pcm32;
        engine.wanted.talkbackStreamType = EStreamType::pcm32;
        p.prepareToPlay (48000.0, 64);
        engine.talkbackSendEnabled = c.talkback;
        auto t = rig.Connect (c.role, c.clients);
        ASSERT_NE (t, nullptr);
        // Drops whatever connecting has already sent, so the packets counted below come from this
        // one block.
        t->ClearAll();
        CountingListener listener;
        engine.AddListener (&listener);
        FixedPlayHead head;
        head.info.setTimeInSamples (96000);
        head.info.setIsPlaying (true);
        p.setPlayHead (&head);

        // All input buses share one buffer: channels 0 and 1 are the stereo main input and channel
        // 2 is the mono talkback.
        juce::AudioBuffer<float> block (3, 64);
        for (int ch = 0; ch < 3; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.25f, 64);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
        p.processBlock (block, midi);

        EXPECT_EQ (engine.hostPosition.load(), 96000);
        EXPECT_TRUE (engine.hostPlaying.load());
        EXPECT_EQ (listener.pre, 1);
        EXPECT_EQ (listener.post, 1);
        EXPECT_EQ (midi.getNumEvents(), 1);
        size_t main = 0, talkback = 0;
        // A byte in each packet's header names its source: 1 is the main stream, and any other
        // value is counted as talkback here.
        for (const auto& b : t->Binaries())
            (b[StreamPacketHeader::kSourceOffset] == 1 ? main : talkback)++;
        EXPECT_EQ (main, c.main);
        EXPECT_EQ (talkback, c.talkbackPackets);
        p.setPlayHead (nullptr);
        engine.RemoveListener (&listener);
    }
}

TEST (TaviskProcessor, TheRelayLearnsTheHostProgramAndHowThePluginWasLoaded)
{
    // Made the way the VST3 wrapper makes it.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    // JUCE's AudioProcessor constructor picks up the wrapper type set just before. It is put back
    // right after, so that processors made later on this thread do not count as VST3.
    ProcessorRig rig;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    auto t = rig.Connect (EConnectionRole::owner, 0);
    ASSERT_NE (t, nullptr);
    // The session's worker thread sends the greeting: wait for it (a busy machine delays it).
    std::string host;
    const bool greeted = testkit::runMessageLoopUntil ([&] {
        for (const auto& text : t->Texts())
        {
            // Parsing without exceptions gives a discarded value for bad text. That value is not
            // an object, so such a message is skipped and polling goes on.
            const auto j = nlohmann::json::parse (text, nullptr, false);
            if (j.is_object() && j.value ("command", std::string()) == "connect")
            {
                host = j.value ("host", std::string());
                return true;
            }
        }
        return false;
    }, 3s);
    EXPECT_TRUE (greeted);
    EXPECT_EQ (host, GetHostApplicationFileName().toStdString() + " (VST3)");
}

// Follows the whole path: the connection opens the video bridge's pipe, the fake companion
// attaches and sends "ready", and the spinner of the open editor goes away. Mode 0 covers the own
// editor and mode 3 a host panel.
TEST (TaviskProcessor, CompanionReadyHidesTheSpinnerOfTheOpenEditor)
{
    for (int mode : { 0, 3 })
    {
        SCOPED_TRACE (mode);
        ProcessorRig rig (1);
        if (mode != 0)
            rig.SetMode (mode);
        std::unique_ptr<juce::AudioProcessorEditor> editor (rig.processor->createEditorIfNeeded());
        auto isShown = [&] { return SpinnerOf (*editor).isVisible(); };
        ShowVideoSpinner (*editor);
        ASSERT_TRUE (isShown());

        ASSERT_NE (rig.Connect (EConnectionRole::owner, 0), nullptr);
        auto& bridge = rig.processor->GetProcess().GetVideoBridge();
        // The pipe opens some time after Connect returns, so the companion attaches only once it
        // is there.
        ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return bridge.IsPipeOpen(); }, 3s));
        FakeCompanionApp app;
        ASSERT_TRUE (app.attach (rig.dir.path() + "/", rig.dir.file ("info")));
        ASSERT_TRUE (app.send (R"({"command":"ready"})"));
        EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return ! isShown(); }, 3s));
        app.detach();
        editor.reset();
    }
}

TEST (TaviskProcessor, SavedStateRoundTripsIntoAFreshProcessorWithoutPasswords)
{
    ProcessorRig first;
    auto& engine = first.processor->GetProcess();
    engine.sessionName = "Mix review";
    engine.id = "0123456789abcdef0123456789abcdef";
    engine.ownerPassword = "hunter2";
    engine.wanted.latencyMs = 150;
    juce::MemoryBlock saved;
    first.processor->getStateInformation (saved);
    // More than the closing zero byte must be there; this also keeps the index on the next line in
    // range.
    ASSERT_GT (saved.getSize(), 1u);
    EXPECT_EQ (static_cast<const char*> (saved.getData())[saved.getSize() - 1], '\0');
    EXPECT_EQ (saved.toString().indexOf ("hunter2"), -1);

    ProcessorRig second;
    second.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    auto& restored = second.processor->GetProcess();
    EXPECT_EQ (restored.sessionName, "Mix review");
    EXPECT_EQ (restored.id, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ (restored.wanted.latencyMs.get(), 150);
    EXPECT_EQ (restored.ownerPassword, "hunter2"); // from the (in-memory) secret store
    juce::MemoryBlock again;
    second.processor->getStateInformation (again);
    // Compares byte for byte, so saving must be repeatable: the same settings have to give the
    // same key order and the same number format.
    EXPECT_EQ (again, saved);
}

// A false result alone could not tell the engine from the fallback, since both refuse; the
// static_assert is what proves which one is called. The session state afterwards shows that the
// refused attempt left no half-open session.
TEST (TaviskProcessor, TheScreensAndPanelsStartSessionsThroughTheEnginesConnect)
{
    // The not-connected screen and the panels open sessions through this seam; with the real
    // engine it must reach CTaviskProcess::Connect, not the refusing fallback.
    static_assert (screen_init::HasConnect<CTaviskProcess>::value, "the engine offers Connect");
    ProcessorRig rig;
    auto& engine = rig.processor->GetProcess();
    // A link that implies the client role, asked for as owner: the engine's own refusal.
    EXPECT_FALSE (screen_init::ConnectEngine (engine, "https://join.tolvane.test/?id=abc&hub=127", EConnectionRole::owner, true));
    EXPECT_EQ (engine.GetSession().GetState(), kSessionNone);
}

// Saving first pulls the controls into the engine and then writes the document, so the engine's
// mute flag is false before the save and true after it. Restoring runs the other way, from the
// document through the engine to the controls.
TEST (TaviskProcessor, SavingTakesTheConnectedScreensControlsWhileTheNotConnectedScreenShows)
{
    ProcessorRig rig;
    auto& engine = rig.processor->GetProcess();
    std::unique_ptr<juce::AudioProcessorEditor> editor (rig.processor->createEditorIfNeeded());
    auto& own = dynamic_cast<TaviskProcessorEditor&> (*editor);
    ASSERT_TRUE (own.GetInitScreen().isVisible());
    ASSERT_FALSE (own.GetConnectedScreen().isVisible());

    // The user's last changes live in the hidden connected screen's controls only.
    CGUI_ConnectedProbe probe (own.GetConnectedScreen());
    // Set without notification, so no change handler passes the value on and only the save itself
    // can pick it up.
    probe.MuteStream().setToggleState (true, juce::dontSendNotification);
    probe.LocalGain().setValue (0.25, juce::dontSendNotification);
    ASSERT_FALSE (engine.muteStream.load());

    juce::MemoryBlock saved;
    rig.processor->getStateInformation (saved);
    const auto doc = nlohmann::json::parse (saved.toString().toStdString());
    EXPECT_EQ (doc["muteStream"], true);
    EXPECT_DOUBLE_EQ (doc["muteGainLocal"].get<double>(), 0.25);
    EXPECT_TRUE (engine.muteStream.load());

    // A restore sets the controls back from the engine.
    const std::string restored = R"({"version":1,"muteStream":false,"muteGainLocal":0.5})";
    // The size leaves out the closing zero that a saved state carries, so reading has to work
    // without one.
    rig.processor->setStateInformation (restored.data(), (int) restored.size());
    EXPECT_FALSE (probe.MuteStream().getToggleState());
    EXPECT_DOUBLE_EQ (probe.LocalGain().getValue(), 0.5);
}

// One mode for each panel kind: 1 is loddin, 3 is ferrow and 4 is dovrin.
TEST (TaviskProcessor, SavingTakesTheOpenPanelsControls)
{
    for (int mode : { 1, 3, 4 })
    {
        SCOPED_TRACE (mode);
        ProcessorRig rig (1);
        rig.SetMode (mode);
        std::unique_ptr<juce::AudioProcessorEditor> editor (rig.processor->createEditorIfNeeded());
        auto* panel = dynamic_cast<ApplicationHostEditor&> (*editor).GetPanel();
        ASSERT_NE (panel, nullptr);
        panel->GetControl_SessionName()->setText ("Typed in the panel", juce::dontSendNotification);
        // Shows that the engine has not heard of the typed name yet, so finding it in the saved
        // document proves that saving read the panel.
        ASSERT_NE (rig.processor->GetProcess().sessionName, "Typed in the panel");

        juce::MemoryBlock saved;
        rig.processor->getStateInformation (saved);
        const auto doc = nlohmann::json::parse (saved.toString().toStdString());
        EXPECT_EQ (doc["session"], "Typed in the panel");

        const std::string restored = R"({"version":1,"session":"From the project"})";
        rig.processor->setStateInformation (restored.data(), (int) restored.size());
        EXPECT_EQ (panel->GetControl_SessionName()->getText(), "From the project");
    }
}
