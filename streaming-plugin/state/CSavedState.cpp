/*
 * Turns the engine's session settings into a JSON document and back, while passwords travel
 * through m_secrets. Save first pulls the editor's controls into the engine and only then lets
 * WriteDocument read the engine, so swapping the two would lose the latest edits. Restore is
 * lenient: a setting that is missing, of the wrong type or out of range leaves the engine's value
 * alone, and the editor is refreshed from the engine at the end. m_identity ties both directions
 * together, as a save files passwords under it and a restore looks them up by the one in the
 * block.
 */
#include "CSavedState.h"

#include "LogText.h"
#include "StreamTypes.h"

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

using nlohmann::json;

namespace {

constexpr const char* kLogCategory = "state";

// ---- reading numbers from a document that may come from anywhere ----

// A JSON number as a whole number inside [lo, hi], fraction dropped; nothing when it is not a
// number, not finite or outside the range (converting it would be undefined).
std::optional<int64_t> WholeNumber (const json& value, int64_t lo, int64_t hi)
{
    if (value.is_number_unsigned())
    {
        const auto v = value.get<uint64_t>();
        // The sign of hi is tested first because a negative one would wrap to a huge unsigned
        // value. The callers pass a lo of at most 0, so an unsigned value needs only the upper
        // check.
        if (hi < 0 || v > static_cast<uint64_t> (hi))
            return std::nullopt;
        return static_cast<int64_t> (v);
    }
    if (value.is_number_integer())
    {
        const auto v = value.get<int64_t>();
        if (v < lo || v > hi)
            return std::nullopt;
        return v;
    }
    if (value.is_number_float())
    {
        // Truncating before the range test lets values just outside a bound in: with lo = 0, -0.5
        // becomes 0 and passes, while -1.2 becomes -1 and is refused. NaN and infinity fail the
        // isfinite test.
        const double t = std::trunc (value.get<double>());
        if (! std::isfinite (t) || t < static_cast<double> (lo) || t > static_cast<double> (hi))
            return std::nullopt;
        return static_cast<int64_t> (t);
    }
    return std::nullopt;
}

// A gain from the document: finite and inside single precision, clamped to 0..1.
std::optional<float> Gain (const json& value)
{
    if (! value.is_number())
        return std::nullopt;
    const double d = value.get<double>();
    // A value too large for a float is refused, not clamped: 1e39 gives nothing and the caller
    // keeps its old gain, while 1.7 gives 1 and -0.3 gives 0.
    if (! std::isfinite (d) || std::fabs (d) > static_cast<double> (FLT_MAX))
        return std::nullopt;
    if (! (d > 0.0))
        return 0.0f;
    return static_cast<float> (std::min (d, 1.0));
}

// A string member as text; nothing when missing, not a string or too long for a juce::String.
std::optional<juce::String> Text (const json& object, const char* key)
{
    auto it = object.find (key);
    if (it == object.end() || ! it->is_string())
        return std::nullopt;
    const auto& s = it->get_ref<const std::string&>();
    // fromUTF8 takes its length as an int, so a longer string could not be passed without
    // overflow.
    if (s.size() > static_cast<size_t> (INT_MAX))
        return std::nullopt;
    return juce::String::fromUTF8 (s.data(), static_cast<int> (s.size()));
}

// True when the document is an object whose "version", as a 32-bit whole number, is at least 1.
bool HasUsableVersion (const json& doc)
{
    if (! doc.is_object())
        return false;
    auto it = doc.find ("version");
    if (it == doc.end())
        return false;
    // The fraction is dropped before the comparison, so 1.7 counts as version 1 and 0.9 as 0,
    // which is not usable. Higher versions are accepted and read by the same rules.
    const auto version = WholeNumber (*it, INT32_MIN, INT32_MAX);
    return version && *version >= 1;
}

// Stores only a real JSON boolean; a 0, a 1 or a missing key leaves the flag as it was.
void ReadFlag (const json& doc, const char* key, std::atomic<bool>& flag)
{
    auto it = doc.find (key);
    if (it != doc.end() && it->is_boolean())
        flag.store (it->get<bool>());
}

void ReadGain (const json& doc, const char* key, std::atomic<float>& gain)
{
    auto it = doc.find (key);
    if (it == doc.end())
        return;
    if (auto g = Gain (*it))
        gain.store (*g);
}

// An absent, non-string or empty name keeps the current stream type; any other text goes to
// toStreamType.
void ReadStreamType (const json& doc, const char* key, RelaxedValue<EStreamType>& field)
{
    auto it = doc.find (key);
    if (it == doc.end() || ! it->is_string())
        return;
    const auto& name = it->get_ref<const std::string&>();
    if (! name.empty())
        field = toStreamType (name);
}

// ---- the editor on the message thread ----

// Runs `work` while this thread holds the message manager's lock, waiting at most `timeoutMs`
// for it; false, without running it, when the message thread did not answer in time.
bool RunUnderMessageLock (int timeoutMs, const std::function<void()>& work)
{
    juce::MessageManager::Lock lock;
    std::mutex m;
    std::condition_variable wake;
    bool settled = false;
    // tryEnter has no time limit of its own, so this second thread supplies one: if `settled` is
    // still false after timeoutMs it aborts the lock, which makes the waiting tryEnter give up and
    // return false.
    std::thread watchdog ([&] {
        std::unique_lock<std::mutex> l (m);
        if (! wake.wait_for (l, std::chrono::milliseconds (timeoutMs), [&] { return settled; }))
            lock.abort();
    });
    const bool gained = lock.tryEnter();
    {
        std::lock_guard<std::mutex> l (m);
        // Set under the mutex, so the watchdog either sees it when it tests the predicate or is
        // already waiting and gets the notify. It is set on failure too, which lets the watchdog
        // end at once.
        settled = true;
    }
    wake.notify_one();
    // The watchdog refers to locals of this function, so it must have ended before any return.
    watchdog.join();
    if (! gained)
        return false;
    work();
    lock.exit();
    return true;
}

} // namespace

