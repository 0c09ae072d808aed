/*
 * Connects a JUCE host to the streaming engine by turning host callbacks into engine settings,
 * listener calls and render calls. Preparation writes the wanted format into the engine and sizes
 * the render scratch; after that a block reaches the render path only while the session reports
 * connected. The mode parameter picks the editor and re-skins an open one, and a missing parameter
 * counts as mode 0. Saving and restoring go through the state object, which calls back into the
 * open editor.
 */
#include "TaviskPluginProcessor.h"

#include "EditorChoice.h"
#include "PellavoHost.h"

// Bus order fixes the channel order of a block: the main input comes first and the talkback
// channel follows it.
juce::AudioProcessor::BusesProperties TaviskPluginProcessor::MakeBuses()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
        .withInput ("In-Talkback", juce::AudioChannelSet::mono(), false);
}

TaviskPluginProcessor::TaviskPluginProcessor() : TaviskPluginProcessor (Options {})
{
}

TaviskPluginProcessor::TaviskPluginProcessor (Options options)
    : juce::AudioProcessor (MakeBuses()), m_engine (this, std::move (options.video)),
      m_state (m_engine, secretstore::SharedSecretStore())
{
    // The relay learns which program hosts this instance and how it was loaded.
    m_engine.GetSession().SetHostDescription (
        (GetHostApplicationFileName() + " (" + getWrapperTypeDescription (wrapperType) + ")").toStdString());

    if (options.connection)
        m_engine.SetConnectionSettings (*options.connection);
    // The lambda keeps its own copy of the options, because the factory may be called after the
    // constructor's argument is gone. Each call makes a new socket.
    if (options.transport)
        m_engine.SetTransportFactory ([transport = *options.transport] { return std::make_shared<CMyWebSocket> (transport); });

    // Before a save the open editor's controls go into the engine; after a restore they are set
    // from it. The own editor keeps them in its connected screen (whichever screen shows), a
    // host editor in its panel.
    m_state.SetEditorHook ([this] (bool toEngine) { UpdateEditorUserData (getActiveEditor(), toEngine); });

    // The weak-reference master is made here, so that posts from other threads only read it.
    juce::WeakReference<TaviskPluginProcessor> self (this);
    // Constructing the reference is what creates the master; this call only quiets the
    // unused-variable warning.
    juce::ignoreUnused (self);

    // A given code wins over detection even when it is 0, which yields a processor without the
    // three parameters.
    const int hostCode = options.hostCode.has_value() ? *options.hostCode : GetPellavoHost();
    if (hostCode != 0)
    {
        auto mode = std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "Mode", 1 }, "Mode", 0, 4, 0);
        auto message = std::make_unique<AudioParameterWithText> ("Message", "Message");
        auto internalMessage = std::make_unique<AudioParameterWithText> ("InternalMessage", "InternalMessage");
        // The raw pointers are taken before release() empties the unique_ptrs and passes ownership
        // to the base class.
        m_modeParameter = mode.get();
        m_messageParameter = message.get();
        m_internalMessageParameter = internalMessage.get();
        addParameter (mode.release());
        addParameter (message.release());
        addParameter (internalMessage.release());
        m_modeParameter->addListener (this);
    }
}

TaviskPluginProcessor::~TaviskPluginProcessor()
{
    // Null means the parameters were never made, so no listener was added either.
    if (m_modeParameter != nullptr)
        m_modeParameter->removeListener (this);
    // The members go in reverse order: the listener, the HTTP client (cancelling its requests),
    // then the engine (ending the session and its threads); the base deletes the parameters.
}

int TaviskPluginProcessor::GetMainInputChannels() const
{
    // Bus 0 exists only when there is at least one input bus, so the count is checked before it is
    // asked for.
    return getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0;
}

int TaviskPluginProcessor::GetMainOutputChannels() const
{
    return getBusCount (false) > 0 ? getChannelCountOfBus (false, 0) : 0;
}

