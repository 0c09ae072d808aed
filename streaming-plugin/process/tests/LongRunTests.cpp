#include "EngineTestSupport.h"

#include <gtest/gtest.h>

TEST (ReceivePathLongRun, TenMinutesAt44100Into48000WithoutDriftOrUnderrun)
{
    RunDriftSimulation (600);
}
