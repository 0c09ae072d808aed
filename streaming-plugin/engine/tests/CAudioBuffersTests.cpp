#include "CAudioBuffers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <random>
#include <thread>

namespace
{
// A block whose channel c, sample i holds (first + i) + 1000 × c.
juce::AudioBuffer<float> ramp (int channels, int samples, int first)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, static_cast<float> (first + i + 1000 * c));
    return b;
}
} // namespace

TEST (CAudioBuffers, InterleavedOutputAndMissingOrExtraChannels)
{
    CAudioBuffers ring;
    ring.InitSamples (16, 3, true);
    EXPECT_TRUE (ring.Write (ramp (2, 2, 0))); // one channel short: reads 0
    EXPECT_TRUE (ring.Write (ramp (5, 2, 2))); // two channels extra: ignored
    std::vector<float> out (3 * 4);
    ASSERT_TRUE (ring.Read (out.data(), 4));
    EXPECT_EQ (out, (std::vector<float> { 0, 1000, 0, 1, 1001, 0, 2, 1002, 2002, 3, 1003, 2003 }));
}

TEST (CAudioBuffers, ARingNeverSizedTakesNothing)
{
    // Bus 1's ring, and bus 0's before a remote configuration: everything written is dropped.
    CAudioBuffers none;
    EXPECT_FALSE (none.Write (ramp (2, 4, 0)));
    std::vector<float> out (8);
    EXPECT_FALSE (none.Read (out.data(), 0));
    EXPECT_FALSE (none.Read (out.data(), 1));
    EXPECT_TRUE (none.IsEmpty());
    EXPECT_TRUE (none.IsFull());
    EXPECT_EQ (none.GetCapacity(), 0u);
    none.InitSamples (100, 0, false); // no channels: no capacity either
    EXPECT_FALSE (none.Write (ramp (1, 4, 0)));
}

TEST (CAudioBuffers, SampleRingHoldsItsCapacityWhateverTheBlockLengths)
{
    // 5000 samples: storage runs over two chunks, and reads and writes wrap around.
    CAudioBuffers ring;
    ring.InitSamples (5000, 2, false);
    EXPECT_EQ (ring.GetCapacity(), 5000u);
    EXPECT_TRUE (ring.IsEmpty());
    int next = 0;
    for (int k = 0; k < 5000; ++k) // one-sample blocks fill it as well as large ones
        ASSERT_TRUE (ring.Write (ramp (2, 1, next++)));
    EXPECT_TRUE (ring.IsFull());
    EXPECT_FALSE (ring.Write (ramp (2, 1, next))); // full: dropped
    std::vector<float> out (2 * 4500);
    ASSERT_TRUE (ring.Read (out.data(), 4500));
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[4499], 4499.0f);
    EXPECT_EQ (out[4500], 1000.0f);
    EXPECT_FALSE (ring.Write (ramp (2, 4501, 5000))); // does not fit whole: dropped whole
    EXPECT_EQ (ring.GetAvailable(), 500u);
    EXPECT_TRUE (ring.Write (ramp (2, 4500, 5000)));  // wraps
    EXPECT_TRUE (ring.IsFull());
    juce::AudioBuffer<float> dest (3, 5000);
    dest.clear();
    ASSERT_TRUE (ring.Read (dest, 5000));
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE (dest.getSample (0, i) == static_cast<float> (4500 + i) && dest.getSample (1, i) == static_cast<float> (5500 + i)) << i;
    EXPECT_EQ (dest.getSample (2, 0), 0.0f); // beyond the ring's channels: left alone
    EXPECT_TRUE (ring.IsEmpty());
    EXPECT_FALSE (ring.Read (out.data(), 1));

    // Interleaved input with a missing channel; a mono block reads 0 on channel 1.
    const float frames[] = { 1, 2, 3 };
    EXPECT_TRUE (ring.WriteInterleaved (frames, 3, 1));
    ASSERT_TRUE (ring.Read (out.data(), 3));
    EXPECT_EQ (std::vector<float> (out.begin(), out.begin() + 6), (std::vector<float> { 1, 2, 3, 0, 0, 0 }));
    // Re-sizing frees what it held.
    ring.InitSamples (10, 1, true);
    EXPECT_TRUE (ring.IsEmpty());
    EXPECT_FALSE (ring.Write (ramp (1, 11, 0)));
    EXPECT_TRUE (ring.Write (ramp (1, 10, 0)));
}