int TaviskPluginProcessor::GetMode() const
{
    return m_modeParameter != nullptr ? m_modeParameter->get() : 0;
}

void TaviskPluginProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const int mainChannels = GetMainInputChannels();
    // With a stereo main input and talkback enabled this is 3 - 2 = 1; with talkback disabled it
    // is 2 - 2 = 0.
    const int sideChainChannels = std::max (0, getTotalNumInputChannels() - mainChannels);
    m_engine.wanted.sampleRate = sampleRate;
    m_engine.wanted.blockSize = maximumBlockSize;
    m_engine.wanted.mainChannels = mainChannels;
    m_engine.wanted.sideChainChannels = sideChainChannels;
    if (sideChainChannels == 0)
        m_engine.talkbackSendEnabled = false;
    m_render.Prepare (maximumBlockSize);
    // The reset comes after the wanted format is filled in, and the listeners are told last, when
    // the engine has already been reset.
    m_engine.ResetBuffers();
    m_engine.ForEachListener ([&] (CProcessNotificationsCallback& l) { l.prepareToPlay (sampleRate, maximumBlockSize); });
}

void TaviskPluginProcessor::releaseResources()
{
    m_engine.hostPosition = 0;
    m_engine.hostPlaying = false;
    m_engine.hostRecording = false;
    m_engine.ForEachListener ([] (CProcessNotificationsCallback& l) { l.releaseResources(); });
}

void TaviskPluginProcessor::processBlock (juce::AudioBuffer<float>& block, juce::MidiBuffer& /*midi*/)
{
    auto& session = m_engine.GetSession();
    // Leaves the block as the host filled it.
    if (session.PeekState() != kSessionConnected)
        return;

    // The valid flag is set only when the host supplies both a play head and a position. A
    // position without a sample time counts as sample 0.
    CRenderPath::PlayHead head;
    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
        {
            head.valid = true;
            head.positionSamples = position->getTimeInSamples().orFallback (0);
            head.playing = position->getIsPlaying();
            head.recording = position->getIsRecording();
        }
    // Refreshed on each connected block, so a host that switches between realtime and offline
    // rendering is followed from the next block on.
    m_engine.offlineRender = isNonRealtime();
    // Stereo buses with talkback enabled give { 2, 3, 2 }: main inputs, all inputs, all outputs.
    const CRenderPath::Layout layout { GetMainInputChannels(), getTotalNumInputChannels(), getTotalNumOutputChannels() };
    m_render.Render (m_engine, block, layout, head, CRenderPath::SessionView::Of (session));
}

juce::AudioProcessorEditor* TaviskPluginProcessor::createEditor()
{
    return CreateEditorForMode (*this, GetMode());
}

void TaviskPluginProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    m_state.Save (destination);
}

void TaviskPluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    m_state.Restore (data, sizeInBytes);
}

bool TaviskPluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    // Channel sets are compared, not just their sizes, so mono in with stereo out is refused. A
    // disabled main bus has size 0 and fails the lower bound.
    return input == output && input.size() >= 1 && input.size() <= 16;
}

void TaviskPluginProcessor::parameterValueChanged (int /*parameterIndex*/, float /*newValue*/)
{
    // A host may change the parameter from another thread, but components belong to the message
    // thread, so the update runs directly only there.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        UpdateSkinOfActiveEditor();
        return;
    }
    // The processor may be deleted before the posted call runs; the weak reference then yields
    // null and nothing happens. The call reads the mode when it runs, so several queued changes
    // all apply the latest one.
    juce::WeakReference<TaviskPluginProcessor> self (this);
    juce::MessageManager::callAsync ([self] {
        if (auto* processor = self.get())
            processor->UpdateSkinOfActiveEditor();
    });
}

void TaviskPluginProcessor::UpdateSkinOfActiveEditor()
{
    UpdateHostEditorSkin (getActiveEditor(), GetMode());
}

void TaviskPluginProcessor::OnVideoReady()
{
    HideVideoSpinner (getActiveEditor());
}
