#include "CSessionSecrets.h"

#include <climits>

CSessionSecrets::CSessionSecrets (std::shared_ptr<secretstore::SecretStore> store) : m_store (std::move (store)) {}

std::string CSessionSecrets::OwnerAccount (const juce::String& ownedId)
{
    return "owner:" + ownedId.toStdString();
}

std::string CSessionSecrets::ClientAccount (const juce::String& ownedId)
{
    return "client:" + ownedId.toStdString();
}

std::string CSessionSecrets::RecentAccount (const juce::String& sessionId, const juce::String& sessionName)
{
    return "recent:" + sessionId.toStdString() + "/" + sessionName.toStdString();
}

bool CSessionSecrets::PutOwner (const juce::String& ownedId, const juce::String& password)
{
    return Put (OwnerAccount (ownedId), password);
}

bool CSessionSecrets::PutClient (const juce::String& ownedId, const juce::String& password)
{
    return Put (ClientAccount (ownedId), password);
}

bool CSessionSecrets::PutRecent (const CTaviskProcess::CRecent& entry)
{
    return Put (RecentAccount (entry.sessionId, entry.sessionName), entry.password);
}

std::optional<juce::String> CSessionSecrets::GetOwner (const juce::String& ownedId) const
{
    return Get (OwnerAccount (ownedId));
}

std::optional<juce::String> CSessionSecrets::GetClient (const juce::String& ownedId) const
{
    return Get (ClientAccount (ownedId));
}

std::optional<juce::String> CSessionSecrets::GetRecent (const juce::String& sessionId, const juce::String& sessionName) const
{
    return Get (RecentAccount (sessionId, sessionName));
}

bool CSessionSecrets::Put (const std::string& account, const juce::String& password)
{
    if (m_store == nullptr)
        return false;
    if (password.isEmpty())
        return m_store->Remove (kService, account);
    return m_store->Store (kService, account, password.toStdString());
}

std::optional<juce::String> CSessionSecrets::Get (const std::string& account) const
{
    if (m_store == nullptr)
        return std::nullopt;
    auto secret = m_store->Lookup (kService, account);
    if (! secret || secret->size() > static_cast<size_t> (INT_MAX))
        return std::nullopt;
    return juce::String::fromUTF8 (secret->data(), static_cast<int> (secret->size()));
}
