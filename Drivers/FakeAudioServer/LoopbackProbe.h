#pragma once
// A client for a loopback device: it plays a signal that names every sample by its sample time
// and channel, and checks that the input gives back, at each sample time, what the output played
// at that time times one of the allowed gains. The ring is indexed by sample time, so the input
// hears the output (output time - input time) frames later. Each start of the device's IO begins a
// run; what is heard before the first output of a later run is not judged (the ring may still
// hold what the run before played).
#include "FakeIOThread.h"
#include <mutex>
#include <string>
#include <vector>

namespace fakehost {

class LoopbackProbe
{
public:
    // What was heard so far.
    struct Result
    {
        uint64_t blocksHeard = 0;     // input blocks received
        uint64_t blocksChecked = 0;   // input blocks that had a played counterpart, or had to be silent
        uint64_t wrongBlocks = 0;     // of those, blocks that did not match
        uint64_t runs = 0;            // IO runs seen (1 + restarts)
        std::string firstProblem;     // what was wrong with the first wrong block
    };

    // A probe that accepts the gains given (1 unless given).
    explicit LoopbackProbe (std::vector<float> allowedGains = { 1.0f });

    // The client to hand to FakeAudioServer::startIO; it refers to this probe.
    IOClient client();
    // What was heard so far.
    Result result() const;
    // The value played at sample time `t` on `channel` (exact in a float, never 0).
    static float signal (Float64 t, UInt32 channel);

private:
    void start();
    void play (Float64 t, UInt32 frames, UInt32 channels, float* block);
    void hear (Float64 t, UInt32 frames, UInt32 channels, const float* block);

    mutable std::mutex lock;
    std::vector<float> gains;
    Float64 firstOutput = -1;   // first output time of the current run (-1: nothing played yet)
    bool playedThisRun = false;
    Result counts;
};

} // namespace fakehost
