#pragma once
#include <string>

// Places the link's sockets in the per-user private folder. Library and service compute the
// same folder from the user id alone, because the service starts with no environment.
class TolvaneLinkServicePathProvider
{
public:
    virtual ~TolvaneLinkServicePathProvider() = default;

    // The user's socket folder with a trailing slash; empty (and an error line on standard
    // error) when the folder cannot be made private: a symlink, another owner, or writable
    // by group or others.
    static std::string getTempDirPath();
    // The path up to and including the first `marker`; the whole path when it has none;
    // empty for an empty marker.
    static std::string extractPath (const std::string& path, const std::string& marker);
    // Socket path of the service's request server; empty when refused.
    static std::string getTolvaneLinkServerName();
    // Socket path of the service's broadcast publisher; empty when refused.
    static std::string getTolvaneLinkPublisherName();
    // Socket path of a library handle's own server; empty when refused.
    static std::string getTolvaneLinkSubscriberName();

    // The folder for user `uid` when no override is set: /tmp/tolvane-link-<uid>/.
    static std::string defaultFolderFor (unsigned int uid);
    // Uses `folder` instead of the default (tests); empty restores the default. The folder
    // gets the same checks. The environment variable TOLVANE_LINK_SOCKET_DIR does the same
    // for child processes.
    static void setFolderOverride (const std::string& folder);
    // Creates `folder` (mode 0700) when missing and checks it is private to this user;
    // returns an empty text when it is, else the reason.
    static std::string checkPrivateFolder (const std::string& folder);
    // `folder` followed by `name` when it fits a Unix socket address (at most 107 bytes);
    // else empty, with an error line on standard error.
    static std::string socketPath (const std::string& folder, const std::string& name);
};
