#pragma once
#include "secretstore/SecretStore.h"

#include <memory>
#include <mutex>

namespace secretstore {

// Items in the desktop's Secret Service (GNOME Keyring, KWallet...) on the session bus, through
// libsecret. Each item carries the attributes "service" and "account" under one schema of the
// maker, and goes into the default collection.
class LibsecretStore : public SecretStore
{
public:
    // Connects when a Secret Service owns, or can be started for, its name on the session bus;
    // null when there is no session bus or no such service. Waits at most `timeoutMs` for the
    // bus to answer the probe; later calls wait at most `timeoutMs` each for the service.
    static std::unique_ptr<LibsecretStore> Connect (int timeoutMs = 2000);
    ~LibsecretStore() override;
    LibsecretStore (const LibsecretStore&) = delete;
    LibsecretStore& operator= (const LibsecretStore&) = delete;

    bool Store (const std::string& service, const std::string& account, const std::string& secret) override;
    std::optional<std::string> Lookup (const std::string& service, const std::string& account) override;
    bool Remove (const std::string& service, const std::string& account) override;
    const char* Kind() const override { return "secret service"; }

    // True when a Secret Service answers on the session bus within `timeoutMs`; never starts a
    // bus of its own.
    static bool ServiceAnswers (int timeoutMs);

private:
    struct Impl;
    explicit LibsecretStore (std::unique_ptr<Impl> impl);

    std::mutex m_lock;
    std::unique_ptr<Impl> m_impl;
};

} // namespace secretstore
