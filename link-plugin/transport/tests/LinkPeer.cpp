/*
 * Runs a helper process and talks to it over two channels. Commands go to its standard input and
 * answers come back in order on standard output, where `consumed` marks how far they have been
 * handed out. Timings come from its standard error, and its state, threads and mappings from
 * /proc, so those queries need no answer from the helper and work while it is stopped.
 */
#include "LinkPeer.h"

#include <testkit/TempDir.h>
#include <testkit/Wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

namespace linktest {

LinkPeer::LinkPeer (const std::string& prefix, PeerClock clock)
{
    std::vector<std::string> args { testkit::programPath ("link_transport_peer"), "--prefix", prefix };
    if (clock == PeerClock::Still)
        args.insert (args.end(), { "--still-clock", std::to_string (kStillTime) });
    // EXPECT, not ASSERT: a constructor cannot use the fatal form, so a failed start is recorded
    // and the test runs on.
    EXPECT_TRUE (process.start (args));
}

LinkPeer::~LinkPeer()
{
    if (process.isRunning())
    {
        process.kill (SIGCONT);   // a peer stopped by a test still quits
        process.writeInput ("quit\n");
        process.waitForExit (std::chrono::seconds (5));
    }
}

void LinkPeer::send (const std::string& command)
{
    process.writeInput (command + "\n");
}

std::string LinkPeer::answer (std::chrono::milliseconds bound)
{
    std::string line;
    // An unfinished line leaves `consumed` alone, and the next poll looks at it again. Answers are
    // matched to commands by order alone: one that arrives after `bound` goes to the next caller.
    testkit::waitUntil ([&] {
        const auto out = process.readOutput();
        const auto end = out.find ('\n', consumed);
        if (end == std::string::npos)
            return false;
        line = out.substr (consumed, end - consumed);
        consumed = end + 1;
        return true;
    }, bound, std::chrono::milliseconds (1));
    return line;
}

std::string LinkPeer::call (const std::string& command, std::chrono::milliseconds bound)
{
    send (command);
    return answer (bound);
}

std::chrono::milliseconds LinkPeer::took (const std::string& command)
{
    const auto text = log();
    const auto key = command + " took ";
    std::size_t at = std::string::npos;
    // Only a match at a line start counts, or "hold took " would also be found inside "unhold took
    // ". The last match wins.
    for (auto from = text.find (key); from != std::string::npos; from = text.find (key, from + 1))
        if (from == 0 || text[from - 1] == '\n')
            at = from;
    if (at == std::string::npos)
        return std::chrono::milliseconds (-1);
    return std::chrono::milliseconds (std::stoll (text.substr (at + key.size())));
}

char LinkPeer::state()
{
    // Read without reaping: a killed helper shows as a zombie until its parent waits for it.
    if (process.pid() <= 0)
        return 0;
    const auto stat = testkit::readFile ("/proc/" + std::to_string (process.pid()) + "/stat");
    // The process name stands in parentheses and may itself hold ')', so the last one is the
    // anchor: in "7 (a) b) S 1" the letter two places on is S.
    const auto close = stat.rfind (')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

int LinkPeer::threads()
{
    if (process.pid() <= 0)
        return -1;
    const auto status = testkit::readFile ("/proc/" + std::to_string (process.pid()) + "/status");
    const auto at = status.find ("\nThreads:");
    return at == std::string::npos ? -1 : std::atoi (status.c_str() + at + 9);
}

std::set<unsigned long> LinkPeer::mappedObjects (const std::string& fullName)
{
    std::set<unsigned long> inodes;
    std::istringstream maps (testkit::readFile ("/proc/" + std::to_string (process.pid()) + "/maps"));
    std::string line;
    const auto path = "/dev/shm/" + fullName;
    while (std::getline (maps, line))
    {
        std::istringstream fields (line);
        std::string range, perms, offset, device, file;
        unsigned long inode = 0;
        // Reading by blanks drops the " (deleted)" that follows a removed name, so its path still
        // matches.
        fields >> range >> perms >> offset >> device >> inode >> file;
        if (file == path)
            inodes.insert (inode);
    }
    return inodes;
}

} // namespace linktest
