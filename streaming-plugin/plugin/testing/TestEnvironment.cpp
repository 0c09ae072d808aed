/*
 * Turns environment variables into optional settings for a test processor. A group without its
 * variables stays empty, which leaves the defaults in force.
 */
#include "TestEnvironment.h"

#include <LogText.h>

#include <cstdlib>
#include <string>

namespace
{
std::optional<std::string> Variable (const char* name)
{
    const char* value = std::getenv (name);
    // A variable set to nothing counts as unset.
    if (value == nullptr || value[0] == '\0')
        return std::nullopt;
    return std::string (value);
}
} // namespace

TestEnvironment TestEnvironment::Read()
{
    TestEnvironment env;

    const auto site = Variable ("TAVISK_TEST_STREAM_SITE");
    const auto domain = Variable ("TAVISK_TEST_RELAY_DOMAIN");
    const auto port = Variable ("TAVISK_TEST_RELAY_PORT");
    // One of the three is enough to create the settings; the others keep the defaults of
    // ConnectionSettings.
    if (site || domain || port)
    {
        ConnectionSettings settings;
        if (site)
            settings.streamSite = juce::String::fromUTF8 (site->c_str());
        if (domain)
            settings.relayDomain = juce::String::fromUTF8 (domain->c_str());
        if (port)
        {
            // Text that does not start with a number converts to 0, which the range check refuses.
            // So "abc" and "70000" keep the default port, while "8443" is used.
            const int number = juce::String (*port).getIntValue();
            if (number > 0 && number < 65536)
                settings.relayPort = number;
            else
                LogText ("Test", "TAVISK_TEST_RELAY_PORT %s is no port: ignored", port->c_str());
        }
        settings.hubLookupTimeoutMs = 2000;
        env.connection = settings;
        LogText ("Test", "relay settings from the environment: %s, domain %s, port %d",
                 settings.streamSite.toRawUTF8(), settings.relayDomain.toRawUTF8(), settings.relayPort);
    }

    if (const auto ca = Variable ("TAVISK_TEST_CA_FILE"))
    {
        CMyWebSocket::Options options;
        options.useSystemTrustStore = false;
        options.caFile = *ca;
        env.transport = options;
        LogText ("Test", "trusting only the CA in %s", ca->c_str());
    }

    if (const auto dir = Variable ("TAVISK_TEST_VIDEO_DIR"))
    {
        VideoBridgeSettings video;
        // File names are appended directly, so the folder must end in a slash: "/tmp/v" leads to
        // "/tmp/v/tkinfo". Calling back() is valid because Variable() never returns an empty
        // string.
        video.folder = dir->back() == '/' ? *dir : *dir + "/";
        video.infoFile = video.folder + "tkinfo";
        // This command exits at once without doing anything, so it can take the companion's place.
        video.launchCommand = { "/bin/true" };
        env.video = video;
    }
    if (const auto commands = Variable ("TAVISK_TEST_COMMANDS"))
        env.commandFile = *commands;
    return env;
}
