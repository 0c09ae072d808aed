/*
 * Plays the application's end of the FIFO pair: a reader thread polls the bridge's output, cuts
 * the bytes at each NUL and stores every command with its arrival time, while sends write to the
 * other FIFO on the caller's thread. The mutex guards what the reader collects, and the condition
 * variable wakes a waiting test. A send needs a successful attach first.
 */
#include "FakeCompanionApp.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <unistd.h>

FakeCompanionApp::~FakeCompanionApp()
{
    detach();
}

bool FakeCompanionApp::attach (const std::string& folder, const std::string& infoFile)
{
    detach();
    std::ifstream in (infoFile, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    base = content.str();
    if (base.empty())
        return false;

    const std::string path = folder + (folder.back() == '/' ? "" : "/") + base;
    // Read-write keeps the reading end from seeing end-of-file before the bridge opens it.
    fromBridge = ::open ((path + "_out").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // A non-blocking, write-only open of a FIFO fails while nobody has it open for reading, so
    // attach succeeds only once the bridge holds its reading end.
    toBridge = ::open ((path + "_in").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fromBridge < 0 || toBridge < 0)
    {
        detach();
        return false;
    }
    stop = false;
    reader = std::thread ([this] { readLoop(); });
    return true;
}

void FakeCompanionApp::detach()
{
    // The reader sees the flag after at most one short poll or sleep. It must be joined before the
    // descriptors are closed, since it still polls and reads `fromBridge`.
    stop = true;
    if (reader.joinable())
        reader.join();
    if (fromBridge >= 0)
        ::close (fromBridge);
    if (toBridge >= 0)
        ::close (toBridge);
    fromBridge = toBridge = -1;
}

bool FakeCompanionApp::sendRaw (const std::string& bytes)
{
    std::size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (done < bytes.size() && std::chrono::steady_clock::now() < deadline)
    {
        const auto n = ::write (toBridge, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += (std::size_t) n;
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        else
        {
            // The FIFO is full: wait up to 10 ms for room, then go on from `done` until the 10 s
            // deadline.
            pollfd pfd { toBridge, POLLOUT, 0 };
            ::poll (&pfd, 1, 10);
        }
    }
    return done == bytes.size();
}

bool FakeCompanionApp::sendConnection (bool connected)
{
    return send (std::string ("{\"command\":\"connection\",\"connected\":") + (connected ? "true" : "false") + "}");
}

void FakeCompanionApp::pauseReading (bool shouldPause)
{
    paused = shouldPause;
}

std::vector<FakeCompanionApp::Message> FakeCompanionApp::messages() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return received;
}

std::string FakeCompanionApp::rawBytes() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return raw;
}

// Counts all commands since construction, because detach keeps those already received.
bool FakeCompanionApp::waitForMessages (std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock (mutex);
    return changed.wait_for (lock, timeout, [&] { return received.size() >= count; });
}

void FakeCompanionApp::readLoop()
{
    char buffer[4096];
    while (! stop)
    {
        if (paused)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            continue;
        }
        pollfd pfd { fromBridge, POLLIN, 0 };
        if (::poll (&pfd, 1, 10) <= 0)
            continue;
        const auto n = ::read (fromBridge, buffer, sizeof (buffer));
        if (n <= 0)
            continue;

        const auto now = std::chrono::steady_clock::now();
        const std::lock_guard<std::mutex> lock (mutex);
        raw.append (buffer, (std::size_t) n);
        for (ssize_t i = 0; i < n; ++i)
        {
            if (buffer[i] == '\0')
            {
                // `partial` outlives a read, so a command split over two reads is still stored
                // whole, and one read may complete several.
                received.push_back ({ partial, now });
                partial.clear();
            }
            else
                partial.push_back (buffer[i]);
        }
        changed.notify_all();
    }
}