CSavedState::CSavedState (CTaviskProcess& engine, std::shared_ptr<secretstore::SecretStore> secrets)
    : m_engine (engine), m_secrets (std::move (secrets))
{
}

// Destroying m_alive releases the strong reference, after which a refresh still in the queue finds
// its weak pointer expired and does nothing.
CSavedState::~CSavedState() = default;

void CSavedState::SetEditorHook (EditorHook hook)
{
    m_hook = std::move (hook);
}

void CSavedState::SetMessageLockTimeout (int milliseconds)
{
    // A negative time counts as 0.
    m_lockTimeoutMs = std::max (0, milliseconds);
}

void CSavedState::PullControlsForSave()
{
    if (! m_hook)
        return;
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    // The hook can run directly when there is no message manager or when this thread already holds
    // it; waiting for the lock is needed only on other threads.
    if (mm == nullptr || mm->currentThreadHasLockedMessageManager())
    {
        m_hook (true);
        return;
    }
    // Posting would save the values from before the call: hold the message thread instead.
    if (! RunUnderMessageLock (m_lockTimeoutMs, [this] { m_hook (true); }))
        LogText (kLogCategory, "save: the message thread did not answer in %d ms; saving the engine's values",
                 m_lockTimeoutMs);
}

void CSavedState::AskEditor (bool toEngine)
{
    if (! m_hook)
        return;
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->currentThreadHasLockedMessageManager())
    {
        m_hook (toEngine);
        return;
    }
    // The callback may be delivered after this object is gone, so it carries a weak pointer and
    // tests it before touching `this`.
    std::weak_ptr<int> alive = m_alive;
    juce::MessageManager::callAsync ([this, alive, toEngine] {
        if (alive.lock())
            m_hook (toEngine);
    });
}

