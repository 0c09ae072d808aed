/*
 * Checks how the socket folder is picked, vetted and turned into socket addresses, using real
 * folders, links and modes inside a temporary directory. The cases run from helpers that take
 * everything as arguments (cutting a path at a marker, choosing a folder for a user, joining a
 * name) to getters that create a folder or refuse it. Those getters read one override shared by
 * the whole process, so the tests that need a particular folder set it through a scoped guard.
 */
#include "TolvaneLinkInterface.h"
#include "TolvaneLinkServicePathProvider.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Paths = TolvaneLinkServicePathProvider;

// Holds the shared folder override for one scope. The destructor sets the same fixed value
// whatever was set before, so when an inner guard ends, the folder of an outer guard is no longer
// in force either.
struct OverrideGuard
{
    explicit OverrideGuard (const std::string& folder) { Paths::setFolderOverride (folder); }
    ~OverrideGuard() { Paths::setFolderOverride (""); }
};

TEST (ExtractPath, Table)
{
    struct Case { std::string path, marker, expected; };
    // The cut falls just behind the first marker: of "/var/folders/ab/cd/T/x/T/y" the first 21
    // characters remain and the second "/T/" plays no part. "/T" lacks the closing slash, so it
    // does not match and comes back unchanged.
    const Case cases[] = {
        { "/var/folders/ab/cd/T/", "/T/", "/var/folders/ab/cd/T/" },
        { "/var/folders/ab/cd/T/x/T/y", "/T/", "/var/folders/ab/cd/T/" },
        { "/tmp/tolvane-link-1000/", "/T/", "/tmp/tolvane-link-1000/" },
        { "/T", "/T/", "/T" },
        { "", "/T/", "" },
        { "/a/T/", "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Paths::extractPath (c.path, c.marker), c.expected) << c.path << " | " << c.marker;
}

TEST (SocketPaths, RuntimeFolderIsChosenOnlyWhenItIsTheUsersAndPrivate)
{
    testkit::TempDir dir ("link-paths");
    // The effective user owns whatever mkdir creates below, so this is the id for which the good
    // folder must be accepted.
    const auto uid = static_cast<unsigned int> (::geteuid());
    const auto fallback = "/tmp/tolvane-link-" + std::to_string (uid) + "/";
    // mkdir filters its mode through the umask, so chmod sets the exact bits afterwards. The
    // checks are EXPECT because ASSERT cannot be used in a lambda that returns a value.
    const auto make = [&] (const std::string& name, mode_t mode) {
        const auto path = dir.file (name);
        EXPECT_EQ (::mkdir (path.c_str(), 0700), 0);
        EXPECT_EQ (::chmod (path.c_str(), mode), 0);
        return path;
    };
    const auto good = make ("good", 0700);
    const auto open = make ("open", 0755);
    const auto groupOnly = make ("group", 0710);
    // The target is the folder that passes on its own, so only the link itself can cause the
    // fallback.
    const auto link = dir.file ("link");
    ASSERT_EQ (::symlink (good.c_str(), link.c_str()), 0);
    const auto plainFile = dir.file ("file");
    ASSERT_TRUE (testkit::writeFile (plainFile, "x"));

    struct Case { std::string runtime; unsigned int uid; std::string expected; };
    // A rejected runtime folder leads to the /tmp name of the user asked for, not of the caller:
    // with uid 1000, asking for 1001 gives /tmp/tolvane-link-1001/. Mode 0710 shows that a single
    // group bit is enough to reject.
    const Case cases[] = {
        { good, uid, good + "/tolvane-link/" },
        { good + "/", uid, good + "/tolvane-link/" },
        { good, uid + 1, "/tmp/tolvane-link-" + std::to_string (uid + 1) + "/" },   // another user's
        { open, uid, fallback },
        { groupOnly, uid, fallback },
        { link, uid, fallback },
        { plainFile, uid, fallback },
        { dir.file ("missing"), uid, fallback },
        { "", uid, fallback },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Paths::chooseFolder (c.runtime, c.uid), c.expected) << c.runtime << " uid " << c.uid;
    // Holds whether or not this machine has a /run/user folder, since both sides then make the
    // same choice.
    EXPECT_EQ (Paths::defaultFolderFor (uid), Paths::chooseFolder ("/run/user/" + std::to_string (uid), uid));
}

TEST (SocketPaths, NamesFollowTheFolderDirectly)
{
    testkit::TempDir dir ("link-paths");
    OverrideGuard guard (dir.path());
    EXPECT_EQ (Paths::getTempDirPath(), dir.path() + "/");
    EXPECT_EQ (Paths::getTolvaneLinkServerName(), dir.path() + "/ITolvaneLinkServer");
    EXPECT_EQ (Paths::getTolvaneLinkPublisherName(), dir.path() + "/TolvaneLinkPublisher");
    EXPECT_EQ (Paths::getTolvaneLinkSubscriberName(), dir.path() + "/TolvaneLinkSubscriber");
}

TEST (SocketPaths, MissingFolderIsCreatedPrivate)
{
    testkit::TempDir dir ("link-paths");
    const auto folder = dir.file ("sockets");
    OverrideGuard guard (folder);
    EXPECT_EQ (Paths::getChosenFolder(), folder + "/");
    // Must come before the server name is asked for, because that call creates the folder.
    EXPECT_NE (::access (folder.c_str(), F_OK), 0) << "naming the folder does not create it";
    EXPECT_EQ (Paths::getTolvaneLinkServerName(), folder + "/ITolvaneLinkServer");
    struct stat info {};
    ASSERT_EQ (::stat (folder.c_str(), &info), 0);
    // st_mode also carries the file type; the mask leaves the permission bits alone.
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

TEST (SocketPaths, UnsafeFoldersAreRefusedAndNoPathIsGiven)
{
    testkit::TempDir dir ("link-paths");
    const auto target = dir.file ("real");
    ASSERT_EQ (::mkdir (target.c_str(), 0700), 0);
    const auto link = dir.file ("link");
    ASSERT_EQ (::symlink (target.c_str(), link.c_str()), 0);
    const auto groupWritable = dir.file ("group");
    ASSERT_EQ (::mkdir (groupWritable.c_str(), 0700), 0);
    ASSERT_EQ (::chmod (groupWritable.c_str(), 0770), 0);
    const auto otherWritable = dir.file ("other");
    ASSERT_EQ (::mkdir (otherWritable.c_str(), 0700), 0);
    ASSERT_EQ (::chmod (otherWritable.c_str(), 0703), 0);
    const auto readable = dir.file ("readable");
    ASSERT_EQ (::mkdir (readable.c_str(), 0700), 0);
    ASSERT_EQ (::chmod (readable.c_str(), 0755), 0);
    const auto foreign = dir.file ("foreign");
    ASSERT_EQ (::mkdir (foreign.c_str(), 0700), 0);
    // Giving a folder to another user needs privilege, so a run as an ordinary user leaves this
    // case out.
    const bool canChown = ::chown (foreign.c_str(), 65534, 65534) == 0;
    const auto plainFile = dir.file ("file");
    ASSERT_TRUE (testkit::writeFile (plainFile, "x"));

    struct Case { std::string folder; const char* reason; };
    // The reasons are matched as substrings, so each entry needs only the part that tells its
    // refusal from the others.
    std::vector<Case> cases { { link, "symbolic link" }, { groupWritable, "mode is 0770, not 0700" },
                              { otherWritable, "mode is 0703" }, { readable, "mode is 0755" }, { plainFile, "not a folder" } };
    if (canChown)
        cases.push_back ({ foreign, "another user" });
    for (const auto& c : cases)
    {
        EXPECT_NE (Paths::checkPrivateFolder (c.folder).find (c.reason), std::string::npos) << c.folder;
        // The check above takes the folder as an argument; the getters below see it only through
        // the override, which ends with each round.
        OverrideGuard guard (c.folder);
        EXPECT_EQ (Paths::getTempDirPath(), "") << c.folder;
        EXPECT_EQ (Paths::getTolvaneLinkServerName(), "") << c.folder;
        EXPECT_EQ (Paths::getTolvaneLinkPublisherName(), "") << c.folder;
        EXPECT_NE (Paths::getSocketFolderProblem().find (c.reason), std::string::npos) << c.folder;
    }
    // Named directly, the folder behind the link passes, so the refusal above was for the link and
    // not for its target.
    EXPECT_EQ (Paths::checkPrivateFolder (target), "");
}

TEST (SocketPaths, ARefusedFolderIsReportedOnceAndAUsableOneHasNoProblem)
{
    testkit::TempDir dir ("link-paths");
    const auto open = dir.file ("open");
    ASSERT_EQ (::mkdir (open.c_str(), 0700), 0);
    ASSERT_EQ (::chmod (open.c_str(), 0755), 0);
    {
        OverrideGuard guard (open);
        ::testing::internal::CaptureStderr();
        // Three rounds of two getters make six refusals, yet one line is expected. The capture has
        // to start before the first of them, or the report would be missed.
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (Paths::getTolvaneLinkServerName(), "");
            EXPECT_EQ (Paths::getTolvaneLinkSubscriberName(), "");
        }
        const auto errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ (errors, "TolvaneLinkServicePathProvider: the socket folder " + open + "/ cannot be used: its mode is 0755, not 0700\n");
    }
    OverrideGuard guard (dir.path());
    EXPECT_EQ (Paths::getSocketFolderProblem(), "");
    // Makes a folder path of 101 characters: with a slash and the 18 characters of
    // ITolvaneLinkServer an address would need 120. The temporary path must be shorter than 100
    // characters, as the unsigned subtraction would otherwise wrap.
    const std::string deep = dir.path() + "/" + std::string (100 - dir.path().size(), 'd');
    ASSERT_EQ (::mkdir (deep.c_str(), 0700), 0);
    // Replaces the override of the guard above, which is still alive; both end together and
    // nothing reads the folder afterwards.
    OverrideGuard tooLong (deep);
    EXPECT_NE (Paths::getSocketFolderProblem().find ("longer than 107 bytes"), std::string::npos) << Paths::getSocketFolderProblem();
}

// On Linux sun_path has 108 bytes including the terminating null, which leaves 107 for the path.
TEST (SocketPaths, AddressLengthIsChecked)
{
    const std::string folder = "/tmp/" + std::string (100, 'd') + "/";   // 106 characters
    EXPECT_EQ (Paths::socketPath (folder, "a"), folder + "a");             // 107: fits
    EXPECT_EQ (Paths::socketPath (folder, "ab"), "");                      // 108: does not
    EXPECT_EQ (Paths::socketPath (folder, TolvaneLinkServer_Name), "");
    // A refused folder reaches this point as an empty string. The bare name would be an address
    // relative to the working directory, so the result must be empty too.
    EXPECT_EQ (Paths::socketPath ("", "a"), "");
}

} // namespace
