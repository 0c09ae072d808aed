#pragma once
#include <CProcessNotificationsCallback.h>

#include <mutex>
#include <utility>
#include <vector>

// A listener of an engine that keeps every state report (connected, disconnect reason) in order.
class StateLog : public CProcessNotificationsCallback
{
public:
    // One report.
    struct Entry
    {
        bool connected;
        int reason;
    };

    void OnUpdateState (bool connected, EServerDisconnectReason reason) override;

    // Every report so far.
    std::vector<Entry> Entries() const;
    // True once a report carried `reason`.
    bool SawReason (int reason) const;
    // True once a report said connected and a later one said not connected.
    bool SawConnectedThenNot() const;
    // The reason of the last report that said not connected after being connected (-1: none).
    int ReasonOfFirstDrop() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};
