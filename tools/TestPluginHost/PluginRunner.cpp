/*
 * Loads a VST3 plug-in, settles its bus layout, restores its state and then drives it from a
 * dedicated thread paced by the steady clock. load() has to succeed before start(), and stop()
 * joins the thread before the instance or the recording goes away. The audio thread adds squares,
 * peak and counts to totals under a mutex; takeLevels() turns them into levels and zeroes them.
 * State is wrapped in XML on the way in and unwrapped on the way out, so callers deal in the
 * plug-in's own bytes.
 */
#include "PluginRunner.h"

#include <chrono>
#include <cmath>

namespace {

// JUCE's VST3 host keeps a plug-in's own state as the component state inside its XML.
juce::MemoryBlock wrapComponentState (const std::string& bytes)
{
    juce::XmlElement state ("VST3PluginState");
    // This is JUCE's own Base64 form, which puts the byte count in front, so it must be read back
    // with fromBase64Encoding as componentState() does.
    state.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (bytes.data(), bytes.size()).toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    return block;
}

// The layouts of `channels` channels in the order a DAW asks for them: the named ones first
// (stereo, 5.1, 9.1.6 ...), the discrete one last. JUCE's VST3 hosting has no speaker
// arrangement for most discrete layouts, so a plug-in that takes any width may refuse those.
juce::Array<juce::AudioChannelSet> layoutsToAskFor (int channels)
{
    juce::Array<juce::AudioChannelSet> layouts;
    // Discrete sets are skipped here so that the one added below is not asked for twice. A width
    // with no named layout still yields that one entry.
    for (const auto& set : juce::AudioChannelSet::channelSetsWithNumberOfChannels (channels))
        if (! set.isDiscreteLayout())
            layouts.add (set);
    layouts.add (juce::AudioChannelSet::discreteChannels (channels));
    return layouts;
}

} // namespace

PluginRunner::PluginRunner (const HostOptions& options)
    : m_options (options), m_source (options.signal, options.toneHz, options.amplitude, options.sampleRate)
{
}

PluginRunner::~PluginRunner()
{
    // The thread uses both the instance and the recording, so it is joined before either is
    // released. This also works after a failed load(), when no thread was started.
    stop();
    if (m_instance != nullptr)
        m_instance->releaseResources();
    m_instance.reset();
    if (m_record != nullptr)
        std::fclose (m_record);
}

bool PluginRunner::load (std::string& error)
{
    // Opened first, so that a bad input path fails before any plug-in code is loaded.
    if (m_options.signal == "file" && ! m_source.openFile (m_options.inputFile, error))
        return false;

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    // A bundle may hold several plug-ins; the first one found is used.
    format.findAllTypesForFile (found, juce::String::fromUTF8 (m_options.plugin.c_str()));
    if (found.isEmpty())
    {
        error = "no VST3 plug-in in " + m_options.plugin;
        return false;
    }

    juce::String why;
    m_instance = format.createInstanceFromDescription (*found[0], m_options.sampleRate, m_options.blockSize, why);
    if (m_instance == nullptr)
    {
        error = "cannot instantiate " + m_options.plugin + ": " + why.toStdString();
        return false;
    }

    // The main buses get the asked channels; further buses keep the plug-in's own layout (a side
    // chain stays disabled unless --sidechain enables it).
    const auto setBus = [] (juce::Array<juce::AudioChannelSet>& buses, int index, juce::AudioChannelSet channels) {
        // Appending lands on the wanted index only because bus 0 is set before bus 1.
        if (index < buses.size())
            buses.getReference (index) = channels;
        else
            buses.add (channels);
    };
    const auto ownLayout = m_instance->getBusesLayout();
    bool accepted = false;
    for (const auto& set : layoutsToAskFor (m_options.channels))
    {
        // Each attempt starts from the plug-in's own layout, so a refused one leaves nothing
        // behind in the next.
        auto layout = ownLayout;
        setBus (layout.inputBuses, 0, set);
        setBus (layout.outputBuses, 0, set);
        if (m_options.sidechainChannels > 0)
            setBus (layout.inputBuses, 1, m_options.sidechainChannels == 1 ? juce::AudioChannelSet::mono()
                                                                           : juce::AudioChannelSet::discreteChannels (m_options.sidechainChannels));
        accepted = m_instance->setBusesLayout (layout) && m_instance->getMainBusNumInputChannels() == m_options.channels
                && m_instance->getMainBusNumOutputChannels() == m_options.channels;
        if (accepted)
            break;
    }
    if (! accepted)
    {
        // A run at another width would pass for one at the width asked for.
        error = "the plug-in refuses " + std::to_string (m_options.channels) + " channels"
              + (m_options.sidechainChannels > 0 ? " with the side chain" : "");
        return false;
    }

    // Restored before prepareToPlay, so the plug-in is prepared with its restored settings.
    const auto state = m_options.stateBytes();
    if (! state.empty())
    {
        const auto block = wrapComponentState (state);
        m_instance->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    }

    m_instance->setRateAndBufferSizeDetails (m_options.sampleRate, m_options.blockSize);
    m_instance->prepareToPlay (m_options.sampleRate, m_options.blockSize);

    // Opened last because "wb" truncates: a plug-in that fails to load leaves an earlier recording
    // intact.
    if (! m_options.recordRaw.empty())
    {
        m_record = std::fopen (m_options.recordRaw.c_str(), "wb");
        if (m_record == nullptr)
        {
            error = "cannot write " + m_options.recordRaw;
            return false;
        }
    }
    return true;
}

