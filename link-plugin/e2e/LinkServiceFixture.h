#pragma once
// What the end-to-end runs with the real link service share: a private folder with the maker's
// folder (the service and the library linked in), the socket folder and a shared-memory prefix,
// and the TestPluginHost command line for the Dovrin VST3.
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <signal.h>
#include <vector>

// Process ids of link services that serve `socketDir`.
inline std::vector<pid_t> servicesServing (const std::string& socketDir)
{
    std::vector<pid_t> found;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = entry.getFileName().getIntValue();
        if (pid <= 0 || ! entry.getChildFile ("exe").getLinkedTarget().getFileName().startsWith ("TolvaneLinkService"))
            continue;
        std::ifstream environ (entry.getChildFile ("environ").getFullPathName().toStdString(), std::ios::binary);
        const std::string text ((std::istreambuf_iterator<char> (environ)), {});
        if (text.find ("TOLVANE_LINK_SOCKET_DIR=" + socketDir + '\0') != std::string::npos)
            found.push_back (pid);
    }
    return found;
}

// The executable of a running process, or empty (a binary replaced since it started still counts).
inline std::string executableOf (pid_t pid)
{
    std::error_code error;
    auto path = std::filesystem::read_symlink ("/proc/" + std::to_string (pid) + "/exe", error).string();
    const std::string replaced = " (deleted)";
    if (path.size() > replaced.size() && path.compare (path.size() - replaced.size(), replaced.size(), replaced) == 0)
        path.resize (path.size() - replaced.size());
    return error ? std::string() : path;
}

// A link service that a test or demo of this run started: it is this build tree's service and
// its environment names a socket folder of its own. A service of another checkout's run, or the
// user's own, is neither. Process id and that folder.
struct SuiteService
{
    pid_t pid;
    std::string socketDir;
};

// Link services of this user, each with the socket folder its environment names (empty: none).
inline std::vector<SuiteService> runningServices()
{
    std::vector<SuiteService> found;
    const std::string key = "TOLVANE_LINK_SOCKET_DIR=";
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = entry.getFileName().getIntValue();
        if (pid <= 0 || ! entry.getChildFile ("exe").getLinkedTarget().getFileName().startsWith ("TolvaneLinkService"))
            continue;
        std::ifstream environ (entry.getChildFile ("environ").getFullPathName().toStdString(), std::ios::binary);
        const std::string text ((std::istreambuf_iterator<char> (environ)), {});
        SuiteService service { static_cast<pid_t> (pid), {} };
        for (std::size_t start = 0; start < text.size();)
        {
            const auto end = std::min (text.find ('\0', start), text.size());
            if (text.compare (start, key.size(), key) == 0)
                service.socketDir = text.substr (start + key.size(), end - start - key.size());
            start = end + 1;
        }
        found.push_back (service);
    }
    return found;
}

inline bool isSuiteService (const SuiteService& service)
{
    std::error_code error;
    static const auto ours = std::filesystem::canonical (testkit::programPath ("TolvaneLinkService"), error).string();
    return ! service.socketDir.empty() && ! ours.empty() && executableOf (service.pid) == ours;
}

inline std::vector<SuiteService> suiteServices()
{
    std::vector<SuiteService> found;
    for (const auto& service : runningServices())
        if (isSuiteService (service))
            found.push_back (service);
    return found;
}

// Services of this user that this run did not start: the user's own, another checkout's.
inline std::vector<SuiteService> othersServices()
{
    std::vector<SuiteService> found;
    for (const auto& service : runningServices())
        if (! isSuiteService (service))
            found.push_back (service);
    return found;
}

// "pid 12 serving /tmp/x;" for each service.
inline std::string describe (const std::vector<SuiteService>& services)
{
    std::string text;
    for (const auto& s : services)
        text += " pid " + std::to_string (s.pid) + (s.socketDir.empty() ? " (the usual socket folder)" : " serving " + s.socketDir) + ";";
    return text;
}

// Names of the shared-memory objects in /dev/shm.
inline std::set<std::string> sharedMemoryNames()
{
    std::set<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it ("/dev/shm", error), end; ! error && it != end; it.increment (error))
        names.insert (it->path().filename().string());
    return names;
}

