#pragma once
#include "secretstore/SecretStore.h"

#include <map>
#include <mutex>
#include <utility>

namespace secretstore {

// Secrets kept in this process's memory only: used when no desktop secret service answers, and
// in tests. Removed and replaced secrets are overwritten before their memory is released.
class MemorySecretStore : public SecretStore
{
public:
    MemorySecretStore() = default;
    // Wipes every secret.
    ~MemorySecretStore() override;
    MemorySecretStore (const MemorySecretStore&) = delete;
    MemorySecretStore& operator= (const MemorySecretStore&) = delete;

    bool Store (const std::string& service, const std::string& account, const std::string& secret) override;
    std::optional<std::string> Lookup (const std::string& service, const std::string& account) override;
    bool Remove (const std::string& service, const std::string& account) override;
    const char* Kind() const override { return "memory"; }

    // Number of items held.
    size_t Count() const;

private:
    using Key = std::pair<std::string, std::string>;
    mutable std::mutex m_lock;
    std::map<Key, std::string> m_items;
};

} // namespace secretstore