void PluginRunner::start()
{
    // The exchange makes a second start() a no-op. Assigning to m_thread while it is still
    // joinable would terminate the program.
    if (m_instance == nullptr || m_running.exchange (true))
        return;
    m_thread = std::thread ([this] { run(); });
}

void PluginRunner::stop()
{
    // The loop looks at the flag once per block, so the join can last for the current block and
    // its sleep. Repeated calls do nothing more, which the destructor relies on after an explicit
    // stop().
    m_running.store (false);
    if (m_thread.joinable())
        m_thread.join();
}

void PluginRunner::run()
{
    const int block = m_options.blockSize;
    // processBlock works in place, so the buffer needs the larger of the two totals: stereo in and
    // out plus a two-channel side chain gives max(4, 2) = 4.
    const int channels = std::max (m_instance->getTotalNumInputChannels(), m_instance->getTotalNumOutputChannels());
    juce::AudioBuffer<float> input (std::max (1, m_instance->getTotalNumInputChannels()), block);
    juce::AudioBuffer<float> buffer (std::max (1, channels), block);
    juce::MidiBuffer midi;
    const int mainInputs = m_instance->getMainBusNumInputChannels();
    const auto period = std::chrono::duration<double> (block / m_options.sampleRate);
    auto next = std::chrono::steady_clock::now();
    if (m_options.clockPhase >= 0.0)
    {
        // Tick on the shared monotonic clock, like every host on one audio device would.
        const auto periodNs = static_cast<std::int64_t> (1e9 * block / m_options.sampleRate);
        const auto phaseNs = static_cast<std::int64_t> (m_options.clockPhase * static_cast<double> (periodNs));
        const auto nowNs = std::chrono::duration_cast<std::chrono::nanoseconds> (next.time_since_epoch()).count();
        // The division finds the last tick and the + 1 moves to the next, so the start is never in
        // the past. With a 10 ms period, phase 0.5 and now at 123 ms: (123 - 5) / 10 = 11, then 12
        // * 10 + 5 = 125 ms.
        const auto tick = ((nowNs - phaseNs) / periodNs + 1) * periodNs + phaseNs;
        next = std::chrono::steady_clock::time_point (std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::nanoseconds (tick)));
        std::this_thread::sleep_until (next);
    }

    std::printf ("TestPluginHost: first block at %lld ns\n",
                 static_cast<long long> (std::chrono::duration_cast<std::chrono::nanoseconds> (next.time_since_epoch()).count()));
    std::fflush (stdout);

    while (m_running.load())
    {
        m_source.fill (input);
        // The main bus channels come first in the buffer, so clearing these leaves the side
        // chain's signal in place.
        if (m_options.sidechainOnly)
            for (int ch = 0; ch < std::min (mainInputs, input.getNumChannels()); ++ch)
                input.clear (ch, 0, block);
        // The buffer still holds the last block's output, which would otherwise remain in channels
        // that have no input.
        buffer.clear();
        for (int ch = 0; ch < input.getNumChannels() && ch < buffer.getNumChannels(); ++ch)
            buffer.copyFrom (ch, 0, input, ch, 0, block);

        // Channel 0 stands for the whole input. It is measured after the clearing above, so
        // --sidechain-only reports an input level of 0.
        double inSquares = 0.0;
        for (int i = 0; i < block; ++i)
            inSquares += static_cast<double> (input.getSample (0, i)) * input.getSample (0, i);

        // A plug-in may leave its own MIDI events here, and they must not come back as input to
        // the next block.
        midi.clear();
        m_instance->processBlock (buffer, midi);

        double outSquares = 0.0;
        float peak = 0.0f;
        const auto* out = buffer.getReadPointer (0);
        for (int i = 0; i < block; ++i)
        {
            outSquares += static_cast<double> (out[i]) * out[i];
            peak = std::max (peak, std::abs (out[i]));
        }
        if (m_record != nullptr)
            std::fwrite (out, sizeof (float), static_cast<std::size_t> (block), m_record);

        {
            // Held just for these additions, so a reader of the levels cannot hold up
            // processBlock.
            const std::lock_guard<std::mutex> guard (m_levelLock);
            m_inSquares += inSquares;
            m_outSquares += outSquares;
            m_samples += block;
            m_peak = std::max (m_peak, peak);
            ++m_blocks;
        }

        // Counted from the previous deadline and not from now, so lateness does not add up. After
        // a slow block the sleep returns at once until the schedule is caught up.
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
        std::this_thread::sleep_until (next);
    }
    if (m_record != nullptr)
        std::fflush (m_record);
}