std::string CSavedState::WriteDocument()
{
    auto& e = m_engine;
    json doc = json::object();
    // The identity under which this instance's passwords live is made on its first save and then
    // kept, so that a project never finds or removes another project's items.
    if (m_identity.empty())
        m_identity = CSessionSecrets::MakeIdentity();
    doc["id"] = e.id.toStdString();
    doc["instance"] = m_identity;
    // A negative latency is written as 0, which keeps the cast to unsigned in range and the value
    // inside the 0 to INT32_MAX that Restore accepts.
    doc["latency"] = static_cast<uint32_t> (std::max (0, e.wanted.latencyMs.get()));
    doc["muteGainIncomingTalkback"] = static_cast<double> (e.muteGainIncomingTalkback.load());
    doc["muteGainLocal"] = static_cast<double> (e.muteGainLocal.load());
    doc["muteGainSidechainMix"] = static_cast<double> (e.muteGainSidechainMix.load());
    doc["muteGainTalkbackSend"] = static_cast<double> (e.muteGainTalkbackSend.load());
    doc["muteIncomingTalkback"] = e.muteIncomingTalkback.load();
    doc["muteLocal"] = e.muteLocal.load();
    doc["muteSidechainMix"] = e.muteSidechainMix.load();
    doc["muteStream"] = e.muteStream.load();
    doc["name"] = e.name.toStdString();
    // The key is left out for an empty list; Restore clears its list before looking for the key,
    // so the empty list still comes back as empty.
    if (! e.recentList.empty())
    {
        json recent = json::array();
        for (const auto& entry : e.recentList)
            recent.push_back ({ { "id", entry.sessionId.toStdString() }, { "session", entry.sessionName.toStdString() } });
        doc["recent"] = std::move (recent);
    }
    doc["session"] = e.sessionName.toStdString();
    doc["streamType"] = StreamTypeName (e.wanted.streamType.get());
    doc["streamTypeTalkback"] = StreamTypeName (e.wanted.talkbackStreamType.get());
    doc["version"] = 1;

    bool kept = m_secrets.PutOwner (m_identity, e.ownerPassword);
    // The Put call stands before `&& kept` so that it runs even after an earlier failure; the
    // other way round, one refused password would keep the later ones from being stored.
    kept = m_secrets.PutClient (m_identity, e.clientPassword) && kept;
    for (const auto& entry : e.recentList)
        kept = m_secrets.PutRecent (m_identity, entry) && kept;
    if (! kept)
        LogText (kLogCategory, "save: the secret store did not keep every session password");

    // The replace handler puts U+FFFD in place of invalid UTF-8. The default handler would throw,
    // and one bad name would then cost the whole save.
    return doc.dump (-1, ' ', false, json::error_handler_t::replace);
}

void CSavedState::Save (juce::MemoryBlock& block)
{
    // No exception reaches the host. The append comes last, so a failure while building the
    // document leaves the block as it was.
    try
    {
        PullControlsForSave();
        std::string text = WriteDocument();
        // Pushed into the string so that text.size() counts the zero byte that Restore looks for.
        text.push_back ('\0');
        block.append (text.data(), text.size());
    }
    catch (const std::exception& ex)
    {
        LogText (kLogCategory, "save failed: %s", ex.what());
    }
    catch (...)
    {
        LogText (kLogCategory, "save failed");
    }
}

