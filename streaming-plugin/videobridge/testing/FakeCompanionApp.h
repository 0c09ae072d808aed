#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The application's side of the bridge's pipes, inside a test: opens the pair named by the info
// file, collects every NUL-terminated command the bridge writes (with its arrival time) and
// writes whatever bytes the test wants the bridge to read.
class FakeCompanionApp
{
public:
    // One command as received, without its NUL.
    struct Message
    {
        std::string text;
        std::chrono::steady_clock::time_point at;
    };

    FakeCompanionApp() = default;
    // Stops reading and closes the pipes.
    ~FakeCompanionApp();
    FakeCompanionApp (const FakeCompanionApp&) = delete;
    FakeCompanionApp& operator= (const FakeCompanionApp&) = delete;

    // Reads the base name from `infoFile` and opens `<folder>/<base>_in` and `_out`.
    bool attach (const std::string& folder, const std::string& infoFile);
    // The base name read by the last attach.
    const std::string& baseName() const { return base; }
    // Stops reading and closes the pipes.
    void detach();

    // Writes raw bytes to the bridge; false when not everything could be written.
    bool sendRaw (const std::string& bytes);
    // Writes a command followed by NUL.
    bool send (const std::string& json) { return sendRaw (json + std::string (1, '\0')); }
    // Writes {"command":"connection","connected":<connected>}.
    bool sendConnection (bool connected);

    // While paused, nothing is read from the bridge's pipe (so it fills up).
    void pauseReading (bool paused);
    // Commands received so far.
    std::vector<Message> messages() const;
    // Every byte received so far.
    std::string rawBytes() const;
    // Waits until at least `count` commands have arrived.
    bool waitForMessages (std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void readLoop();

    std::string base;
    int fromBridge = -1, toBridge = -1;
    std::thread reader;
    std::atomic<bool> stop { false }, paused { false };
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::string raw, partial;
    std::vector<Message> received;
};