PluginRunner::Levels PluginRunner::takeLevels()
{
    const std::lock_guard<std::mutex> guard (m_levelLock);
    Levels levels;
    // With no block since the last call the levels stay 0 instead of dividing by zero. The totals
    // are reset under the same lock, so no block is lost or counted twice.
    if (m_samples > 0)
    {
        levels.inputRms = static_cast<float> (std::sqrt (m_inSquares / static_cast<double> (m_samples)));
        levels.outputRms = static_cast<float> (std::sqrt (m_outSquares / static_cast<double> (m_samples)));
    }
    levels.outputPeak = m_peak;
    levels.blocks = m_blocks;
    m_inSquares = m_outSquares = 0.0;
    m_samples = m_blocks = 0;
    m_peak = 0.0f;
    return levels;
}

juce::MemoryBlock PluginRunner::componentState()
{
    if (m_instance == nullptr)
        return {};
    juce::MemoryBlock block;
    m_instance->getStateInformation (block);
    // The whole block is the fallback when it is not JUCE's XML or has no IComponent element.
    juce::MemoryBlock component = block;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize())))
        if (const auto* child = xml->getChildByName ("IComponent"))
        {
            component.reset();
            component.fromBase64Encoding (child->getAllSubText());
        }
    return component;
}

std::string PluginRunner::stateText()
{
    const auto component = componentState();
    std::string text;
    const auto* data = static_cast<const char*> (component.getData());
    // The unsigned cast keeps bytes from 0x80 up, such as UTF-8 text, which could otherwise
    // compare as negative and turn into '?'.
    for (std::size_t i = 0; i < component.getSize() && data[i] != '\0'; ++i)
        text.push_back (static_cast<unsigned char> (data[i]) >= 0x20 ? data[i] : '?');
    return text;
}