bool CSavedState::Restore (const void* data, int size)
{
    bool parsed = false;
    try
    {
        const char* bytes = static_cast<const char*> (data);
        size_t length = (bytes != nullptr && size > 0) ? static_cast<size_t> (size) : 0;
        // Only as far as a document may go: past that it is not read at all.
        if (length > 0)
            if (const void* zero = std::memchr (bytes, 0, std::min (length, kMaxDocumentBytes + 1)))
                length = static_cast<size_t> (static_cast<const char*> (zero) - bytes);
        if (length > kMaxDocumentBytes)
        {
            LogText (kLogCategory, "restore: a block of more than %zu bytes is not read", kMaxDocumentBytes);
            return false;
        }
        // With exceptions turned off, malformed text gives a discarded value, the same one used
        // for empty input, so both end in the return below.
        const json doc = length > 0 ? json::parse (bytes, bytes + length, nullptr, false) : json (json::value_t::discarded);
        if (doc.is_discarded())
            return false;
        // Set before any field is applied: if something throws later, the fields read so far stay,
        // the editor is still refreshed and the result is still true.
        parsed = true;
        if (HasUsableVersion (doc))
        {
            auto& e = m_engine;
            if (auto s = Text (doc, "name"))
                e.name = *s;
            if (auto s = Text (doc, "session"))
                e.sessionName = *s;
            // Kept apart from e.id, which may still hold an earlier session's identifier when the
            // block has none; the legacy lookups must use only what this block says.
            const auto blockId = Text (doc, "id");
            if (blockId)
                e.id = *blockId;

            // Whose items hold this block's passwords: the instance identity it carries; for a
            // block of an earlier build, which has none, its owned session identifier. A block
            // with neither (or a broken identity) finds none: they may be another project's. Either
            // way the next save keeps them under this block's identity, or a new one.
            enum class Keyed { byIdentity, byOwnedId, nowhere } keyed = Keyed::nowhere;
            // Cleared first so that a block without a usable identity does not inherit the one
            // from an earlier save or restore.
            m_identity.clear();
            if (auto it = doc.find ("instance"); it != doc.end())
            {
                if (it->is_string() && CSessionSecrets::IsIdentity (it->get_ref<const std::string&>()))
                {
                    m_identity = it->get<std::string>();
                    keyed = Keyed::byIdentity;
                }
                else
                    LogText (kLogCategory, "restore: the block's instance identity is unusable; its passwords are not looked up");
            }
            else if (blockId && blockId->isNotEmpty())
                keyed = Keyed::byOwnedId;

            const auto keptOwner = [&]() -> std::optional<juce::String> {
                if (keyed == Keyed::byIdentity)
                    return m_secrets.GetOwner (m_identity);
                return keyed == Keyed::byOwnedId ? m_secrets.GetLegacyOwner (*blockId) : std::nullopt;
            };
            const auto keptClient = [&]() -> std::optional<juce::String> {
                if (keyed == Keyed::byIdentity)
                    return m_secrets.GetClient (m_identity);
                return keyed == Keyed::byOwnedId ? m_secrets.GetLegacyClient (*blockId) : std::nullopt;
            };
            const auto keptRecent = [&] (const CTaviskProcess::CRecent& entry) -> std::optional<juce::String> {
                if (keyed == Keyed::byIdentity)
                    return m_secrets.GetRecent (m_identity, entry.sessionId, entry.sessionName);
                return keyed == Keyed::byOwnedId ? m_secrets.GetLegacyRecent (entry.sessionId, entry.sessionName)
                                                 : std::nullopt;
            };

            // A password in the block wins over the store, even an empty one, since Text returns
            // an empty string as a value. The store is asked only when the key is missing or
            // unreadable.
            if (auto s = Text (doc, "passwordOwner"))
                e.ownerPassword = *s;
            else if (auto kept = keptOwner())
                e.ownerPassword = *kept;
            if (auto s = Text (doc, "passwordClient"))
                e.clientPassword = *s;
            else if (auto kept = keptClient())
                e.clientPassword = *kept;

            ReadFlag (doc, "muteLocal", e.muteLocal);
            ReadFlag (doc, "muteStream", e.muteStream);
            ReadFlag (doc, "muteSidechainMix", e.muteSidechainMix);
            ReadFlag (doc, "muteIncomingTalkback", e.muteIncomingTalkback);
            ReadGain (doc, "muteGainLocal", e.muteGainLocal);
            ReadGain (doc, "muteGainTalkbackSend", e.muteGainTalkbackSend);
            ReadGain (doc, "muteGainSidechainMix", e.muteGainSidechainMix);
            ReadGain (doc, "muteGainIncomingTalkback", e.muteGainIncomingTalkback);

            if (auto it = doc.find ("latency"); it != doc.end())
                if (auto ms = WholeNumber (*it, 0, INT32_MAX))
                    e.wanted.latencyMs = static_cast<int> (*ms);

            ReadStreamType (doc, "streamType", e.wanted.streamType);
            ReadStreamType (doc, "streamTypeTalkback", e.wanted.talkbackStreamType);

            e.recentList.clear();
            if (auto it = doc.find ("recent"); it != doc.end() && it->is_array())
            {
                e.recentList.reserve (std::min (it->size(), kMaxRecentSessions));
                for (const auto& element : *it)
                {
                    // Tested before an element is read, so the message appears only when something
                    // is left out: of 130 entries, 100 are kept and 30 reported.
                    if (e.recentList.size() == kMaxRecentSessions)
                    {
                        LogText (kLogCategory, "restore: %zu recent sessions past the first %zu are left out",
                                 it->size() - kMaxRecentSessions, kMaxRecentSessions);
                        break;
                    }
                    // An element that is not an object still adds a blank entry, and it counts
                    // towards the limit.
                    CTaviskProcess::CRecent entry;
                    if (element.is_object())
                    {
                        // The name and identifier must be filled in before keptRecent runs,
                        // because together they form the account it looks up.
                        entry.sessionName = Text (element, "session").value_or (juce::String());
                        entry.sessionId = Text (element, "id").value_or (juce::String());
                        if (auto s = Text (element, "password"))
                            entry.password = *s;
                        else
                            entry.password = keptRecent (entry).value_or (juce::String());
                    }
                    e.recentList.push_back (std::move (entry));
                }
            }
        }
    }
    catch (const std::exception& ex)
    {
        LogText (kLogCategory, "restore stopped: %s", ex.what());
    }
    catch (...)
    {
        LogText (kLogCategory, "restore stopped");
    }
    if (parsed)
    {
        // Stands outside the first try so that the refresh also follows a restore that stopped
        // halfway. A failure here is only logged and does not change the result.
        try
        {
            AskEditor (false);
        }
        catch (...)
        {
            LogText (kLogCategory, "restore: the editor refresh failed");
        }
    }
    return parsed;
}
