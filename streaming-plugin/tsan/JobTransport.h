#pragma once
#include <CMyTransportLayer.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// A relay connection for the concurrency job: the session driver opens and closes it, and what
// the session sends through it is counted and dropped (no memory grows however long it runs).
class JobTransport : public CMyTransportLayer
{
public:
    // Session role the message thread opened this connection in (owner or client).
    explicit JobTransport (bool owner) : m_owner (owner) {}

    bool Init (std::string url) override;
    void Disconnect (bool sync) override;
    bool Send (std::string text) override;
    bool Send (const nlohmann::json& message) override;
    bool Send (std::vector<uint8_t> bytes) override;
    bool IsConnected() const override { return m_open.load(); }
    bool IsRunning() const override { return m_running.load(); }
    bool ForceClose (int timeoutMs) override;
    bool Connect() override { return true; }

    // The driver thread opened the connection (true) or lost it (false).
    void SetOpen (bool open) { m_open = open; }
    // The driver thread is done with this connection.
    void Finish() { m_open = false; m_running = false; }
    // True when the session was opened as owner.
    bool IsOwner() const { return m_owner; }
    // Text and binary messages the session sent.
    uint64_t TextsSent() const { return m_texts.load(); }
    uint64_t BinariesSent() const { return m_binaries.load(); }

private:
    const bool m_owner;
    std::atomic<bool> m_open { false };
    std::atomic<bool> m_running { false };
    std::atomic<uint64_t> m_texts { 0 };
    std::atomic<uint64_t> m_binaries { 0 };
};
