/*
 * Works out where the link's Unix sockets live and refuses a folder whose type, owner or mode is
 * wrong. The folder comes from the override, the environment or the user id; it is then created or
 * inspected, and a socket name is appended if the result fits a socket address. Each path request
 * runs this chain again, so a changed override counts from the next call. A refusal travels as an
 * empty string, which socketPath passes on.
 */
#include "TolvaneLinkServicePathProvider.h"

#include "OnceReporter.h"
#include "TolvaneLinkInterface.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
std::mutex overrideMutex;
std::string folderOverride;

// An override set in the process wins over the environment variable; an empty result means neither
// applies, and getChosenFolder then falls back to the default.
std::string currentOverride()
{
    {
        std::lock_guard<std::mutex> lock (overrideMutex);
        if (! folderOverride.empty())
            return folderOverride;
    }
    if (const char* fromEnvironment = std::getenv ("TOLVANE_LINK_SOCKET_DIR"))
        return fromEnvironment;
    return {};
}

std::string withTrailingSlash (std::string folder)
{
    // Empty stays empty; adding a slash would turn "no override" into the root folder.
    if (! folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// The socket folder, with a trailing slash, into `folder`; returns why it cannot be used, or
// an empty text when it can.
std::string folderProblem (std::string& folder)
{
    // A lone "/" is passed on whole, since cutting its only character would leave no path to
    // inspect.
    folder = TolvaneLinkServicePathProvider::getChosenFolder();
    // Checked without the trailing slash, so that lstat sees a symlink rather than its target.
    return TolvaneLinkServicePathProvider::checkPrivateFolder (folder.size() > 1 ? folder.substr (0, folder.size() - 1) : folder);
}
} // namespace

std::string TolvaneLinkServicePathProvider::getChosenFolder()
{
    const auto folder = withTrailingSlash (currentOverride());
    // The effective user id is used because checkPrivateFolder compares the owner with the same
    // id.
    return folder.empty() ? defaultFolderFor (::geteuid()) : folder;
}

std::string TolvaneLinkServicePathProvider::defaultFolderFor (unsigned int uid)
{
    return chooseFolder ("/run/user/" + std::to_string (uid), uid);
}

std::string TolvaneLinkServicePathProvider::chooseFolder (const std::string& runtimeFolder, unsigned int uid)
{
    // Only root makes the runtime folder, so no other user can have made ours in it first; the
    // /tmp name is predictable and only the fallback.
    struct stat info {};
    // For uid 1000, a /run/user/1000 owned by 1000 with mode 0700 gives
    // /run/user/1000/tolvane-link/; with mode 0755, or when missing, the result is
    // /tmp/tolvane-link-1000/.
    if (! runtimeFolder.empty() && ::lstat (runtimeFolder.c_str(), &info) == 0 && S_ISDIR (info.st_mode)
        && info.st_uid == uid && (info.st_mode & 0777) == 0700)
        return withTrailingSlash (runtimeFolder) + "tolvane-link/";
    return "/tmp/tolvane-link-" + std::to_string (uid) + "/";
}

void TolvaneLinkServicePathProvider::setFolderOverride (const std::string& folder)
{
    std::lock_guard<std::mutex> lock (overrideMutex);
    folderOverride = folder;
}

std::string TolvaneLinkServicePathProvider::checkPrivateFolder (const std::string& folder)
{
    struct stat info {};
    if (::lstat (folder.c_str(), &info) != 0)
    {
        if (errno != ENOENT)
            return std::string ("cannot inspect it: ") + std::strerror (errno);
        // EEXIST is let through: another process may create the folder between the two calls, and
        // its folder then gets the same checks as an existing one. mkdir makes just the last
        // level, so a missing parent ends in "cannot create it".
        if (::mkdir (folder.c_str(), 0700) == 0)
            ::chmod (folder.c_str(), 0700);   // ours just now: whatever the umask took away
        else if (errno != EEXIST)
            return std::string ("cannot create it: ") + std::strerror (errno);
        // The first lstat failed, so the checks below need the data of the folder that exists now.
        if (::lstat (folder.c_str(), &info) != 0)
            return std::string ("cannot inspect it: ") + std::strerror (errno);
    }
    if (S_ISLNK (info.st_mode))
        return "it is a symbolic link";
    if (! S_ISDIR (info.st_mode))
        return "it is not a folder";
    if (info.st_uid != ::geteuid())
        return "it belongs to another user (uid " + std::to_string (info.st_uid) + ")";
    // The match is exact in both directions: 0750 is refused, and so is 0600. A folder that
    // already existed is reported, not changed.
    if ((info.st_mode & 0777) != 0700)
    {
        char mode[8];
        std::snprintf (mode, sizeof (mode), "%04o", static_cast<unsigned int> (info.st_mode & 0777));
        return std::string ("its mode is ") + mode + ", not 0700";
    }
    return {};
}

std::string TolvaneLinkServicePathProvider::getTempDirPath()
{
    std::string folder;
    const auto problem = folderProblem (folder);
    if (! problem.empty())
    {
        // Paths are asked for on every call: a refused folder is reported once, not at every call.
        static OnceReporter refusals;
        refusals.report ("TolvaneLinkServicePathProvider: the socket folder " + folder + " cannot be used: " + problem);
        return {};
    }
    return extractPath (folder, "/T/");
}

std::string TolvaneLinkServicePathProvider::getSocketFolderProblem()
{
    std::string folder;
    auto problem = folderProblem (folder);
    // This name has 21 bytes against 20 and 18 for the others, so a folder that leaves room for it
    // fits all three. With a 108-byte sun_path, a folder of 86 bytes passes and one of 87 is
    // refused.
    const std::string longest = TolvaneLinkSubscriber_Name;
    if (problem.empty() && folder.size() + longest.size() >= sizeof (sockaddr_un::sun_path))
        problem = "its socket paths would be longer than " + std::to_string (sizeof (sockaddr_un::sun_path) - 1) + " bytes";
    return problem.empty() ? problem : folder + ": " + problem;
}

std::string TolvaneLinkServicePathProvider::extractPath (const std::string& path, const std::string& marker)
{
    if (marker.empty())
        return {};
    const auto at = path.find (marker);
    if (at == std::string::npos)
        return path;
    // With "/a/T/b/" and marker "/T/", the match is at 2, so 2 + 3 = 5 characters remain: "/a/T/".
    return path.substr (0, at + marker.size());
}

std::string TolvaneLinkServicePathProvider::socketPath (const std::string& folder, const std::string& name)
{
    // Without this, a refused folder would yield the bare name, a path relative to the working
    // directory.
    if (folder.empty())
        return {};
    const auto path = folder + name;
    // Equality is refused too, because the last byte is kept for the terminating NUL.
    if (path.size() >= sizeof (sockaddr_un::sun_path))
    {
        std::fprintf (stderr, "TolvaneLinkServicePathProvider: socket path too long (%zu bytes, at most %zu): %s\n",
                      path.size(), sizeof (sockaddr_un::sun_path) - 1, path.c_str());
        return {};
    }
    return path;
}

std::string TolvaneLinkServicePathProvider::getTolvaneLinkServerName()
{
    return socketPath (getTempDirPath(), TolvaneLinkServer_Name);
}

std::string TolvaneLinkServicePathProvider::getTolvaneLinkPublisherName()
{
    return socketPath (getTempDirPath(), TolvaneLinkPublisher_Name);
}

std::string TolvaneLinkServicePathProvider::getTolvaneLinkSubscriberName()
{
    return socketPath (getTempDirPath(), TolvaneLinkSubscriber_Name);
}
