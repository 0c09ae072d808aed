#pragma once
// The sending path of a link instance on a DAW track: every host block and its MIDI go into
// the instance's own record of the segment; the host hears the block unchanged (or silence
// while muted). Runs on the audio thread: no lock, no allocation, no I/O.
#include <juce_audio_basics/juce_audio_basics.h>

namespace tolvane::link {

class CSharedMemoryIPC;
struct CSenderLocalData;

class LinkSender
{
public:
    // `ipc` is the instance's segment object; it must outlive this sender.
    explicit LinkSender (CSharedMemoryIPC& ipc) noexcept : m_ipc (ipc) {}

    // Stamps the beats, writes the block into the own record (when one is claimed) and then
    // applies `mute` to the host's buffers. The segment always gets the unmuted block.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool mute) noexcept;

    // Largest system-exclusive event kept in a slot's MIDI; longer ones are left out.
    static constexpr int kMaxSysExBytes = 64;

private:
    void writeSlot (CSenderLocalData& own, const juce::AudioBuffer<float>& buffer, int start, int count,
                    bool lastChunk, const juce::MidiBuffer& midi, std::uint32_t now) noexcept;

    CSharedMemoryIPC& m_ipc;
};

} // namespace tolvane::link
