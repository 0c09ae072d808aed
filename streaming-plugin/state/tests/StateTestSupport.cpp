/*
 * Builds engines and moves state in and out as plain strings, so that tests can compare or write
 * saved text directly. The engines get separate bridge paths under the fixture's temporary folder.
 */
#include "StateTestSupport.h"

std::unique_ptr<CTaviskProcess> StateFixture::NewEngine()
{
    VideoBridgeSettings settings;
    // The counter keeps engines of one test apart: the first gets the prefix "bridge0-" and the
    // file "bridge0-info", the second "bridge1-" and "bridge1-info".
    const auto folder = dir.path() + "/bridge" + std::to_string (engines++);
    settings.folder = folder + "-";
    settings.infoFile = folder + "-info";
    settings.launchCommand = { "/bin/true" };
    return std::make_unique<CTaviskProcess> (nullptr, settings);
}

std::string StateFixture::SaveBytes (CSavedState& state)
{
    juce::MemoryBlock block;
    state.Save (block);
    // The length is passed explicitly, so a zero byte in the block does not cut the string short.
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

bool StateFixture::RestoreText (CSavedState& state, const std::string& text)
{
    return state.Restore (text.data(), static_cast<int> (text.size()));
}

void StateFixture::FillEngine (CTaviskProcess& e)
{
    // The name holds a two-byte UTF-8 character and quotation marks, so it also exercises encoding
    // and escaping.
    e.name = juce::String::fromUTF8 ("\xc3\x85sa \"studio\"");
    e.sessionName = "Mix Review";
    e.id = "ab12-cd34";
    e.ownerPassword = "owner-secret";
    e.clientPassword = "client-secret";
    e.muteLocal = true;
    e.muteStream = true;
    e.muteSidechainMix = false;
    e.muteIncomingTalkback = true;
    e.muteGainLocal = 0.5f;
    e.muteGainTalkbackSend = 0.25f;
    e.muteGainSidechainMix = 0.1f;
    e.muteGainIncomingTalkback = 0.0f;
    e.wanted.streamType = EStreamType::pcm24;
    e.wanted.talkbackStreamType = EStreamType::opus256;
    e.wanted.latencyMs = 250;
    e.recentList = { { "Mix Review", "ab12-cd34", "owner-secret" }, { "Old one", "zz-9", "" } };
}