// One producer and one consumer thread: every sample arrives once, in order, and the ring
// never wedges (after the producer stops, everything written can be read).
TEST (CAudioBuffers, ProducerAndConsumerThreadsNeverWedge)
{
    // Over three chunks.
    CAudioBuffers ring;
    ring.InitSamples (9000, 2, true);
    std::atomic<bool> producerDone { false };
    std::atomic<long long> pushedSamples { 0 };
    constexpr int kBlocks = 20000;

    std::thread producer ([&] {
        std::mt19937 rng (1);
        int next = 0;
        for (int k = 0; k < kBlocks; ++k)
        {
            const int n = static_cast<int> (rng() % 70); // 0 to 69, empty blocks included
            auto block = juce::AudioBuffer<float> (2, n);
            for (int i = 0; i < n; ++i)
            {
                block.setSample (0, i, static_cast<float> (next + i));
                block.setSample (1, i, -static_cast<float> (next + i));
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
            while (! ring.Write (block) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            next += n;
            pushedSamples += n;
        }
        producerDone = true;
    });

    std::mt19937 rng (2);
    long long expected = 0;
    std::vector<float> out (2 * 128);
    bool ordered = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (std::chrono::steady_clock::now() < deadline)
    {
        const size_t n = 1 + rng() % 100;
        if (ring.Read (out.data(), n))
        {
            for (size_t i = 0; i < n; ++i)
            {
                ordered = ordered && out[2 * i] == static_cast<float> (expected) && out[2 * i + 1] == -static_cast<float> (expected);
                ++expected;
            }
        }
        else if (producerDone && ring.GetAvailable() < n)
        {
            // Drain the tail one sample at a time.
            while (ring.Read (out.data(), 1))
            {
                ordered = ordered && out[0] == static_cast<float> (expected);
                ++expected;
            }
            break;
        }
        else
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE (ordered);
    EXPECT_EQ (expected, pushedSamples.load());
    EXPECT_EQ (ring.GetAvailable(), 0u);
}

// Random writes and reads checked against a simple model (under ASan: no access past a chunk).
TEST (CAudioBuffers, FuzzedOperationsMatchAModel)
{
    std::mt19937 rng (99);
    for (int round = 0; round < 50; ++round)
    {
        CAudioBuffers ring;
        const size_t capacity = rng() % 9000; // none, or over one to three chunks
        const size_t channels = 1 + rng() % 3;
        const bool interleaved = rng() % 2 == 0;
        ring.InitSamples (capacity, channels, interleaved);
        std::deque<float> model; // channel 0 values
        int next = 0;
        bool same = true;
        for (int op = 0; op < 400; ++op)
        {
            if (rng() % 2 == 0)
            {
                const int n = static_cast<int> (rng() % 900);
                const int blockChannels = static_cast<int> (rng() % 4);
                const bool stored = ring.Write (ramp (blockChannels, n, next));
                EXPECT_EQ (stored, capacity != 0 && model.size() + static_cast<size_t> (n) <= capacity);
                if (stored)
                {
                    for (int i = 0; i < n; ++i)
                        model.push_back (blockChannels > 0 ? static_cast<float> (next + i) : 0.0f);
                    next += n;
                }
            }
            else
            {
                const size_t n = rng() % 1000;
                std::vector<float> out (n * channels + 1, -1.0f);
                const bool ok = ring.Read (out.data(), n);
                EXPECT_EQ (ok, n > 0 && model.size() >= n);
                if (! ok)
                    continue;
                for (size_t i = 0; i < n; ++i)
                {
                    same = same && out[interleaved ? i * channels : i] == model.front();
                    model.pop_front();
                }
                EXPECT_EQ (out.back(), -1.0f);
            }
            EXPECT_EQ (ring.GetAvailable(), model.size());
        }
        EXPECT_TRUE (same) << "round " << round;
    }
}
