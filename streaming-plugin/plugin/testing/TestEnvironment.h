#pragma once
#include "ConnectionSettings.h"

#include <CMyWebSocket.h>
#include <VideoBridgeSettings.h>

#include <optional>
#include <string>

// Where an instance of the plug-in's test variant (TaviskTest.vst3) connects, read once from the
// environment when the host creates the processor. Only the test variant links this class: the
// shipped Tavisk reads none of these variables and always uses the product's own relay, trust
// store and video bridge. Without them the test variant behaves the same.
//
//   TAVISK_TEST_STREAM_SITE   site whose "hubs" path names the relay hub (e.g. http://127.0.0.1:port/)
//   TAVISK_TEST_RELAY_DOMAIN  domain under which a hub is a host name (e.g. "0.0.1" for hub "127")
//   TAVISK_TEST_RELAY_PORT    port of the relay's WebSocket endpoint
//   TAVISK_TEST_CA_FILE       PEM file of the one CA to trust instead of the system's store
//   TAVISK_TEST_VIDEO_DIR     private folder for the video bridge's pipes and info file; the
//                             companion application is then not launched
//   TAVISK_TEST_COMMANDS      file of commands for the open editor (see TestCommandChannel)
struct TestEnvironment
{
    // Connection settings when any of the relay variables is set.
    std::optional<ConnectionSettings> connection;
    // Transport options when a CA file is given.
    std::optional<CMyWebSocket::Options> transport;
    // Video bridge settings when a video folder is given.
    std::optional<VideoBridgeSettings> video;
    // The command file; empty for none.
    std::string commandFile;

    // Reads the variables of this process.
    static TestEnvironment Read();
};
