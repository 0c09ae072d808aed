// The ring on its own: what a muted loop costs. Under a loop-gating mute every cycle writes
// nothing and reads silence; the whole ring is cleared once when the mute begins, not again on
// every cycle (8 MiB per cycle for 32 channels).
#include "../LoopbackRing.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

using tolvane_driver::LoopbackRing;

TEST (LoopbackRing, MutedLoopClearsTheRingOnceAndStaysSilent)
{
    constexpr uint32_t C = 2, N = 64;
    LoopbackRing ring (C);
    ASSERT_TRUE (ring.allocate (C, 65536));
    std::vector<float> out (N * C, 0.5f), in (N * C, 9.0f);
    const std::vector<float> silence (N * C, 0.0f), sent = out;
    ring.writeMix (0, N, out.data(), true, 1.0f);

    // The mute begins: the cycle's write stores nothing, its read is starved and clears the ring.
    double t = N;
    ring.writeMix (t, N, out.data(), false, 1.0f);
    ring.readInput (t, N, in.data(), false);
    EXPECT_EQ (in, silence);
    EXPECT_FALSE (ring.bufferIsClear);
    for (size_t i = 0; i < ring.lengthInSamples(); ++i)
        ASSERT_EQ (ring.data()[i], 0.0f) << "the block stored before the mute must be gone";

    // Later muted cycles find nothing new in the ring and do not clear it again.
    for (int k = 0; k < 4; ++k)
    {
        t += N;
        out = sent;
        ring.writeMix (t, N, out.data(), false, 1.0f);
        EXPECT_EQ (out, silence) << "every write zeroes the host's buffer";
        EXPECT_FALSE (ring.bufferIsClear) << "cycle " << k << ": a muted write marked the ring for another whole clear";
        in.assign (N * C, 9.0f);
        ring.readInput (t, N, in.data(), false);
        EXPECT_EQ (in, silence);
    }

    // The mute ends: the loop plays what is written from then on.
    t += N;
    out = sent;
    ring.writeMix (t, N, out.data(), true, 1.0f);
    ring.readInput (t, N, in.data(), true);
    EXPECT_EQ (in, sent);
}

} // namespace
