// Cost of the link transport's audio paths, each beside its baseline in the same run:
// sender write vs memcpy, receiver per sender vs four memcpys (with heap allocations per
// block), SINC_FASTEST conversion as a fraction of the block period, a 30-sender mix vs
// memcpy bandwidth, a record at an odd rate beside a 48 kHz sender vs that sender alone, and
// sender-to-receiver latency (lockstep and between free-running processes).
#include "CSharedMemoryIPC.h"
#include "LinkReceiver.h"
#include "LinkSender.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <numeric>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);

namespace {
std::atomic<long> g_allocations { 0 };
}

// Every heap allocation of this program goes through these (operator new included).
extern "C" void* malloc (size_t n)
{
    g_allocations.fetch_add (1, std::memory_order_relaxed);
    return __libc_malloc (n);
}
extern "C" void* calloc (size_t a, size_t b)
{
    g_allocations.fetch_add (1, std::memory_order_relaxed);
    return __libc_calloc (a, b);
}
extern "C" void* realloc (void* p, size_t n)
{
    g_allocations.fetch_add (1, std::memory_order_relaxed);
    return __libc_realloc (p, n);
}

using namespace tolvane::link;
using Clock = std::chrono::steady_clock;


namespace {

// More blocks than a record's ring has slots: every page of the rings and queues has been
// touched (and faulted in) before timing starts.
constexpr int kWarmUpBlocks = 256;

std::string uniqueSession (const char* stem)
{
    static int counter = 0;
    return std::string ("bench") + std::to_string (::getpid()) + "_" + stem + std::to_string (counter++);
}

void fill (juce::AudioBuffer<float>& b, float base)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, base + float (i % 97) * 0.001f);
}

// One sending instance.
struct BenchSender
{
    BenchSender (const std::string& session, int channels, int block, std::uint32_t rate)
        : buffer (channels, block)
    {
        ok = ipc.AttachSender (session, static_cast<std::uint32_t> (block), static_cast<std::uint32_t> (channels), rate);
        fill (buffer, 0.1f);
    }
    void write() { sender.processBlock (buffer, midi, false); }
    CSharedMemoryIPC ipc;
    LinkSender sender { ipc };
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    bool ok = false;
};

//==============================================================================
void BM_SenderWrite (benchmark::State& state)
{
    const int channels = static_cast<int> (state.range (0)), block = static_cast<int> (state.range (1));
    BenchSender s (uniqueSession ("w"), channels, block, 48000);
    if (! s.ok)
    {
        state.SkipWithError ("attach failed");
        return;
    }
    for (int i = 0; i < kWarmUpBlocks; ++i)
        s.write();
    const long before = g_allocations.load();
    for (auto _ : state)
        s.write();
    state.counters["allocs_per_block"] = double (g_allocations.load() - before) / double (state.iterations());
    state.SetBytesProcessed (state.iterations() * channels * block * 4);
}
BENCHMARK (BM_SenderWrite)->Args ({ 2, 512 })->Args ({ 16, 256 })->Args ({ 16, 1024 });

void BM_SenderWrite_MemcpyBaseline (benchmark::State& state)
{
    const auto bytes = static_cast<size_t> (state.range (0) * state.range (1) * 4);
    // The same ring size as a record, so the destination walks the same amount of memory.
    std::vector<char> src (bytes, 1), ring (static_cast<size_t> (state.range (0)) * kAudioBytesPerChannel);
    size_t at = 0;
    for (auto _ : state)
    {
        std::memcpy (ring.data() + at, src.data(), bytes);
        benchmark::ClobberMemory();
        at = at + 2 * bytes > ring.size() ? 0 : at + bytes;
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations() * bytes));
}
BENCHMARK (BM_SenderWrite_MemcpyBaseline)->Args ({ 2, 512 })->Args ({ 16, 256 })->Args ({ 16, 1024 });

