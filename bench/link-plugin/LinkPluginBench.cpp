// Cost of TolvaneLinkProcessor::processBlock when sending and when receiving one sender, each
// beside the bare transport path of the same shape in the same run (LinkSender alone; a sender
// and a LinkReceiver). The processor adds its gates (offline bypass, beat check, reader reset),
// denormal guard and role dispatch around the transport.
#include "processor/TolvaneLinkProcessor.h"

#include <CSharedMemoryIPC.h>
#include <LinkReceiver.h>
#include <LinkSender.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unistd.h>

namespace {

using tolvane::link::CSharedMemoryIPC;

// Untimed blocks pushed through the same objects before each measured loop, so that the costs of
// first use don't land in the timed iterations.
constexpr int kWarmUpBlocks = 256;

// Process-wide setup done in a constructor, so that a function-local static runs it before the
// first attach in that function. Three functions hold their own static, so it can run up to three
// times, each time with the same values because the process id does not change. The id in the
// prefix keeps the shared names of two concurrent runs apart.
struct Names
{
    Names()
    {
        CSharedMemoryIPC::setNamePrefix ("lpbench" + std::to_string (getpid()) + "_");
        setenv ("TOLVANE_SETTINGS_DIR", "/nonexistent-tolvane-bench", 1); // read-only: defaults
    }
};

// Writes the same ramp to each channel: 0.1 at sample 0, 0.196 at sample 96, back to 0.1 at sample
// 97. No sample is zero, so silence at a receiver can be told from signal.
void fill (juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, 0.1f + float (i % 97) * 0.001f);
}

// A processor (no plug-in wrapper: no service, no library) in role `role` on source `key`.
std::unique_ptr<TolvaneLinkProcessor> makeProcessor (int role, int key, int block)
{
    static Names names;
    auto p = std::make_unique<TolvaneLinkProcessor> ("Tolvane Link Dovrin", "Bench");
    // Callers expect getLinkMode() to give 1 for role 0 and 2 for role 1, and check it before
    // timing.
    p->setConnectionType (role);
    p->setSourceIndex (key);
    // JUCE's prepareToPlay does not itself store the rate and block size that getSampleRate() and
    // getBlockSize() return; a host sets them first, so this does too.
    p->setRateAndBufferSizeDetails (48000.0, block);
    p->prepareToPlay (48000.0, block);
    return p;
}

// Walks the keys 0 to 11, then starts again at 0. The library may call a benchmark function
// several times while it settles the iteration count, and each call takes a new key; the
// processors of earlier calls are locals and already gone when a key comes round again.
int nextKey()
{
    static int key = 0;
    return key++ % 12;
}

//==============================================================================
void BM_Transport_Send (benchmark::State& state)
{
    static Names names;
    const int block = static_cast<int> (state.range (0));
    CSharedMemoryIPC ipc;
    tolvane::link::LinkSender sender (ipc);
    if (! ipc.AttachSender ("benchsend" + std::to_string (block), static_cast<std::uint32_t> (block), 2, 48000))
    {
        state.SkipWithError ("attach failed");
        // SkipWithError only marks the run as failed, so the function has to return by itself.
        return;
    }
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    fill (buffer);
    for (int i = 0; i < kWarmUpBlocks; ++i)
        sender.processBlock (buffer, midi, false);
    for (auto _ : state)
        sender.processBlock (buffer, midi, false);
    // Two channels of 4-byte floats: a block of 512 counts as 4096 bytes per iteration, a block of
    // 64 as 512.
    state.SetBytesProcessed (state.iterations() * 2 * block * 4);
}
BENCHMARK (BM_Transport_Send)->Arg (64)->Arg (512);

void BM_Processor_Send (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    auto p = makeProcessor (0, nextKey(), block);
    // Without this check a processor that failed to attach would still be timed, and its figure
    // would pass for the cost of sending.
    if (p->getLinkMode() != 1)
    {
        state.SkipWithError ("not attached");
        return;
    }
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    fill (buffer);
    for (int i = 0; i < kWarmUpBlocks; ++i)
        p->processBlock (buffer, midi);
    for (auto _ : state)
        p->processBlock (buffer, midi);
    state.SetBytesProcessed (state.iterations() * 2 * block * 4);
}
BENCHMARK (BM_Processor_Send)->Arg (64)->Arg (512);

//==============================================================================
// One sender's block written and read: both sides in one iteration, as in the transport's own
// receiver benchmark.
void BM_Transport_SendAndReceive (benchmark::State& state)
{
    static Names names;
    const int block = static_cast<int> (state.range (0));
    const auto session = "benchrecv" + std::to_string (block);
    CSharedMemoryIPC senderIpc, receiverIpc;
    tolvane::link::LinkSender sender (senderIpc);
    tolvane::link::LinkReceiver receiver (receiverIpc);
    // The receiver attaches only after the sender has succeeded, since || stops at the first
    // failure.
    if (! senderIpc.AttachSender (session, static_cast<std::uint32_t> (block), 2, 48000)
        || ! receiverIpc.AttachReceiver (session, static_cast<std::uint32_t> (block)))
    {
        state.SkipWithError ("attach failed");
        return;
    }
    receiver.prepare (48000.0, block, 2);
    juce::AudioBuffer<float> in (2, block), out (2, block);
    juce::MidiBuffer midi;
    fill (in);
    for (int i = 0; i < kWarmUpBlocks; ++i)
    {
        // Writing before reading gives the receiver a new block in each iteration; the timed loop
        // keeps the same order.
        sender.processBlock (in, midi, false);
        receiver.processBlock (out, midi);
    }
    for (auto _ : state)
    {
        sender.processBlock (in, midi, false);
        receiver.processBlock (out, midi);
    }
    state.SetBytesProcessed (state.iterations() * 2 * block * 4);
}
BENCHMARK (BM_Transport_SendAndReceive)->Arg (64)->Arg (512);

void BM_Processor_SendAndReceive (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    // Taken once and shared: a second nextKey() call would put the two processors on different
    // sources.
    const int key = nextKey();
    auto sender = makeProcessor (0, key, block);
    auto receiver = makeProcessor (1, key, block);
    if (sender->getLinkMode() != 1 || receiver->getLinkMode() != 2)
    {
        state.SkipWithError ("not attached");
        return;
    }
    juce::AudioBuffer<float> in (2, block), out (2, block);
    juce::MidiBuffer midi;
    fill (in);
    for (int i = 0; i < kWarmUpBlocks; ++i)
    {
        sender->processBlock (in, midi);
        receiver->processBlock (out, midi);
    }
    // Attached modes alone don't prove that audio arrives. The input peaks at 0.163 for 64 samples
    // and 0.196 for 512, so a last warm-up block below 0.05 means the signal did not come through.
    if (out.getMagnitude (0, 0, block) < 0.05f)
    {
        state.SkipWithError ("receiver hears nothing");
        return;
    }
    for (auto _ : state)
    {
        sender->processBlock (in, midi);
        receiver->processBlock (out, midi);
    }
    // Each block is counted once although it is both written and read, which keeps the byte rate
    // comparable with the transport pair above.
    state.SetBytesProcessed (state.iterations() * 2 * block * 4);
}
BENCHMARK (BM_Processor_SendAndReceive)->Arg (64)->Arg (512);

} // namespace

int main (int argc, char** argv)
{
    // The processor's timers need a message manager; its loop does not have to run.
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
