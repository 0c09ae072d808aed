/*
 * Checks SocketFolderWatch against real Unix sockets bound in temporary folders. A test binds
 * sockets, builds a watch from the starting folder, the socket paths and a callback that works the
 * folder out again, then changes the file system and compares what check() answers with the
 * expected text. An empty text means the service may go on serving; anything else is its reason to
 * end. The watch has to exist before the change, except where a socket is meant to be gone
 * beforehand.
 */
#include "SocketFolderWatch.h"
#include "TolvaneLinkServicePathProvider.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Paths = TolvaneLinkServicePathProvider;

// A socket bound at `path`, open until destroyed: its file cannot be reused while it is bound.
struct BoundSocket
{
    // A failed socket() leaves fd at -1, which bind refuses, so the one expectation below covers
    // both calls. It is an EXPECT because gtest's ASSERT macros return from the function and
    // cannot be used in a constructor.
    explicit BoundSocket (const std::string& path) : fd (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // sun_path is a small fixed array, 108 bytes on Linux: a longer path is cut here, still
        // null-terminated, and the socket would land under another name. Keep the temporary paths
        // short.
        std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", path.c_str());
        EXPECT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0) << path;
    }
    ~BoundSocket() { ::close (fd); }
    BoundSocket (const BoundSocket&) = delete;
    BoundSocket& operator= (const BoundSocket&) = delete;
    const int fd;
};

// A service's view of its folder: two bound sockets and a runtime folder whose presence
// decides the socket folder, as /run/user/<uid> does.
struct Served
{
    explicit Served (bool withRuntimeFolder)
    {
        if (withRuntimeFolder)
        {
            EXPECT_EQ (::mkdir (runtime.c_str(), 0700), 0);
        }
    }
    std::string chosen() const { return Paths::chooseFolder (runtime, uid); }

    // The order of these members matters: the paths are built from dir and the sockets from the
    // paths. Destruction runs backwards, so the sockets close while dir still exists.
    testkit::TempDir dir { "link-watch" };
    const unsigned int uid = static_cast<unsigned int> (::geteuid());
    const std::string runtime = dir.file ("run");
    const std::string request = dir.file ("ITolvaneLinkServer");
    const std::string publisher = dir.file ("TolvaneLinkPublisher");
    const BoundSocket requestSocket { request }, publisherSocket { publisher };
};

TEST (SocketFolderWatch, EndsOnlyWhenItsSocketsOrItsFolderAreNoLongerItsOwn)
{
    const auto fallback = "/tmp/tolvane-link-" + std::to_string (::geteuid()) + "/";
    struct Case
    {
        const char* name;
        bool runtimeAtStart;
        std::function<void (Served&)> change;
        std::function<std::string (Served&)> reason;   // empty: it goes on serving
    };
    const auto none = [] (Served&) { return std::string(); };
    // The 0755 case uses chmod because the umask can clear bits from the mode given to mkdir. In
    // the publisher case the old socket stays bound after its unlink, so the file written at the
    // same path cannot be given its inode number.
    const Case cases[] = {
        { "nothing changes", false, [] (Served&) {}, none },
        { "a runtime folder that others can enter appears", false,
          [] (Served& s) { ASSERT_EQ (::mkdir (s.runtime.c_str(), 0700), 0); ASSERT_EQ (::chmod (s.runtime.c_str(), 0755), 0); }, none },
        { "the request socket is removed", false, [] (Served& s) { ASSERT_EQ (::unlink (s.request.c_str()), 0); },
          [] (Served& s) { return "the socket " + s.request + " is gone"; } },
        { "a newer service took the publisher socket", false,
          [] (Served& s) { ASSERT_EQ (::unlink (s.publisher.c_str()), 0); ASSERT_TRUE (testkit::writeFile (s.publisher, "newer")); },
          [] (Served& s) { return "the socket " + s.publisher + " is no longer the one this service bound"; } },
        { "the runtime folder appears", false, [] (Served& s) { ASSERT_EQ (::mkdir (s.runtime.c_str(), 0700), 0); },
          [&] (Served& s) { return "the socket folder is now " + s.runtime + "/tolvane-link/ (it was " + fallback + ")"; } },
        { "the runtime folder goes", true, [] (Served& s) { ASSERT_EQ (::rmdir (s.runtime.c_str()), 0); },
          [&] (Served& s) { return "the socket folder is now " + fallback + " (it was " + s.runtime + "/tolvane-link/)"; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Served served (c.runtimeAtStart);
        const SocketFolderWatch watch (served.chosen(), { served.request, served.publisher }, [&] { return served.chosen(); });
        EXPECT_EQ (watch.check(), "");
        c.change (served);
        EXPECT_EQ (watch.check(), c.reason (served));
    }
}

TEST (SocketFolderWatch, OnlyTheSocketsItWasGivenAreWatchedAndOneGoneAlreadyCounts)
{
    // A service whose publisher could not be bound watches its folder alone.
    Served served (false);
    const SocketFolderWatch watch (served.chosen(), {}, [&] { return served.chosen(); });
    ASSERT_EQ (::unlink (served.request.c_str()), 0);
    EXPECT_EQ (watch.check(), "");

    // A socket removed between its bind and the start of the watch.
    const SocketFolderWatch late (served.chosen(), { served.request }, [&] { return served.chosen(); });
    EXPECT_EQ (late.check(), "the socket " + served.request + " is gone");
    ASSERT_EQ (::mkdir (served.runtime.c_str(), 0700), 0);
    // The first watch, silent so far, still follows the folder: it reports once the runtime folder
    // appears.
    EXPECT_NE (watch.check(), "");
}

TEST (SocketFolderWatch, OnlyAPathThatNamesNothingMeansASocketIsGone)
{
    // The socket sits in a folder that is then replaced; only ENOENT and ENOTDIR say it is gone,
    // any other failure to look (here ELOOP) is no proof and the service goes on.
    struct Case { const char* name; std::function<void (const std::string&)> replace; bool gone; };
    // With a plain file as "sockets", looking up the path below it fails with ENOTDIR; with a link
    // that points to itself, it fails with ELOOP.
    const Case cases[] = {
        { "a file where its folder was", [] (const std::string& folder) { ASSERT_TRUE (testkit::writeFile (folder, "file")); }, true },
        { "a symbolic link loop where its folder was",
          [] (const std::string& folder) { ASSERT_EQ (::symlink (folder.c_str(), folder.c_str()), 0); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        testkit::TempDir dir { "link-watch" };
        const auto folder = dir.file ("sockets");
        ASSERT_EQ (::mkdir (folder.c_str(), 0700), 0);
        const auto socket = folder + "/ITolvaneLinkServer";
        const BoundSocket bound { socket };
        // The callback answers the starting folder, so a reason can come only from the socket.
        const SocketFolderWatch watch (dir.path(), { socket }, [&] { return dir.path(); });
        EXPECT_EQ (watch.check(), "");
        // The socket stays bound and its file lives on under "moved"; what changes is that its old
        // path no longer leads there.
        ASSERT_EQ (::rename (folder.c_str(), dir.file ("moved").c_str()), 0);
        c.replace (folder);
        EXPECT_EQ (watch.check(), c.gone ? "the socket " + socket + " is gone" : "");
    }
}

} // namespace
