#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rcall {

// A blocking client connection on a Unix-domain stream socket, with deadlines: connect, write
// whole frames, read exactly one frame. Raises rcall::Exception with a readable message.
class SyncSocket
{
public:
    using Clock = std::chrono::steady_clock;

    SyncSocket();
    ~SyncSocket();
    SyncSocket (const SyncSocket&) = delete;
    SyncSocket& operator= (const SyncSocket&) = delete;

    // Connects to the socket at `path` within `timeout`.
    void connect (const std::string& path, std::chrono::milliseconds timeout);
    // True while connected.
    bool isOpen() const;
    // Closes the connection (nothing when closed).
    void close();
    // Writes a whole frame (header included) before `deadline`.
    void writeAll (const std::vector<std::uint8_t>& frame, Clock::time_point deadline);
    // Reads one frame and returns its payload; raises on end of stream, time-out or a frame over the cap.
    std::vector<std::uint8_t> readFrame (Clock::time_point deadline);
    // Gives up the descriptor (for handing the connection to a server); -1 when closed.
    int release();
    // The descriptor, or -1.
    int nativeHandle() const;

private:
    void readExact (std::uint8_t* data, std::size_t size, Clock::time_point deadline);
    void waitFor (short events, Clock::time_point deadline, const char* what);

    struct Impl;
    std::unique_ptr<Impl> impl;
    std::string peerPath;
};

} // namespace rcall
