#pragma once
// What the end-to-end runs with the real link service share: a private folder with the maker's
// folder (the service and the library linked in), the socket folder and a shared-memory prefix,
// and the TestPluginHost command line for the Dovrin VST3.
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <fstream>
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

// A link service of this user that some test or demo started: its environment names a socket
// folder of its own (the user's real service has none). Process id and that folder.
struct SuiteService
{
    pid_t pid;
    std::string socketDir;
};

inline std::vector<SuiteService> suiteServices()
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
        for (std::size_t start = 0; start < text.size();)
        {
            const auto end = std::min (text.find ('\0', start), text.size());
            if (text.compare (start, key.size(), key) == 0)
                found.push_back ({ static_cast<pid_t> (pid), text.substr (start + key.size(), end - start - key.size()) });
            start = end + 1;
        }
    }
    return found;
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
    // `name` names the private folder and the segment prefix; the hosts report every
    // `reportMs` and run for `seconds` at the most.
    LinkServiceFixture (const std::string& name, int reportMs, int seconds)
        : dir (name), prefix (name + std::to_string (getpid()) + "_"), reportMs (reportMs), seconds (seconds)
    {
    }

    void SetUp() override
    {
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
};