//==============================================================================
// One sender's block written and read at equal rates: the receiver's cost is this minus
// BM_SenderWrite of the same shape (timing each call apart would cost more than a block).
void BM_ReceiverPerSender (benchmark::State& state)
{
    const int channels = static_cast<int> (state.range (0)), block = static_cast<int> (state.range (1));
    const auto session = uniqueSession ("r");
    BenchSender s (session, channels, block, 48000);
    CSharedMemoryIPC ipc;
    LinkReceiver receiver (ipc);
    if (! s.ok || ! ipc.AttachReceiver (session, static_cast<std::uint32_t> (block)))
    {
        state.SkipWithError ("attach failed");
        return;
    }
    receiver.prepare (48000.0, block, channels);
    juce::AudioBuffer<float> host (channels, block);
    juce::MidiBuffer midi;
    for (int i = 0; i < kWarmUpBlocks; ++i)
    {
        s.write();
        receiver.processBlock (host, midi);
    }
    long allocations = 0;
    for (auto _ : state)
    {
        s.write();
        const long before = g_allocations.load();
        receiver.processBlock (host, midi);
        allocations += g_allocations.load() - before;
    }
    state.counters["allocs_per_block"] = double (allocations) / double (state.iterations());
    state.SetBytesProcessed (state.iterations() * channels * block * 4);
}
BENCHMARK (BM_ReceiverPerSender)->Args ({ 2, 512 })->Args ({ 16, 256 });

void BM_ReceiverPerSender_FourMemcpyBaseline (benchmark::State& state)
{
    const auto bytes = static_cast<size_t> (state.range (0) * state.range (1) * 4);
    std::vector<char> a (bytes, 1), b (bytes), c (bytes), d (bytes), e (bytes);
    for (auto _ : state)
    {
        std::memcpy (b.data(), a.data(), bytes);
        std::memcpy (c.data(), b.data(), bytes);
        std::memcpy (d.data(), c.data(), bytes);
        std::memcpy (e.data(), d.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations() * bytes));
}
BENCHMARK (BM_ReceiverPerSender_FourMemcpyBaseline)->Args ({ 2, 512 })->Args ({ 16, 256 });

//==============================================================================
// A 44.1 kHz sender into a 48 kHz receiver, both 2 x 512 (the sender's writes included,
// about 0.92 per block): time per receiver block against the 512-sample period at 48 kHz.
void BM_Sinc44100To48000 (benchmark::State& state)
{
    const auto session = uniqueSession ("s");
    BenchSender s (session, 2, 512, 44100);
    CSharedMemoryIPC ipc;
    LinkReceiver receiver (ipc);
    if (! s.ok || ! ipc.AttachReceiver (session, 512))
    {
        state.SkipWithError ("attach failed");
        return;
    }
    receiver.prepare (48000.0, 512, 2);
    juce::AudioBuffer<float> host (2, 512);
    juce::MidiBuffer midi;
    double sent = 0.0, received = 0.0;
    auto step = [&] {
        while (sent < received + 512 / 48000.0)
        {
            s.write();
            sent += 512 / 44100.0;
        }
        received += 512 / 48000.0;
    };
    for (int i = 0; i < kWarmUpBlocks; ++i)
    {
        step();
        receiver.processBlock (host, midi);
    }
    long allocations = 0;
    for (auto _ : state)
    {
        step();
        const long before = g_allocations.load();
        receiver.processBlock (host, midi);
        allocations += g_allocations.load() - before;
    }
    state.counters["allocs_per_block"] = double (allocations) / double (state.iterations());
    state.counters["period_s"] = 512.0 / 48000.0;
}
BENCHMARK (BM_Sinc44100To48000);

//==============================================================================
// 2 x 512 senders mixed by one receiver (one, and thirty).
void BM_MixSenders (benchmark::State& state)
{
    const auto session = uniqueSession ("m");
    std::vector<std::unique_ptr<BenchSender>> senders;
    const int count = static_cast<int> (state.range (0));
    for (int i = 0; i < count; ++i)
        senders.push_back (std::make_unique<BenchSender> (session, 2, 512, 48000));
    CSharedMemoryIPC ipc;
    LinkReceiver receiver (ipc);
    if (! ipc.AttachReceiver (session, 512))
    {
        state.SkipWithError ("attach failed");
        return;
    }
    receiver.prepare (48000.0, 512, 2);
    juce::AudioBuffer<float> host (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < kWarmUpBlocks; ++i)
    {
        for (auto& s : senders)
            s->write();
        receiver.processBlock (host, midi);
    }
    long allocations = 0;
    for (auto _ : state)
    {
        for (auto& s : senders)
            s->write();
        const long before = g_allocations.load();
        receiver.processBlock (host, midi);
        allocations += g_allocations.load() - before;
    }
    state.counters["allocs_per_block"] = double (allocations) / double (state.iterations());
    state.counters["senders_heard"] = receiver.senderBusCount();
    state.SetBytesProcessed (state.iterations() * count * 2 * 512 * 4);
}
BENCHMARK (BM_MixSenders)->Arg (1)->Arg (30);

