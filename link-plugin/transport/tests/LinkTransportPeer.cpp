// One link instance in a process of its own, driven line by line through standard input, so
// that tests can put senders and receivers in separate processes. Every command answers with
// one line on standard output.
//
//   send <session> <rate> <channels> <block>      attach as a sender      -> "attached" | "failed ..."
//   recv <session> <rate> <block> <outChannels>   attach as a receiver    -> "attached" | "failed ..."
//   ramp <id>                                     signal: the test ramp of sender <id>
//   sine <hz>                                     signal: a 0.5 sine of <hz>
//   index                                         signal: the sample's own index / 2^24 on every channel
//   midi <position> <hex byte>...                 an event for the next written block
//   mute <0|1>                                    mute the sender's host output
//   write <blocks> <samples>                      write blocks as a sender -> "wrote <samples> peak <host peak>"
//   run <ms> <samples>                            write blocks paced at the sender's rate for <ms>
//                                                 -> "ran <blocks> <monotonic start in ns>"
//   read <samples>                                one receiver block      -> "read <0|1> <ch0 first> <ch0 last>"
//   detach                                        -> "detached"
//   update send <session> <rate> <channels> <block>
//   update recv <session> <rate> <block> <outChannels>
//                                                 what a connection update runs: the detach, then the
//                                                 attach, within one bound -> as send / recv (first
//                                                 saying "update began <monotonic ns>" on standard error)
//   hold <session>                                lock the session's mutex and keep it -> "held"
//   unhold                                        unlock and drop the held mutex -> "released"
//   trylock <session>                             try the session's mutex once, through Boost by its
//                                                 name, and let go -> "locked" | "busy" | "failed ..."
//   record                                        -> "record <offset of the own record>" | "record none"
//   stopat <point> [<passes>]                     the next pass (or passes) through <point> stops this
//                                                 process (SIGSTOP), each stop first saying
//                                                 "stopped at <point>" on standard error
//                                                 -> "armed"; points: beforeclaim (a sender
//                                                 attach after its walk), afterjudge (the mutex object
//                                                 judged, not yet used), betweensections (a sender
//                                                 attach between its two sections), afterowner (an
//                                                 append after its owner store)
//   stopbeforeclaim                               stopat beforeclaim
//   quit                                          detach and end
//
// After each command (and the quit's detach) it says on standard error how long that took
// here: "<command> took <ms> ms".
//
// Options: --prefix <object-name prefix>; --still-clock <stamp>: the link clock reads <stamp>
// for the whole run (see linktest::kStillTime).
#include "CSharedMemoryIPC.h"
#include "LinkClock.h"
#include "LinkReceiver.h"
#include "LinkSender.h"
#include "LinkTestHooks.h"

#include <juce_events/juce_events.h>

#include <boost/interprocess/sync/named_recursive_mutex.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <iostream>
#include <sstream>
#include <thread>

using namespace tolvane::link;

namespace {

// Stops this process at a hook, as many times as it was armed for.
template <testhooks::Hook* hook>
struct StopAt
{
    static inline std::atomic<int> passes { 0 };
    static inline const char* point = "";
    static void stop()
    {
        if (--passes <= 0)
            *hook = nullptr;
        std::cerr << "stopped at " << point << std::endl;
        ::raise (SIGSTOP);
    }
    static void arm (const char* name, int count)
    {
        point = name;
        passes = count;
        *hook = &stop;
    }
};

bool armStop (const std::string& point, int passes = 1)
{
    if (passes < 1)
        return false;
    if (point == "beforeclaim")
        StopAt<&testhooks::beforeClaim>::arm ("beforeclaim", passes);
    else if (point == "afterjudge")
        StopAt<&testhooks::afterMutexJudged>::arm ("afterjudge", passes);
    else if (point == "betweensections")
        StopAt<&testhooks::betweenSections>::arm ("betweensections", passes);
    else if (point == "afterowner")
        StopAt<&testhooks::afterOwnerStore>::arm ("afterowner", passes);
    else
        return false;
    return true;
}

float rampValue (int senderId, int channel, std::uint64_t sampleIndex)
{
    const auto k = static_cast<std::uint32_t> (sampleIndex % 1024) + 1024u * static_cast<std::uint32_t> (channel)
                 + 65536u * static_cast<std::uint32_t> (senderId);
    return static_cast<float> (k) / 1048576.0f;
}

class Peer
{
public:
    void run()
    {
        std::string line;
        while (std::getline (std::cin, line))
        {
            std::istringstream in (line);
            std::string command;
            in >> command;
            if (command == "quit")
                break;
            const auto start = std::chrono::steady_clock::now();
            const auto answer = execute (command, in);
            logTime (command, start);
            std::cout << answer << std::endl;
        }
        const auto start = std::chrono::steady_clock::now();
        ipc.Disconnect();
        logTime ("quit", start);
    }

private:
    // How long a command took here, from its start to its answer: a figure that no pipe, no
    // process start or exit and no wait of the test's own adds to.
    static void logTime (const std::string& command, std::chrono::steady_clock::time_point start)
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
        std::cerr << command << " took " << ms << " ms" << std::endl;
    }