// Ends the services that serve `socketDir` and waits until they are gone (SIGKILL after 5 s).
inline void endServicesServing (const std::string& socketDir)
{
    for (const auto pid : servicesServing (socketDir))
        kill (pid, SIGTERM);
    for (int i = 0; i < 100 && ! servicesServing (socketDir).empty(); ++i)
        usleep (50000);
    for (const auto pid : servicesServing (socketDir))
        kill (pid, SIGKILL);
    for (int i = 0; i < 40 && ! servicesServing (socketDir).empty(); ++i)
        usleep (50000);
}

class LinkServiceFixture : public ::testing::Test
{
protected:
    // `name` names the private folder and the segment prefix (letters, digits and "_" only:
    // the plug-in refuses any other prefix and would use the real session names); the hosts
    // report every `reportMs` and run for `seconds` at the most.
    LinkServiceFixture (const std::string& name, int reportMs, int seconds)
        : dir (name), prefix (name + std::to_string (getpid()) + "_"), reportMs (reportMs), seconds (seconds)
    {
    }

    void SetUp() override
    {
        shmBefore = sharedMemoryNames();
        ASSERT_EQ (mkdir (sockets.c_str(), 0700), 0);
        ASSERT_EQ (mkdir (maker.c_str(), 0700), 0);
        ASSERT_EQ (symlink (testkit::programPath ("TolvaneLinkService").c_str(), (maker + "/TolvaneLinkService").c_str()), 0);
        ASSERT_EQ (symlink (TOLVANE_LINK_API_LIBRARY, (maker + "/libTolvaneLinkAPI.so").c_str()), 0);
    }

    void TearDown() override
    {
        // No test leaves a service behind: a later test would find it running by name.
        endServicesServing (sockets);
        EXPECT_TRUE (servicesServing (sockets).empty()) << "a link service of this test outlived it";
        // Every link object the test's hosts made carries the run's prefix: none has the real
        // session names that a user's hosts share.
        std::string unprefixed;
        for (const auto& name : sharedMemoryNames())
        {
            const auto bare = name.rfind ("sem.", 0) == 0 ? name.substr (4) : name;   // a named semaphore's file
            if (shmBefore.count (name) == 0 && (bare.rfind (kSegmentStem, 0) == 0 || bare.rfind (kMutexStem, 0) == 0))
                unprefixed += " " + name;
        }
        EXPECT_EQ (unprefixed, "") << "link objects made without the prefix " << prefix;
        for (const auto& entry : juce::File ("/dev/shm").findChildFiles (juce::File::findFiles, false, prefix + "*"))
            entry.deleteFile();
    }

    // The environment that points the plug-in, library and service at the private folders.
    std::vector<std::string> environment() const
    {
        return { "TOLVANE_LINK_MAKER_DIR=" + maker, "TOLVANE_LINK_SOCKET_DIR=" + sockets, "TOLVANE_SETTINGS_DIR=" + dir.path(),
                 "TOLVANE_LINK_SEGMENT_PREFIX=" + prefix, "XDG_STATE_HOME=" + dir.path() };
    }

    // TestPluginHost with the Dovrin VST3 in `role` on SOURCE F, then `more`.
    std::vector<std::string> host (const char* role, std::vector<std::string> more) const
    {
        std::vector<std::string> args { testkit::programPath ("TestPluginHost"), "--plugin", TOLVANE_LINK_DOVRIN_VST3,
                                        "--link-role", role, "--link-source", "5", "--block", "512",
                                        "--report-ms", std::to_string (reportMs), "--seconds", std::to_string (seconds) };
        args.insert (args.end(), more.begin(), more.end());
        return args;
    }

    testkit::TempDir dir;
    std::string sockets = dir.file ("sockets");
    std::string maker = dir.file ("maker");
    std::string prefix;
    int reportMs, seconds;
    std::set<std::string> shmBefore;
    // The stems of the link's object names, which the prefix goes before.
    static constexpr const char* kSegmentStem = "pvlinkmem_";
    static constexpr const char* kMutexStem = "pvlinksync_";
};
