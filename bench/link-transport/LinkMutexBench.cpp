// How long a detach takes when another process holds the session's named mutex, beside a
// detach with the mutex free in the same run: the holder stopped (SIGSTOP, alive) and dead
// (SIGKILL, the mutex is never released). Attach and detach wait at most
// CSharedMemoryIPC::kMutexWaitMs for it.
#include "CSharedMemoryIPC.h"

#include <benchmark/benchmark.h>

#include <boost/interprocess/sync/named_recursive_mutex.hpp>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvane::link;

namespace {

enum Holder { kFree = 0, kStopped = 1, kDead = 2 };

// A child process that locks the session's mutex and keeps it; returns once it holds it.
pid_t holdInChild (const std::string& session)
{
    int ready[2];
    if (::pipe (ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0)
    {
        try
        {
            boost::interprocess::named_recursive_mutex mutex (boost::interprocess::open_only, CSharedMemoryIPC::mutexNameFor (session).c_str());
            mutex.lock();
            const char c = 1;
            if (::write (ready[1], &c, 1) != 1)
                ::_exit (1);
            for (;;)
                ::pause();
        }
        catch (...)
        {
            ::_exit (1);
        }
    }
    ::close (ready[1]);
    char c = 0;
    const bool held = child > 0 && ::read (ready[0], &c, 1) == 1;
    ::close (ready[0]);
    return held ? child : -1;
}

void BM_DetachWithTheMutex (benchmark::State& state)
{
    const auto holder = static_cast<Holder> (state.range (0));
    CSharedMemoryIPC::setNamePrefix ("mutexbench" + std::to_string (::getpid()) + "_");
    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto session = "Held" + std::to_string (round++);
        CSharedMemoryIPC ipc;
        if (! ipc.AttachReceiver (session, 512))
        {
            state.SkipWithError ("attach failed");
            break;
        }
        pid_t child = -1;
        if (holder != kFree)
        {
            child = holdInChild (session);
            if (child < 0)
            {
                state.SkipWithError ("no holder");
                break;
            }
            ::kill (child, holder == kStopped ? SIGSTOP : SIGKILL);
            if (holder == kDead)
                ::waitpid (child, nullptr, 0);
        }
        state.ResumeTiming();

        ipc.Disconnect();

        state.PauseTiming();
        if (holder == kStopped)
        {
            ::kill (child, SIGKILL);
            ::waitpid (child, nullptr, 0);
        }
        boost::interprocess::named_recursive_mutex::remove (CSharedMemoryIPC::mutexNameFor (session).c_str());
        boost::interprocess::shared_memory_object::remove (CSharedMemoryIPC::segmentNameFor (session).c_str());
        state.ResumeTiming();
    }
    CSharedMemoryIPC::setNamePrefix ("");
    state.SetLabel (holder == kFree ? "free (baseline)" : holder == kStopped ? "holder stopped" : "holder dead");
}

} // namespace

BENCHMARK (BM_DetachWithTheMutex)->Arg (kFree)->Arg (kStopped)->Arg (kDead)->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