    std::string execute (const std::string& command, std::istringstream& in)
    {
        if (command == "send")
            return attachSender (in);
        if (command == "recv")
            return attachReceiver (in);
        if (command == "update")
        {
            // As a connection update runs it: the detach, then the attach, within one budget.
            std::string role;
            in >> role;
            const auto began = std::chrono::steady_clock::now().time_since_epoch();
            std::cerr << "update began " << std::chrono::duration_cast<std::chrono::nanoseconds> (began).count() << std::endl;
            CSharedMemoryIPC::Budget budget;
            ipc.Disconnect (budget);
            receiver.reset();
            if (role == "send")
                return attachSender (in, &budget);
            if (role == "recv")
                return attachReceiver (in, &budget);
            return "unknown role " + role;
        }
        if (command == "ramp")
        {
            in >> signalId;
            sineHz = 0.0;
            return "ok";
        }
        if (command == "index")
        {
            indexSignal = true;
            return "ok";
        }
        if (command == "sine")
        {
            in >> sineHz;
            return "ok";
        }
        if (command == "midi")
        {
            int position = 0;
            in >> position;
            std::vector<juce::uint8> bytes;
            std::string hex;
            while (in >> hex)
                bytes.push_back (static_cast<juce::uint8> (std::stoi (hex, nullptr, 16)));
            if (! bytes.empty())
                pendingMidi.addEvent (bytes.data(), static_cast<int> (bytes.size()), position);
            return "ok";
        }
        if (command == "mute")
        {
            in >> mute;
            return "ok";
        }
        if (command == "write")
        {
            int blocks = 0, samples = 0;
            in >> blocks >> samples;
            float peak = 0.0f;
            for (int b = 0; b < blocks; ++b)
                peak = writeBlock (samples);
            return "wrote " + std::to_string (sampleCounter) + " peak " + std::to_string (peak);
        }
        if (command == "run")
        {
            int ms = 0, samples = 0;
            in >> ms >> samples;
            const auto start = std::chrono::steady_clock::now();
            const auto period = std::chrono::duration<double> (samples / rate);
            int blocks = 0;
            while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds (ms))
            {
                writeBlock (samples);
                ++blocks;
                std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (period * blocks));
            }
            const auto startNs = std::chrono::duration_cast<std::chrono::nanoseconds> (start.time_since_epoch()).count();
            return "ran " + std::to_string (blocks) + " " + std::to_string (startNs);
        }
        if (command == "read")
        {
            int samples = 0;
            in >> samples;
            juce::AudioBuffer<float> buffer (numChannels, samples);
            buffer.clear();
            juce::MidiBuffer midi;
            const bool replaced = receiver.processBlock (buffer, midi);
            return "read " + std::to_string (replaced ? 1 : 0) + " " + std::to_string (buffer.getSample (0, 0)) + " "
                 + std::to_string (buffer.getSample (0, samples - 1));
        }
        if (command == "detach")
        {
            ipc.Disconnect();
            receiver.reset();
            return "detached";
        }
        if (command == "record")
        {
            const auto* own = ipc.ownSender();
            return own != nullptr ? "record " + std::to_string (own->recordOffset) : std::string ("record none");
        }
        if (command == "stopbeforeclaim")
        {
            armStop ("beforeclaim");
            return "armed";
        }
        if (command == "stopat")
        {
            std::string point;
            int passes = 1;
            in >> point;
            if (! (in >> passes))
                passes = 1;
            return armStop (point, passes) ? "armed" : "unknown point " + point;
        }
        if (command == "unhold")
        {
            if (held != nullptr)
                held->unlock();
            held.reset();
            return "released";
        }
        if (command == "trylock")
        {
            std::string session;
            in >> session;
            try
            {
                boost::interprocess::named_recursive_mutex m (boost::interprocess::open_only,
                                                              CSharedMemoryIPC::mutexNameFor (session).c_str());
                if (! m.try_lock())
                    return "busy";
                m.unlock();
                return "locked";
            }
            catch (const std::exception& e)
            {
                return std::string ("failed ") + e.what();
            }
        }
        if (command == "hold")
        {
            std::string session;
            in >> session;
            boost::interprocess::permissions perms;
            perms.set_permissions (0600);
            held = std::make_unique<boost::interprocess::named_recursive_mutex> (
                boost::interprocess::open_or_create, CSharedMemoryIPC::mutexNameFor (session).c_str(), perms);
            held->lock();
            return "held";
        }
        return "unknown " + command;
    }

    std::string attachSender (std::istringstream& in, CSharedMemoryIPC::Budget* budget = nullptr)
    {
        std::string session;
        std::uint32_t block = 0, channels = 0;
        in >> session >> rate >> channels >> block;
        const auto hz = static_cast<std::uint32_t> (rate);
        if (! (budget != nullptr ? ipc.AttachSender (session, block, channels, hz, *budget) : ipc.AttachSender (session, block, channels, hz)))
            return "failed " + ipc.lastError();
        numChannels = static_cast<int> (channels);
        return "attached";
    }

    std::string attachReceiver (std::istringstream& in, CSharedMemoryIPC::Budget* budget = nullptr)
    {
        std::string session;
        std::uint32_t block = 0;
        in >> session >> rate >> block >> numChannels;
        if (! (budget != nullptr ? ipc.AttachReceiver (session, block, *budget) : ipc.AttachReceiver (session, block)))
            return "failed " + ipc.lastError();
        receiver.prepare (rate, static_cast<int> (block), numChannels);
        return "attached";
    }

    float writeBlock (int samples)
    {
        juce::AudioBuffer<float> buffer (std::max (1, numChannels), samples);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < samples; ++i)
            {
                const auto n = sampleCounter + static_cast<std::uint64_t> (i);
                buffer.setSample (c, i, indexSignal ? static_cast<float> (n) / 16777216.0f : sineHz > 0.0 ? 0.5f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * sineHz * double (n) / rate))
                                                     : rampValue (signalId, c, n));
            }
        juce::MidiBuffer midi;
        midi.swapWith (pendingMidi);
        sender.processBlock (buffer, midi, mute != 0);
        sampleCounter += static_cast<std::uint64_t> (samples);
        return buffer.getMagnitude (0, samples);
    }

    CSharedMemoryIPC ipc;
    LinkSender sender { ipc };
    LinkReceiver receiver { ipc };
    double rate = 48000.0;
    int numChannels = 2;
    int signalId = 0;
    double sineHz = 0.0;
    bool indexSignal = false;
    int mute = 0;
    std::uint64_t sampleCounter = 0;
    juce::MidiBuffer pendingMidi;
    std::unique_ptr<boost::interprocess::named_recursive_mutex> held;
};

} // namespace

namespace {
std::atomic<std::uint32_t> g_stillTime { 0 };
std::uint32_t stillClock() { return g_stillTime.load(); }
} // namespace

int main (int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
    {
        const std::string option (argv[i]);
        if (option == "--prefix")
            CSharedMemoryIPC::setNamePrefix (argv[i + 1]);
        if (option == "--still-clock")
        {
            g_stillTime = static_cast<std::uint32_t> (std::stoul (argv[i + 1]));
            LinkClock::setSourceForTesting (&stillClock);
        }
    }

    juce::ScopedJuceInitialiser_GUI juce;   // the beat timer runs on this (main) thread
    std::atomic<bool> done { false };
    std::thread worker ([&] {
        {
            Peer peer;
            peer.run();
        }
        done = true;
    });
    auto* mm = juce::MessageManager::getInstance();
    while (! done)
        mm->runDispatchLoopUntil (5);
    worker.join();
    return 0;
}
