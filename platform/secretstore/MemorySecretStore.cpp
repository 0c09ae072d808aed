/*
 * Keeps secrets in a map guarded by a lock, and overwrites their characters before they are
 * replaced, erased or destroyed with the store. Store, Lookup and Remove turn exceptions into a
 * false or empty result.
 */
#include "secretstore/MemorySecretStore.h"

#include <algorithm>

namespace secretstore {
namespace {

// Overwrites a secret's characters so that a freed buffer does not keep it.
void Wipe (std::string& secret)
{
    // Writing through volatile keeps the compiler from dropping stores to memory that is about to
    // be freed.
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i)
        p[i] = 0;
    secret.clear();
}

} // namespace

MemorySecretStore::~MemorySecretStore()
{
    for (auto& item : m_items)
        Wipe (item.second);
}

bool MemorySecretStore::Store (const std::string& service, const std::string& account, const std::string& secret)
{
    try
    {
        std::lock_guard<std::mutex> lock (m_lock);
        auto& slot = m_items[Key (service, account)];
        // A new key starts with an empty slot. An old secret is wiped first because the assignment
        // may move to a larger buffer and free the old one.
        Wipe (slot);
        slot = secret;
        return true;
    }
    catch (...)
    {
        return false;
    }
}

std::optional<std::string> MemorySecretStore::Lookup (const std::string& service, const std::string& account)
{
    try
    {
        std::lock_guard<std::mutex> lock (m_lock);
        auto it = m_items.find (Key (service, account));
        if (it == m_items.end())
            return std::nullopt;
        return it->second;
    }
    catch (...)
    {
        return std::nullopt;
    }
}

bool MemorySecretStore::Remove (const std::string& service, const std::string& account)
{
    try
    {
        std::lock_guard<std::mutex> lock (m_lock);
        auto it = m_items.find (Key (service, account));
        if (it != m_items.end())
        {
            Wipe (it->second);
            m_items.erase (it);
        }
        // Also true when the key was absent.
        return true;
    }
    catch (...)
    {
        return false;
    }
}

size_t MemorySecretStore::Count() const
{
    std::lock_guard<std::mutex> lock (m_lock);
    return m_items.size();
}

} // namespace secretstore
