/*
 * Links the plug-in to an external video application through a pair of FIFOs. Load, on the message
 * thread, creates them, resets the sending state, starts the timer, writes the info file and
 * launches the application. The audio callback just stores activity and transport in atomics; the
 * timer compares them with what was last sent and sends changes as JSON. SendCommand holds
 * commands back until the application reports its connection. Incoming bytes are cut into messages
 * by OnPortData and acted on by HandleMessage. StopPipe has to end the reader thread before the
 * data callback is removed.
 */
#include "CExternalVideoApp.h"

#include "AppLauncher.h"
#include "PeakLevel.h"
#include "PrivateFiles.h"

#include <LogText.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <unistd.h>

namespace {

// A block louder than this starts the activity ...
const float s_fPlayThreshold = 0.001f;
// ... and one louder than this keeps it going.
const float s_fSilenceThreshold = 0.0001f;
// How long the activity outlives the last block that kept it.
constexpr uint32_t kActivityHoldMs = 1000;
constexpr int kTimerPeriodMs = 300;
constexpr int kWriteDeadlineMs = 100;
static_assert (CExternalVideoApp::kMaxCommandBytes <= PIPE_BUF, "a command must fit one whole FIFO write");

// Attempts at a fresh base name when something already has the predicted one.
constexpr uint32_t kBaseNameAttempts = 16;

// Compact JSON with the keys in ascending order (the map behind nlohmann::json sorts them).
std::string toCommandText (const nlohmann::json& object)
{
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default would throw;
    // session names and host names come from outside.
    return object.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A missing key or a value that is not a boolean counts as false.
bool boolMember (const nlohmann::json& object, const char* key)
{
    const auto it = object.find (key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// "/run/x" becomes "/run/x/", so a file name can be appended directly; an empty setting falls back
// to /tmp/.
std::string folderWithSlash (std::string folder)
{
    if (folder.empty())
        return "/tmp/";
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

CExternalVideoApp::CExternalVideoApp() : CExternalVideoApp (VideoBridgeSettings {}) {}

CExternalVideoApp::CExternalVideoApp (VideoBridgeSettings settings) : m_settings (std::move (settings))
{
    m_lineBuffer.reserve (256);
}

CExternalVideoApp::~CExternalVideoApp()
{
    // Goes first: calls still queued on the message thread hold a weak reference to it and do
    // nothing once it has expired.
    m_alive.reset();
    if (m_pipe.isOpen())
        StopPipe();
    stopTimer();
    applauncher::reapFinished();
}

void CExternalVideoApp::OnUpdateState (bool connected, EServerDisconnectReason)
{
    // A lost connection is just recorded here; timerCallback notices the change and sends the
    // disconnect command.
    m_connected.store (connected);
    if (connected)
        Load();
}

void CExternalVideoApp::prepareToPlay (double, int)
{
    microphoneActive.store (false);
}

void CExternalVideoApp::PreProcess (juce::AudioBuffer<float>& hostBlock, int, bool hostPlaying)
{
    m_hostPlaying.store (hostPlaying, std::memory_order_relaxed);

    float peak = 0.0f;
    const int samples = hostBlock.getNumSamples();
    // A buffer marked as cleared is known to be silent, so the scan is skipped and the peak stays
    // 0.
    if (! hostBlock.hasBeenCleared() && samples > 0)
    {
        for (int channel = 0; channel < hostBlock.getNumChannels(); ++channel)
            peak = std::max (peak, peaklevel::absolutePeak (hostBlock.getReadPointer (channel), (std::size_t) samples));
    }

    // Two thresholds keep the state from flickering: a peak of 0.0005 prolongs running activity
    // but does not start it, which takes more than 0.001.
    if (peak > s_fPlayThreshold || (m_audioActive.load (std::memory_order_relaxed) && peak > s_fSilenceThreshold))
    {
        m_audioActive.store (true, std::memory_order_relaxed);
        m_lastActiveMs.store (NowMs(), std::memory_order_relaxed);
    }
}

void CExternalVideoApp::timerCallback()
{
    applauncher::reapFinished();

    // The unsigned 32-bit difference stays right when the clock wraps: from 0xFFFFFFF0 to
    // 0x00000010 it gives 32 ms.
    const bool active = m_audioActive.load() && (uint32_t) (NowMs() - m_lastActiveMs.load()) < kActivityHoldMs;
    if (active != m_lastSentActive.load())
    {
        SendCommand (toCommandText ({ { "command", "audioState" }, { "active", active } }));
        m_lastSentActive.store (active);
    }

    const bool playing = m_hostPlaying.load();
    if (playing != m_lastSentPlaying.load())
    {
        m_lastSentPlaying.store (playing);
        SendCommand (toCommandText ({ { "command", "transport" }, { "playing", playing } }));
    }

    // Written back so that, once the hold time has run out, a block must pass the higher start
    // threshold again.
    m_audioActive.store (active);

    const bool connected = m_connected.load();
    if (connected != m_lastConnectedSeen)
    {
        // Remembered in both directions, but a command goes out just for the change to
        // disconnected; Load handles the other one.
        m_lastConnectedSeen = connected;
        if (! connected)
            SendDisconnect();
    }
}

void CExternalVideoApp::Load()
{
    // The pipe's life, the timer and the last-sent flags all belong to the message thread.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    // On another thread the call is posted and Load runs again from the top; the weak reference
    // turns it into nothing if the object is gone by then.
    if (messageManager != nullptr && ! messageManager->isThisTheMessageThread())
    {
        std::weak_ptr<int> alive = m_alive;
        juce::MessageManager::callAsync ([this, alive]
        {
            if (alive.lock() != nullptr)
                Load();
        });
        return;
    }

    // A pipe that is already open is kept, while the steps below run again.
    if (! m_pipe.isOpen() && ! CreatePipe())
        return;

    {
        // Commands now queue until the new application reports its connection; those queued for an
        // earlier one are dropped.
        const std::lock_guard<std::mutex> lock (m_commandMutex);
        m_appConnected = false;
        m_pending.clear();
    }
    // With the last-sent flags at false, a host that is already playing counts as a change on the
    // next timer tick and is reported to the new application.
    m_lastActiveMs.store (0);
    m_lastSentActive.store (false);
    m_lastSentPlaying.store (false);

    startTimer (kTimerPeriodMs);
    // The FIFOs and the info file naming them are in place before the application starts.
    WriteInfoFile();
    LaunchApplication();
}

bool CExternalVideoApp::CreatePipe()
{
    const std::string folder = folderWithSlash (m_settings.folder);
    const uint32_t first = NextCounter();

    for (uint32_t attempt = 0; attempt < kBaseNameAttempts; ++attempt)
    {
        // With a counter of 5000 the third attempt tries tk_connectionid_5002.
        const std::string base = juce::String::formatted ("tk_connectionid_%u", (unsigned) (first + attempt)).toStdString();
        const std::string path = folder + base;

        const auto in = privatefiles::createPrivateFifo (path + "_in");
        if (in == privatefiles::FifoResult::failed)
        {
            LogText ("Video", "Cannot create the pipe %s_in", path.c_str());
            return false;
        }
        if (in == privatefiles::FifoResult::taken)
        {
            LogText ("Video", "%s_in exists already: trying another name", path.c_str());
            continue;
        }

        const auto out = privatefiles::createPrivateFifo (path + "_out");
        // Both FIFOs must share one base name, so the "_in" just created is removed again when
        // "_out" cannot be had.
        if (out != privatefiles::FifoResult::created)
        {
            ::unlink ((path + "_in").c_str());
            if (out == privatefiles::FifoResult::failed)
            {
                LogText ("Video", "Cannot create the pipe %s_out", path.c_str());
                return false;
            }
            LogText ("Video", "%s_out exists already: trying another name", path.c_str());
            continue;
        }

        // Half a message left from an earlier pipe must not run into the first one of this pipe.
        // The buffer and the callback are set before the reader thread starts.
        m_lineBuffer.clear();
        m_discardingMessage = false;
        m_pipe.setOnData ([this] (const void* data, unsigned long count) { OnPortData (data, count); });

        if (! m_pipe.create (path))
        {
            LogText ("Video", "Cannot open the pipe pair %s", path.c_str());
            m_pipe.setOnData (nullptr);
            return false;
        }

        {
            const std::lock_guard<std::mutex> lock (m_basePathMutex);
            m_basePath = path;
        }
        m_pipe.startThread (juce::Thread::Priority::normal);
        return true;
    }

    LogText ("Video", "No free pipe name near tk_connectionid_%u", (unsigned) first);
    return false;
}

void CExternalVideoApp::StopPipe()
{
    SendDisconnect();
    // Exit first, then close: closing wakes the reader's pending read.
    m_pipe.signalThreadShouldExit();
    m_pipe.close();
    // After one second the wait goes on without limit: the data callback uses this object and may
    // be cleared only when the reader has ended.
    if (! m_pipe.waitForThreadToExit (1000))
        m_pipe.waitForThreadToExit (-1);
    m_pipe.setOnData (nullptr);
    stopTimer();
}

void CExternalVideoApp::WriteInfoFile()
{
    const std::string path = GetPipeBasePath().toStdString();
    // Just the base name is stored: "/tmp/tk_connectionid_5000" gives "tk_connectionid_5000",
    // without folder or "_in" and "_out" suffixes.
    const std::string base = path.substr (path.find_last_of ('/') + 1);
    if (! privatefiles::writePrivateFile (m_settings.infoFile, base))
        LogText ("Video", "Cannot write the info file %s", m_settings.infoFile.c_str());
}

void CExternalVideoApp::LaunchApplication()
{
    applauncher::reapFinished();
    if (applauncher::launch (m_settings.launchCommand) < 0)
        LogText ("Video", "Cannot start the video application %s",
                        m_settings.launchCommand.empty() ? "" : m_settings.launchCommand.front().c_str());
}

bool CExternalVideoApp::SendCommand (const std::string& json)
{
    if (! m_pipe.isOpen() || json.empty())
        return false;

    // The extra byte is the terminating NUL, which is written too and marks the end of the
    // command.
    if (json.size() + 1 > kMaxCommandBytes)
    {
        LogText ("Video", "Command of %zu bytes refused: longer than one whole pipe write", json.size());
        return false;
    }

    // The connected test, the queue and the write share one lock, so a new command cannot overtake
    // those still pending. True can therefore mean queued as well as written.
    const std::lock_guard<std::mutex> lock (m_commandMutex);
    if (! m_appConnected)
    {
        m_pending.push_back (json);
        return true;
    }
    return WriteLocked (json);
}

bool CExternalVideoApp::WriteLocked (const std::string& json)
{
    // Up to the pipe's atomic size a non-blocking write puts all of it or none in the FIFO, so a
    // missed deadline never leaves half a command for the application.
    const int written = m_pipe.write (json.c_str(), (int) json.size() + 1, kWriteDeadlineMs);
    if (written == 0)
        LogText ("Video", "Command dropped: the video application does not read");
    return written != 0;
}

void CExternalVideoApp::SendDisconnect()
{
    if (m_pipe.isOpen())
        SendCommand (toCommandText ({ { "command", "disconnect" } }));
}

void CExternalVideoApp::Show (const juce::String& sessionId, const juce::String& sessionName, const juce::String& hub)
{
    if (! m_pipe.isOpen())
        return;

    const auto host = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName();
    const nlohmann::json show {
        { "command", "show" },
        { "host", host.toStdString() },
        { "hub", hub.toStdString() },
        { "id", sessionId.toStdString() },
        { "processId", std::to_string (::getpid()) },
        { "session", sessionName.toStdString() },
    };

    // Kept just for an accepted command, so that Restart can show the same session again; the hub
    // is not kept, and Restart passes an empty one.
    if (SendCommand (toCommandText (show)))
    {
        m_lastId = sessionId;
        m_lastSession = sessionName;
    }
}

void CExternalVideoApp::Restart()
{
    // The request to relaunch arrives through the pipe's data callback, and StopPipe waits for the
    // pipe's thread to end. Posting the work to the message thread keeps that thread from waiting
    // for itself.
    std::weak_ptr<int> alive = m_alive;
    juce::MessageManager::callAsync ([this, alive]
    {
        if (alive.lock() == nullptr)
            return;

        const int step = m_settings.relaunchStepMs;
        juce::Thread::sleep (step);
        if (m_pipe.isOpen())
            StopPipe();
        juce::Thread::sleep (step);
        Load();
        juce::Thread::sleep (step);
        // Has to follow Load, which empties the pending queue; the command then waits there until
        // the application connects.
        Show (m_lastId, m_lastSession, {});
    });
}

void CExternalVideoApp::SetEventHandler (EventHandler handler)
{
    const std::lock_guard<std::mutex> lock (m_handlerMutex);
    m_eventHandler = std::move (handler);
}

bool CExternalVideoApp::IsPipeOpen() const
{
    return m_pipe.isOpen();
}

juce::String CExternalVideoApp::GetPipeBasePath() const
{
    const std::lock_guard<std::mutex> lock (m_basePathMutex);
    return m_basePath;
}

void CExternalVideoApp::OnPortData (const void* data, unsigned long count)
{
    // A message may be spread over several calls, so the partial text stays in m_lineBuffer. NUL
    // and newline both end a message; in "\0\n" the second finds an empty buffer and is skipped.
    const auto* bytes = static_cast<const char*> (data);
    for (unsigned long i = 0; i < count; ++i)
    {
        const char byte = bytes[i];
        if (byte != '\0' && byte != '\n')
        {
            if (m_discardingMessage)
                continue;
            // The overlong message is dropped as a whole: its remaining bytes are ignored, and its
            // terminator below merely ends the discarding.
            if (m_lineBuffer.size() >= kMaxMessageBytes)
            {
                LogText ("Video", "Incoming message longer than %zu bytes dropped", kMaxMessageBytes);
                m_lineBuffer.clear();
                m_discardingMessage = true;
                continue;
            }
            m_lineBuffer.push_back (byte);
            continue;
        }

        if (m_discardingMessage)
        {
            m_discardingMessage = false;
            continue;
        }
        if (m_lineBuffer.empty())
            continue;

        std::string text;
        text.swap (m_lineBuffer);   // the buffer starts empty again, whatever the message does
        m_lineBuffer.reserve (256);
        HandleMessage (std::move (text));
    }
}

void CExternalVideoApp::HandleMessage (std::string text)
{
    // Accepts messages written with single quotes: {'command':'ready'} becomes valid JSON.
    std::replace (text.begin(), text.end(), '\'', '"');
    // With exceptions off, malformed text yields a discarded value, which is no object and is
    // ignored.
    const auto message = nlohmann::json::parse (text, nullptr, false);
    if (! message.is_object())
        return;
    const auto command = message.find ("command");
    if (command == message.end() || ! command->is_string())
        return;
    const auto& name = command->get_ref<const std::string&>();

    if (name == "connection")
    {
        const bool connected = boolMember (message, "connected");
        // Held while the queue is flushed, so commands from other threads wait and the original
        // order is kept.
        const std::lock_guard<std::mutex> lock (m_commandMutex);
        m_appConnected = connected;
        if (connected)
        {
            for (const auto& pending : m_pending)
                WriteLocked (pending);
            m_pending.clear();
        }
    }
    else if (name == "state")
    {
        microphoneActive.store (boolMember (message, "microphone"));
    }
    else if (name == "disconnect" || name == "ready")
    {
        // Called from a copy after the lock is released, so the handler may itself call
        // SetEventHandler without a deadlock.
        EventHandler handler;
        {
            const std::lock_guard<std::mutex> lock (m_handlerMutex);
            handler = m_eventHandler;
        }
        if (handler)
            handler (juce::String (name));
    }
    else if (name == "requestRelaunch")
    {
        Restart();
    }
}

uint32_t CExternalVideoApp::NextCounter()
{
    return m_settings.millisecondCounter ? m_settings.millisecondCounter() : juce::Time::getMillisecondCounter();
}

uint32_t CExternalVideoApp::NowMs()
{
    // Cut to 32 bits, the value wraps about every 49.7 days, so it serves for differences and not
    // as a date.
    return (uint32_t) juce::Time::currentTimeMillis();
}
