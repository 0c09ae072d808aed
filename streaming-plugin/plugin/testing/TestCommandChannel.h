#pragma once
#include <CProcessNotificationsCallback.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <string>

class CTaviskProcess;

// Remote control of one instance of the test variant of the plug-in, for the end-to-end tests:
// they append commands to a file and read what the instance did from its log (standard error).
// Made only by the test variant (TaviskTestProcessor) when TAVISK_TEST_COMMANDS names that file;
// the shipped plug-in does not contain this class.
//
// Commands, one a line:  click <button name>  presses the first shown, enabled button of the
// open editor with that component name (what a user's click does).
// Log lines ("[Test] ..."): every command's result, every session state report, and every new
// message the open editor's bubbles show. Message thread, except the state reports.
class TestCommandChannel : private juce::Timer, private CProcessNotificationsCallback
{
public:
    // Reads `commandFile` for `processor`, whose engine `engine` it listens to.
    TestCommandChannel (juce::AudioProcessor& processor, CTaviskProcess& engine, std::string commandFile);
    // Stops reading and leaves the engine's listeners.
    ~TestCommandChannel() override;

private:
    void timerCallback() override;
    void OnUpdateState (bool connected, EServerDisconnectReason reason) override;
    void ReadCommands();
    void Run (const std::string& command);
    void LogNewMessages();

    juce::AudioProcessor& m_processor;
    CTaviskProcess& m_engine;
    std::string m_file;
    std::streamoff m_offset = 0;
    std::string m_partial;
    std::map<const juce::Component*, juce::String> m_shownMessages;
};
