#include "TolvaneLinkServicePathProvider.h"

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
    if (! folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}
} // namespace

std::string TolvaneLinkServicePathProvider::defaultFolderFor (unsigned int uid)
{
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
        if (::mkdir (folder.c_str(), 0700) != 0 && errno != EEXIST)
            return std::string ("cannot create it: ") + std::strerror (errno);
        if (::lstat (folder.c_str(), &info) != 0)
            return std::string ("cannot inspect it: ") + std::strerror (errno);
    }
    if (S_ISLNK (info.st_mode))
        return "it is a symbolic link";
    if (! S_ISDIR (info.st_mode))
        return "it is not a folder";
    if (info.st_uid != ::geteuid())
        return "it belongs to another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "it is writable by group or others";
    return {};
}

std::string TolvaneLinkServicePathProvider::getTempDirPath()
{
    // Stand-in for the system's per-user temporary folder: an override, else a folder of
    // this user under /tmp. The marker cut keeps the shape of the system's answer.
    auto folder = withTrailingSlash (currentOverride());
    if (folder.empty())
        folder = defaultFolderFor (::geteuid());

    // Checked without the trailing slash, so that lstat sees a symlink rather than its target.
    const auto problem = checkPrivateFolder (folder.size() > 1 ? folder.substr (0, folder.size() - 1) : folder);
    if (! problem.empty())
    {
        std::fprintf (stderr, "TolvaneLinkServicePathProvider: refusing socket folder %s: %s\n",
                      folder.c_str(), problem.c_str());
        return {};
    }
    return extractPath (folder, "/T/");
}

std::string TolvaneLinkServicePathProvider::extractPath (const std::string& path, const std::string& marker)
{
    if (marker.empty())
        return {};
    const auto at = path.find (marker);
    if (at == std::string::npos)
        return path;
    return path.substr (0, at + marker.size());
}

std::string TolvaneLinkServicePathProvider::socketPath (const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return {};
    const auto path = folder + name;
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
