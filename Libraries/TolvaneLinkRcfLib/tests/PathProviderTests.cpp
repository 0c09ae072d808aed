#include "TolvaneLinkInterface.h"
#include "TolvaneLinkServicePathProvider.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Paths = TolvaneLinkServicePathProvider;

struct OverrideGuard
{
    explicit OverrideGuard (const std::string& folder) { Paths::setFolderOverride (folder); }
    ~OverrideGuard() { Paths::setFolderOverride (""); }
};

TEST (ExtractPath, Table)
{
    struct Case { std::string path, marker, expected; };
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

TEST (SocketPaths, DefaultFolderIsPerUser)
{
    EXPECT_EQ (Paths::defaultFolderFor (1000), "/tmp/tolvane-link-1000/");
    EXPECT_EQ (Paths::defaultFolderFor (0), "/tmp/tolvane-link-0/");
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
    EXPECT_EQ (Paths::getTolvaneLinkServerName(), folder + "/ITolvaneLinkServer");
    struct stat info {};
    ASSERT_EQ (::stat (folder.c_str(), &info), 0);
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
    const auto foreign = dir.file ("foreign");
    ASSERT_EQ (::mkdir (foreign.c_str(), 0700), 0);
    const bool canChown = ::chown (foreign.c_str(), 65534, 65534) == 0;
    const auto plainFile = dir.file ("file");
    ASSERT_TRUE (testkit::writeFile (plainFile, "x"));

    struct Case { std::string folder; const char* reason; };
    std::vector<Case> cases { { link, "symbolic link" }, { groupWritable, "writable" }, { otherWritable, "writable" }, { plainFile, "not a folder" } };
    if (canChown)
        cases.push_back ({ foreign, "another user" });
    for (const auto& c : cases)
    {
        EXPECT_NE (Paths::checkPrivateFolder (c.folder).find (c.reason), std::string::npos) << c.folder;
        OverrideGuard guard (c.folder);
        EXPECT_EQ (Paths::getTempDirPath(), "") << c.folder;
        EXPECT_EQ (Paths::getTolvaneLinkServerName(), "") << c.folder;
        EXPECT_EQ (Paths::getTolvaneLinkPublisherName(), "") << c.folder;
    }
    EXPECT_EQ (Paths::checkPrivateFolder (target), "");
}

TEST (SocketPaths, AddressLengthIsChecked)
{
    const std::string folder = "/tmp/" + std::string (100, 'd') + "/";   // 106 characters
    EXPECT_EQ (Paths::socketPath (folder, "a"), folder + "a");             // 107: fits
    EXPECT_EQ (Paths::socketPath (folder, "ab"), "");                      // 108: does not
    EXPECT_EQ (Paths::socketPath (folder, TolvaneLinkServer_Name), "");
    EXPECT_EQ (Paths::socketPath ("", "a"), "");
}

} // namespace