// Memory bandwidth baseline: the same 30 blocks' bytes copied once.
void BM_Mix30Senders_MemcpyBaseline (benchmark::State& state)
{
    const size_t bytes = 30 * 2 * 512 * 4;
    std::vector<char> a (bytes, 1), b (bytes);
    for (auto _ : state)
    {
        std::memcpy (b.data(), a.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations() * bytes));
}
BENCHMARK (BM_Mix30Senders_MemcpyBaseline);

//==============================================================================
// A 48 kHz 2 x 512 sender with a record at an odd rate beside it, against that sender alone (the
// one-sender figure) and against it beside an ordinary 44.1 kHz 2 x 512 sender (the figure of a
// converted sender), all paced in real time proportion for 2000 receiver blocks of 512 (21 s,
// several queue refills of every record) after the warm-up; the other record's first slot comes
// with the first timed block. The runs are the same block for block, so each block's time is
// the least of five runs, in this thread's CPU time (a moment another process took from this one
// does not count); over those: the worst block and the mean, in microseconds, and their ratios.
// Odd record: 1 at 188 Hz with whole 24576-sample slots (outside the played rates), 2 and 3 at
// 8 kHz (into 48 kHz the top ratio played, 6) with 2 x 512 and 2 x 16384 slots.
double threadMicroseconds()
{
    timespec ts {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return double (ts.tv_sec) * 1e6 + double (ts.tv_nsec) / 1e3;
}

// CPU time of each timed receiver block; empty when an attach failed.
std::vector<double> timeReceiverBlocks (int odd, int blocks)
{
    struct Odd { std::uint32_t rate; int block; int channels; };
    const Odd odds[] = { { 0, 0, 0 }, { 188, 24576, 1 }, { 8000, 512, 2 }, { 8000, 16384, 2 }, { 44100, 512, 2 } };
    const auto& o = odds[odd];
    const auto session = uniqueSession ("o");
    BenchSender main (session, 2, 512, 48000);
    std::unique_ptr<BenchSender> other;
    if (o.rate != 0)
        other = std::make_unique<BenchSender> (session, o.channels, o.block, o.rate);
    CSharedMemoryIPC ipc;
    LinkReceiver receiver (ipc);
    if (! main.ok || (other != nullptr && ! other->ok) || ! ipc.AttachReceiver (session, 512))
        return {};
    receiver.prepare (48000.0, 512, 2);
    juce::AudioBuffer<float> host (2, 512);
    juce::MidiBuffer midi;

    // In whole samples, so that the odd record's first slot comes exactly with the first timed
    // block: it writes what it would have written by the end of each receiver block since then.
    std::uint64_t received = 0, sent = 0;
    std::vector<double> times;
    times.reserve (static_cast<size_t> (blocks));
    for (int b = 0; b < kWarmUpBlocks + blocks; ++b)
    {
        main.write();
        if (b >= kWarmUpBlocks)
            received += 512;
        while (other != nullptr && sent * 48000u < received * o.rate)
        {
            other->write();
            sent += static_cast<std::uint64_t> (o.block);
        }
        const double start = threadMicroseconds();
        receiver.processBlock (host, midi);
        const double us = threadMicroseconds() - start;
        benchmark::DoNotOptimize (host.getReadPointer (0));
        if (b >= kWarmUpBlocks)
            times.push_back (us);
    }
    return times;
}

void BM_ReceiverBesideAnOddRecord (benchmark::State& state)
{
    const int odd = static_cast<int> (state.range (0));
    constexpr int kBlocks = 2000;
    constexpr int kAlone = 0, kOrdinary = 4;
    std::vector<double> alone (kBlocks, 1e18), ordinary (kBlocks, 1e18), beside (kBlocks, 1e18);
    for (auto _ : state)
    {
        for (int run = 0; run < 5; ++run)
        {
            for (auto [which, into] : { std::pair { kAlone, &alone }, std::pair { kOrdinary, &ordinary }, std::pair { odd, &beside } })
            {
                const auto t = timeReceiverBlocks (which, kBlocks);
                if (t.size() != into->size())
                {
                    state.SkipWithError ("attach failed");
                    return;
                }
                for (std::size_t i = 0; i < t.size(); ++i)
                    (*into)[i] = std::min ((*into)[i], t[i]);
            }
        }
    }
    const auto worst = [] (const std::vector<double>& t) { return *std::max_element (t.begin(), t.end()); };
    const auto mean = [] (const std::vector<double>& t) { return std::accumulate (t.begin(), t.end(), 0.0) / double (t.size()); };
    state.counters["alone_worst_us"] = worst (alone);
    state.counters["alone_mean_us"] = mean (alone);
    state.counters["ordinary_worst_us"] = worst (ordinary);
    state.counters["ordinary_mean_us"] = mean (ordinary);
    state.counters["worst_us"] = worst (beside);
    state.counters["mean_us"] = mean (beside);
    state.counters["worst_ratio"] = worst (beside) / worst (alone);
    state.counters["mean_ratio"] = mean (beside) / mean (alone);
    state.counters["worst_vs_ordinary"] = worst (beside) / worst (ordinary);
    state.counters["mean_vs_ordinary"] = mean (beside) / mean (ordinary);
}
BENCHMARK (BM_ReceiverBesideAnOddRecord)->DenseRange (1, 3)->Iterations (1)->Unit (benchmark::kMillisecond);

//==============================================================================
// Lockstep latency: the sender writes an impulse; the receiver reports where it comes out.
// Order 0: sender then receiver in each cycle; order 1: receiver then sender.
double lockstepLatency (std::uint32_t senderRate, int order)
{
    const auto session = uniqueSession ("l");
    BenchSender s (session, 1, 512, senderRate);
    CSharedMemoryIPC ipc;
    LinkReceiver receiver (ipc);
    if (! s.ok || ! ipc.AttachReceiver (session, 512))
        return -1.0;
    receiver.prepare (48000.0, 512, 1);
    juce::AudioBuffer<float> host (1, 512);
    juce::MidiBuffer midi;
    const int impulseBlock = 40, impulseAt = 100;
    double sent = 0.0, received = 0.0;
    std::int64_t senderSamples = 0, receiverSamples = 0, impulseInput = -1;
    std::vector<float> out;
    auto sendDue = [&] {
        while (sent < received + 512 / 48000.0)
        {
            s.buffer.clear();
            if (senderSamples / 512 == impulseBlock)
            {
                s.buffer.setSample (0, impulseAt, 1.0f);
                impulseInput = senderSamples + impulseAt;
            }
            s.write();
            senderSamples += 512;
            sent += 512.0 / senderRate;
        }
    };
    for (int cycle = 0; cycle < 200; ++cycle)
    {
        if (order == 0)
            sendDue();
        host.clear();
        receiver.processBlock (host, midi);
        out.insert (out.end(), host.getReadPointer (0), host.getReadPointer (0) + 512);
        receiverSamples += 512;
        if (order == 1)
            sendDue();
        received += 512 / 48000.0;
    }
    // Peak of the (band-limited, when converted) impulse, in receiver samples; the input
    // position is mapped onto the receiver's time line.
    std::size_t peak = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (std::abs (out[i]) > std::abs (out[peak]))
            peak = i;
    const double inputOnReceiverClock = double (impulseInput) * 48000.0 / senderRate;
    return double (peak) - inputOnReceiverClock;
}

void BM_LatencyLockstep (benchmark::State& state)
{
    const auto rate = static_cast<std::uint32_t> (state.range (0));
    const int order = static_cast<int> (state.range (1));
    double latency = 0.0;
    for (auto _ : state)
        latency = lockstepLatency (rate, order);
    state.counters["latency_samples"] = latency;
    state.counters["receiver_block"] = 512;
}
BENCHMARK (BM_LatencyLockstep)->Args ({ 48000, 0 })->Args ({ 48000, 1 })->Args ({ 44100, 0 })->Args ({ 44100, 1 })->Iterations (1);

//==============================================================================
// Free-running: a helper process writes the sample index as its signal, paced at 48 kHz in
// 512-sample blocks; this process reads 512-sample blocks paced by its own clock. Reports
// the latency (receiver output time minus sender input time, in samples) once locked, its
// spread, and the discontinuities in the received index.
void BM_LatencyFreeRunning (benchmark::State& state)
{
    const auto prefix = "bench" + std::to_string (::getpid()) + "fr_";
    CSharedMemoryIPC::setNamePrefix (prefix);
    const std::string session = "Free";
    const std::string peer = TOLVANE_LINK_PEER_PATH;

    for (auto _ : state)
    {
        int toChild[2], fromChild[2];
        if (::pipe (toChild) != 0 || ::pipe (fromChild) != 0)
        {
            state.SkipWithError ("pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2 (&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose (&actions, toChild[1]);
        posix_spawn_file_actions_addclose (&actions, fromChild[0]);
        std::string prefixArg = prefix;
        char* argv[] = { const_cast<char*> (peer.c_str()), const_cast<char*> ("--prefix"), prefixArg.data(), nullptr };
        pid_t pid = -1;
        if (posix_spawn (&pid, peer.c_str(), &actions, nullptr, argv, environ) != 0)
        {
            state.SkipWithError ("spawn");
            return;
        }
        posix_spawn_file_actions_destroy (&actions);
        ::close (toChild[0]);
        ::close (fromChild[1]);
        auto say = [&] (const std::string& line) { (void) ::write (toChild[1], line.data(), line.size()); };
        auto readLine = [&] {
            std::string line;
            char ch;
            while (::read (fromChild[0], &ch, 1) == 1 && ch != '\n')
                line += ch;
            return line;
        };

        say ("send " + session + " 48000 1 512\nindex\n");
        const bool attached = readLine() == "attached";
        readLine();
        CSharedMemoryIPC ipc;
        LinkReceiver receiver (ipc);
        if (! attached || ! ipc.AttachReceiver (session, 512))
        {
            state.SkipWithError ("attach failed");
            say ("quit\n");
            ::waitpid (pid, nullptr, 0);
            return;
        }
        receiver.prepare (48000.0, 512, 1);
        say ("run 3000 512\n");

        juce::AudioBuffer<float> host (1, 512);
        juce::MidiBuffer midi;
        struct Block { Clock::time_point at; float first, last; bool replaced; };
        std::vector<Block> blocks;
        blocks.reserve (400);
        const auto period = std::chrono::duration<double> (512.0 / 48000.0);
        const auto start = Clock::now() + std::chrono::milliseconds (3);   // a different phase
        for (int b = 0; b < 260; ++b)
        {
            std::this_thread::sleep_until (start + std::chrono::duration_cast<Clock::duration> (period * b));
            host.clear();
            const auto at = Clock::now();
            const bool replaced = receiver.processBlock (host, midi);
            blocks.push_back ({ at, host.getSample (0, 0), host.getSample (0, 511), replaced });
        }
        const auto ran = readLine();   // "ran <blocks> <start ns>"
        say ("quit\n");
        ::waitpid (pid, nullptr, 0);
        ::close (toChild[1]);
        ::close (fromChild[0]);

        long long senderStartNs = 0;
        int senderBlocks = 0;
        std::sscanf (ran.c_str(), "ran %d %lld", &senderBlocks, &senderStartNs);

        // Silence and discontinuities are counted after the first 50 blocks, the latency over
        // the last 150. Latency of a block: when the receiver put out
        // its first sample minus when the sender took that sample in, both on the nominal
        // schedules of the two block clocks (so scheduling jitter does not blur it); the wall
        // figure uses the receiver's actual call time instead.
        const double receiverStartNs = double (std::chrono::duration_cast<std::chrono::nanoseconds> (start.time_since_epoch()).count());
        double minLatency = 1e9, maxLatency = -1e9, maxWall = -1e9;
        int gaps = 0, silent = 0;
        for (std::size_t i = 50; i < blocks.size(); ++i)
        {
            const auto& blk = blocks[i];
            if (! blk.replaced || (blk.first == 0.0f && blk.last == 0.0f))
            {
                ++silent;
                continue;
            }
            const double index = double (blk.first) * 16777216.0;
            if (double (blk.last) * 16777216.0 - index != 511.0)
                ++gaps;
            if (i > 50 && blocks[i - 1].replaced && index - double (blocks[i - 1].last) * 16777216.0 != 1.0)
                ++gaps;
            const double inputNs = double (senderStartNs) + (index / 48000.0) * 1e9;
            const double nominalNs = receiverStartNs + double (i) * 512.0 / 48000.0 * 1e9;
            const double latency = (nominalNs - inputNs) * 48000.0 / 1e9;
            const double atNs = double (std::chrono::duration_cast<std::chrono::nanoseconds> (blk.at.time_since_epoch()).count());
            if (i + 150 < blocks.size())
                continue;   // the latency figures come from the last 150 blocks
            minLatency = std::min (minLatency, latency);
            maxLatency = std::max (maxLatency, latency);
            maxWall = std::max (maxWall, (atNs - inputNs) * 48000.0 / 1e9);
        }
        state.counters["latency_wall_max_samples"] = maxWall;
        state.counters["latency_min_samples"] = minLatency;
        state.counters["latency_max_samples"] = maxLatency;
        state.counters["discontinuities"] = gaps;
        state.counters["silent_blocks"] = silent;
        state.counters["sender_blocks"] = senderBlocks;
    }
    CSharedMemoryIPC::setNamePrefix ("");
}
BENCHMARK (BM_LatencyFreeRunning)->Iterations (1)->Unit (benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
