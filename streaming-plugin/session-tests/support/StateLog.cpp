/*
 * Records connection reports in arrival order under a mutex and answers each query by scanning the
 * copy that Entries returns, so a scan never holds the lock OnUpdateState needs.
 */
#include "StateLog.h"

void StateLog::OnUpdateState (bool connected, EServerDisconnectReason reason)
{
    std::lock_guard<std::mutex> lock (m_mutex);
    m_entries.push_back ({ connected, static_cast<int> (reason) });
}

std::vector<StateLog::Entry> StateLog::Entries() const
{
    std::lock_guard<std::mutex> lock (m_mutex);
    return m_entries;
}

bool StateLog::SawReason (int reason) const
{
    for (const auto& e : Entries())
        if (e.reason == reason)
            return true;
    return false;
}

bool StateLog::SawConnectedThenNot() const
{
    return ReasonOfFirstDrop() >= 0;
}

int StateLog::ReasonOfFirstDrop() const
{
    // Not-connected reports before the first connected one are skipped.
    bool wasConnected = false;
    for (const auto& e : Entries())
    {
        if (e.connected)
            wasConnected = true;
        else if (wasConnected)
            return e.reason;
    }
    return -1;
}
