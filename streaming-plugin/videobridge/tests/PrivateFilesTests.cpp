/*
 * Checks that FIFOs and small files come out with mode 0600 and that a name already in use is
 * never opened or followed. Each test makes its own temporary folder, calls createPrivateFifo or
 * writePrivateFile inside it, and judges the result from the file system as well as from the
 * returned value. The two helpers look at directory entries themselves, which is how a replaced
 * symlink is told from a followed one.
 */
#include "PrivateFiles.h"

#include <testkit/TempDir.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <functional>
#include <vector>

namespace {

// lstat describes a symlink itself, not its target, and the symlink tests rely on that. When it
// fails the test is marked failed and the zeroed info gives mode 0.
mode_t modeOf (const std::string& path)
{
    struct stat info {};
    EXPECT_EQ (::lstat (path.c_str(), &info), 0) << path;
    return info.st_mode;
}

// Skips only . and .., so a leftover temporary with a dot name is counted too. A folder that
// cannot be opened counts as 0.
int entriesIn (const std::string& folder)
{
    int count = 0;
    if (DIR* dir = ::opendir (folder.c_str()))
    {
        while (const dirent* entry = ::readdir (dir))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                ++count;
        }
        ::closedir (dir);
    }
    return count;
}

} // namespace

TEST (PrivateFifo, NewFifoIsThisUsersOnly)
{
    testkit::TempDir dir ("privfifo");
    const auto path = dir.file ("p_in");
    ::umask (0);   // even with a permissive mask the FIFO stays private
    EXPECT_EQ (privatefiles::createPrivateFifo (path), privatefiles::FifoResult::created);
    ::umask (022);
    EXPECT_TRUE (S_ISFIFO (modeOf (path)));
    EXPECT_EQ (modeOf (path) & 0777, 0600u);
}

TEST (PrivateFifo, ExistingNamesAreNeverReused)
{
    testkit::TempDir dir ("privfifo");
    const auto victim = dir.file ("victim");
    ASSERT_TRUE (testkit::writeFile (victim, "keep"));
    const auto otherFifo = dir.file ("other_fifo");
    ASSERT_EQ (::mkfifo (otherFifo.c_str(), 0600), 0);

    struct Planted { const char* what; std::function<void (const std::string&)> plant; };
    // An ASSERT inside these lambdas leaves only the lambda, not the test. The shared FIFO needs
    // chmod because the umask would trim the mode given to mkfifo. The private FIFO has the right
    // type and mode and must still be refused.
    const std::vector<Planted> cases {
        { "regular file", [] (const std::string& p) { testkit::writeFile (p, "x"); } },
        { "symlink to a file", [&] (const std::string& p) { ASSERT_EQ (::symlink (victim.c_str(), p.c_str()), 0); } },
        { "symlink to a FIFO", [&] (const std::string& p) { ASSERT_EQ (::symlink (otherFifo.c_str(), p.c_str()), 0); } },
        { "dangling symlink", [&] (const std::string& p) { ASSERT_EQ (::symlink (dir.file ("nowhere").c_str(), p.c_str()), 0); } },
        { "shared FIFO", [] (const std::string& p) { ASSERT_EQ (::mkfifo (p.c_str(), 0600), 0); ::chmod (p.c_str(), 0666); } },
        { "private FIFO", [] (const std::string& p) { ASSERT_EQ (::mkfifo (p.c_str(), 0600), 0); } },
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const auto path = dir.file ("planted" + std::to_string (i));
        cases[i].plant (path);
        const auto before = modeOf (path);
        EXPECT_EQ (privatefiles::createPrivateFifo (path), privatefiles::FifoResult::taken) << cases[i].what;
        // A refusal must also leave the planted entry's type and permissions as they were.
        EXPECT_EQ (modeOf (path), before) << cases[i].what;
    }
    EXPECT_EQ (testkit::readFile (victim), "keep");
    // Creating through the dangling link would have made its target appear.
    EXPECT_FALSE (::access (dir.file ("nowhere").c_str(), F_OK) == 0);
}

TEST (PrivateFifo, MissingFolderFails)
{
    testkit::TempDir dir ("privfifo");
    EXPECT_EQ (privatefiles::createPrivateFifo (dir.file ("no/such/p_in")), privatefiles::FifoResult::failed);
}

TEST (PrivateFile, WritesExactContentPrivatelyAndLeavesNoTemporary)
{
    testkit::TempDir dir ("privfile");
    const auto path = dir.file ("tkinfo");
    // The old text has 24 characters and the new one 18, so overwriting without truncation would
    // leave a visible tail.
    ASSERT_TRUE (testkit::writeFile (path, "an older and longer name"));
    ::chmod (path.c_str(), 0644);

    ASSERT_TRUE (privatefiles::writePrivateFile (path, "tk_connectionid_42"));
    EXPECT_EQ (testkit::readFile (path), "tk_connectionid_42");
    EXPECT_EQ (modeOf (path) & 0777, 0600u);
    // One entry means that only tkinfo itself is left.
    EXPECT_EQ (entriesIn (dir.path()), 1);
}

TEST (PrivateFile, ReplacesAPlantedSymlinkWithoutFollowingIt)
{
    testkit::TempDir dir ("privfile");
    const auto victim = dir.file ("victim");
    const auto path = dir.file ("tkinfo");
    ASSERT_TRUE (testkit::writeFile (victim, "precious"));
    ASSERT_EQ (::symlink (victim.c_str(), path.c_str()), 0);

    ASSERT_TRUE (privatefiles::writePrivateFile (path, "tk_connectionid_7"));
    // A regular file here shows that the link was replaced, not written through.
    EXPECT_TRUE (S_ISREG (modeOf (path)));
    EXPECT_EQ (testkit::readFile (path), "tk_connectionid_7");
    EXPECT_EQ (testkit::readFile (victim), "precious");
}

TEST (PrivateFile, UnwritableFolderFailsCleanly)
{
    testkit::TempDir dir ("privfile");
    EXPECT_FALSE (privatefiles::writePrivateFile (dir.file ("missing/tkinfo"), "x"));
    EXPECT_EQ (entriesIn (dir.path()), 0);
}
