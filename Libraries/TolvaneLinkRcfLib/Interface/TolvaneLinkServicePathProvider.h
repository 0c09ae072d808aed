#pragma once
#include <string>

// Places the link's sockets in the user's private folder. Library and service compute the same
// folder from the user id alone, so that a process without the session's environment agrees.
class TolvaneLinkServicePathProvider
{
public:
    virtual ~TolvaneLinkServicePathProvider() = default;

    // The user's socket folder with a trailing slash; empty when it cannot be used (a symlink,
    // another owner, a mode other than 0700), reported once on standard error.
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
    // Why the link cannot use its socket folder ("<folder>: <reason>"); empty when it can.
    static std::string getSocketFolderProblem();

    // The socket folder that the link chooses now, with a trailing slash, as it is named: not
    // checked, and not created when it is missing.
    static std::string getChosenFolder();
    // The folder for user `uid` when no override is set: `chooseFolder` with /run/user/<uid>.
    static std::string defaultFolderFor (unsigned int uid);
    // "<runtimeFolder>/tolvane-link/" when `runtimeFolder` is a folder (not a symlink) of `uid`
    // with mode 0700, else the predictable /tmp/tolvane-link-<uid>/.
    static std::string chooseFolder (const std::string& runtimeFolder, unsigned int uid);
    // Uses `folder` instead of the default (tests); empty restores the default. The folder
    // gets the same checks. The environment variable TOLVANE_LINK_SOCKET_DIR does the same
    // for child processes.
    static void setFolderOverride (const std::string& folder);
    // Creates `folder` (mode 0700) when missing and checks that it is a folder of this user
    // with mode 0700; returns an empty text when it is, else the reason.
    static std::string checkPrivateFolder (const std::string& folder);
    // `folder` followed by `name` when it fits a Unix socket address (at most 107 bytes);
    // else empty, with an error line on standard error.
    static std::string socketPath (const std::string& folder, const std::string& name);
};
