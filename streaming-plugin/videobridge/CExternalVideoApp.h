#pragma once
#include "CMyJucePipe.h"
#include "VideoBridgeSettings.h"

#include <CProcessNotificationsCallback.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The bridge to the companion video application. When the session connects it makes a private
// FIFO pair, writes the pair's base name into the info file and launches the application; then
// it tells the application what to show, whether our audio is active and whether the host plays,
// and hears back when the application is connected, its microphone state, "ready", "disconnect"
// and relaunch requests. Commands are JSON objects, each followed by a NUL byte; commands sent
// before the application reports its connection wait in a queue.
//
// Threads: PreProcess and prepareToPlay on the audio thread (lock-free); the timer, Show, the
// relaunch and the destructor on the message thread; Load runs on the message thread (it posts
// itself there when called elsewhere); incoming messages on the "pipe" thread.
class CExternalVideoApp : public juce::Timer, public CProcessNotificationsCallback
{
public:
    // Handler of the application's "disconnect" and "ready" messages, called on the "pipe" thread.
    using EventHandler = std::function<void (juce::String)>;

    // An idle bridge with the application's default folder, info file and program.
    CExternalVideoApp();
    // An idle bridge with other locations (tests, or a program installed elsewhere).
    explicit CExternalVideoApp (VideoBridgeSettings settings);
    // Sends "disconnect" when a pipe is open, then stops the reader and the timer.
    ~CExternalVideoApp() override;

    // Every 300 ms: sends activity and transport changes, and "disconnect" when the session ended.
    void timerCallback() override;
    // Keeps the session's connected flag; loads the bridge when it is connected.
    void OnUpdateState (bool connected, EServerDisconnectReason reason) override;
    // Clears the microphone flag until the application reports its state again.
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    // Watches the host block's peak level for activity and keeps the host's play state.
    void PreProcess (juce::AudioBuffer<float>& hostBlock, int mainChannels, bool hostPlaying) override;

    // Makes the pipes if needed, starts the reader and the timer, writes the info file, launches.
    void Load();
    // Sends one JSON command, or queues it while the application is not connected. False when no
    // pipe is open, the text is empty or too long for one whole write, or nothing could be written.
    bool SendCommand (const std::string& json);
    // Sends {"command":"disconnect"} when the pipe is open.
    void SendDisconnect();
    // Asks the application to show the session (id, session name, hub), with host and process id.
    void Show (const juce::String& sessionId, const juce::String& sessionName, const juce::String& hub);
    // Posts the relaunch to the message thread: close everything, load anew, show the session again.
    void Restart();
    // Installs the handler of the application's "disconnect" and "ready" messages.
    void SetEventHandler (EventHandler handler);

    // True while the FIFO pair is open.
    bool IsPipeOpen() const;
    // Path of the pair without its "_in"/"_out" suffix; empty before the first successful Load.
    juce::String GetPipeBasePath() const;

    // The application's microphone is on (read by the render path to lower the local monitor).
    std::atomic<bool> microphoneActive { false };

    // Largest command, with its terminator, that a FIFO takes in one whole write.
    static constexpr std::size_t kMaxCommandBytes = 4096;
    // Longest incoming message kept; longer ones are dropped up to their terminator.
    static constexpr std::size_t kMaxMessageBytes = 64 * 1024;

private:
    void OnPortData (const void* data, unsigned long count);
    void HandleMessage (std::string text);
    bool WriteLocked (const std::string& json);
    bool CreatePipe();
    void StopPipe();
    void WriteInfoFile();
    void LaunchApplication();
    uint32_t NextCounter();
    static uint32_t NowMs();

    VideoBridgeSettings m_settings;

    std::atomic<bool> m_audioActive { false };
    std::atomic<bool> m_hostPlaying { false };
    std::atomic<uint32_t> m_lastActiveMs { 0 };
    bool m_lastConnectedSeen = false;
    std::atomic<bool> m_lastSentActive { false };
    std::atomic<bool> m_lastSentPlaying { false };
    CMyJucePipe m_pipe;
    std::atomic<bool> m_connected { false };

    bool m_appConnected = false;
    std::string m_lineBuffer;
    bool m_discardingMessage = false;
    std::vector<std::string> m_pending;
    juce::String m_lastId, m_lastSession;
    juce::String m_basePath;
    mutable std::mutex m_basePathMutex;

    EventHandler m_eventHandler;
    std::mutex m_handlerMutex;
    std::mutex m_commandMutex;

    // Work posted to the message thread runs only while this is alive.
    std::shared_ptr<int> m_alive = std::make_shared<int> (0);

    JUCE_DECLARE_NON_COPYABLE (CExternalVideoApp)
};
