// Loopback TLS WebSocket throughput and the cost of Send(bytes) on the caller's (audio) thread.
#include "CMyWebSocket.h"
#include "RelayStandIn.h"
#include "TestCertificates.h"

#include <testkit/TempDir.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

struct Loopback
{
    // Waits up to 5 s for the connection and returns either way, so callers check IsConnected()
    // before measuring.
    explicit Loopback (size_t capBytes)
    {
        files = TestCertificates::Make (dir.path(), "bench", { "localhost" }, { "127.0.0.1" });
        relay = std::make_unique<RelayStandIn> (files.serverCert, files.serverKey);
        relay->SetKeepPayloads (false);
        CMyWebSocket::Options o;
        // The certificate is made on the spot and signed by a CA the system store does not know,
        // so the client is pointed at that CA's file instead.
        o.useSystemTrustStore = false;
        o.caFile = files.caCert;
        o.sendQueueCapBytes = capBytes;
        ws = std::make_unique<CMyWebSocket> (o);
        ws->Init (relay->Url());
        const auto deadline = Clock::now() + std::chrono::seconds (5);
        while (! ws->IsConnected() && Clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    ~Loopback()
    {
        // The client goes first, while its relay still exists. The temporary folder is declared
        // first and so destroyed last, after everything that was given files from it.
        ws.reset();
        relay.reset();
    }

    testkit::TempDir dir { "tavisk-bench" };
    TestCertificates::Files files;
    std::unique_ptr<RelayStandIn> relay;
    std::unique_ptr<CMyWebSocket> ws;
};

// Binary messages of range(0) bytes, 256 per iteration, until the relay has read them all.
void BM_LoopbackTlsBinary (benchmark::State& state)
{
    // 1 GiB; the largest batch, 256 messages of 256 KiB, is 64 MiB.
    Loopback link (size_t (1) << 30); // no drops: measure the link itself
    if (! link.ws->IsConnected())
    {
        state.SkipWithError ("no connection");
        return;
    }
    const auto size = static_cast<size_t> (state.range (0));
    const std::vector<uint8_t> packet (size, 0x5A);
    constexpr int kBatch = 256;
    // The relay's count is cumulative, so the target starts from its present value and grows by
    // one batch per iteration.
    uint64_t expected = link.relay->GetReceivedCount();
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            link.ws->Send (packet);
        expected += kBatch;
        // Bounds the wait, so a message that never arrives cannot hang the run.
        const auto deadline = Clock::now() + std::chrono::seconds (20);
        while (link.relay->GetReceivedCount() < expected && Clock::now() < deadline)
            std::this_thread::yield();
    }
    state.SetItemsProcessed (state.iterations() * kBatch);
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations() * kBatch * static_cast<int64_t> (size)));
}

// Send(bytes) of an Opus-sized packet (24 + 960 bytes) paced at 1 ms, timed on the caller's
// thread: p50, p99 and max, also as fractions of a 512-sample block at 48 kHz (10.667 ms).
void BM_SendCallerCost (benchmark::State& state)
{
    Loopback link (1u << 20);
    if (! link.ws->IsConnected())
    {
        state.SkipWithError ("no connection");
        return;
    }
    const std::vector<uint8_t> packet (24 + 960, 0x33);
    std::vector<double> us;
    // Room for more than the 2000 registered iterations, so the vector does not reallocate between
    // measurements.
    us.reserve (4096);
    for (auto _ : state)
    {
        // Copied before the clock is read; the move then hands the buffer over, which keeps this
        // allocation out of the timing.
        std::vector<uint8_t> copy = packet; // the engine hands over a fresh packet each time
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize (link.ws->Send (std::move (copy)));
        const auto t1 = Clock::now();
        us.push_back (std::chrono::duration<double, std::micro> (t1 - t0).count());
        // Keeps the pacing sleep out of the library's own figure; the percentiles rest on t0 and
        // t1 alone.
        state.PauseTiming();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        state.ResumeTiming();
    }
    std::sort (us.begin(), us.end());
    // Relies on the sort above. With 2000 samples, 0.99 picks index 1980.
    const auto at = [&] (double q) { return us.empty() ? 0.0 : us[std::min (us.size() - 1, static_cast<size_t> (q * static_cast<double> (us.size())))]; };
    constexpr double kBlockUs = 512.0 / 48000.0 * 1e6;
    state.counters["p50_us"] = at (0.50);
    state.counters["p99_us"] = at (0.99);
    state.counters["max_us"] = us.empty() ? 0.0 : us.back();
    state.counters["p99_of_block"] = at (0.99) / kBlockUs;
    state.counters["max_of_block"] = (us.empty() ? 0.0 : us.back()) / kBlockUs;
    state.counters["dropped"] = static_cast<double> (link.ws->GetDroppedBinaryCount());
}
} // namespace

// Wall-clock time, because much of the work happens on other threads while this one waits.
BENCHMARK (BM_LoopbackTlsBinary)->Arg (64)->Arg (984)->Arg (16 * 1024)->Arg (256 * 1024)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_SendCallerCost)->Iterations (2000)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
