/*
 * Maps each session password to a named item in the secret store. The Put methods build an account
 * name from the instance identity and go through Put, while the Get methods do the same through
 * Get, so the null-store check and text conversion sit in those two. An identity is checked with
 * IsIdentity before any item under it is touched. The legacy names have getters but no Put, which
 * keeps those items read-only.
 */
#include "CSessionSecrets.h"

#include <climits>
#include <cstdio>
#include <random>

CSessionSecrets::CSessionSecrets (std::shared_ptr<secretstore::SecretStore> store) : m_store (std::move (store)) {}

std::string CSessionSecrets::MakeIdentity()
{
    // random_device draws from the kernel's generator: identities of instances started in the
    // same millisecond, in one process or in several, still differ.
    std::random_device device;
    unsigned char bytes[16];
    // Four draws of 32 bits fill the 16 bytes, low byte first: the word 0x11223344 is stored as 44
    // 33 22 11.
    for (size_t i = 0; i < sizeof (bytes); i += 4)
    {
        const auto word = static_cast<uint32_t> (device());
        for (size_t k = 0; k < 4; ++k)
            bytes[i + k] = static_cast<unsigned char> (word >> (8 * k));
    }
    // These two lines set the UUID version and variant bits and leave the rest random: a byte 6 of
    // 0xab becomes 0x4b, and a byte 8 of 0xff becomes 0xbf.
    bytes[6] = static_cast<unsigned char> ((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char> ((bytes[8] & 0x3f) | 0x80);
    // 32 hex digits, 4 dashes and the closing zero make 37.
    char text[37];
    std::snprintf (text, sizeof (text), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                   bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9],
                   bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// Also guards against identities read from a saved block. Refusing ':' and '/' keeps an identity
// from running into the separators of an account name. The 36 characters from MakeIdentity pass.
bool CSessionSecrets::IsIdentity (const std::string& text)
{
    if (text.empty() || text.size() > 64)
        return false;
    for (const char c : text)
    {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
                        || c == '_' || c == '.';
        if (! ok)
            return false;
    }
    return true;
}

std::string CSessionSecrets::OwnerAccount (const std::string& identity)
{
    return "instance:" + identity + "/owner";
}

std::string CSessionSecrets::ClientAccount (const std::string& identity)
{
    return "instance:" + identity + "/client";
}

std::string CSessionSecrets::RecentAccount (const std::string& identity, const juce::String& sessionId,
                                            const juce::String& sessionName)
{
    // The identifier's length keeps ("a/b", "c") and ("a", "b/c") apart.
    const auto id = sessionId.toStdString();
    // The pairs above give "recent:3:a/b/c" and "recent:1:a/b/c". The size counts UTF-8 bytes, not
    // characters.
    return "instance:" + identity + "/recent:" + std::to_string (id.size()) + ":" + id + "/" + sessionName.toStdString();
}

std::string CSessionSecrets::LegacyOwnerAccount (const juce::String& ownedId)
{
    return "owner:" + ownedId.toStdString();
}

std::string CSessionSecrets::LegacyClientAccount (const juce::String& ownedId)
{
    return "client:" + ownedId.toStdString();
}

std::string CSessionSecrets::LegacyRecentAccount (const juce::String& sessionId, const juce::String& sessionName)
{
    return "recent:" + sessionId.toStdString() + "/" + sessionName.toStdString();
}

bool CSessionSecrets::PutOwner (const std::string& identity, const juce::String& password)
{
    return Put (identity, OwnerAccount (identity), password);
}

bool CSessionSecrets::PutClient (const std::string& identity, const juce::String& password)
{
    return Put (identity, ClientAccount (identity), password);
}

bool CSessionSecrets::PutRecent (const std::string& identity, const CTaviskProcess::CRecent& entry)
{
    return Put (identity, RecentAccount (identity, entry.sessionId, entry.sessionName), entry.password);
}

std::optional<juce::String> CSessionSecrets::GetOwner (const std::string& identity) const
{
    return IsIdentity (identity) ? Get (OwnerAccount (identity)) : std::nullopt;
}

std::optional<juce::String> CSessionSecrets::GetClient (const std::string& identity) const
{
    return IsIdentity (identity) ? Get (ClientAccount (identity)) : std::nullopt;
}

std::optional<juce::String> CSessionSecrets::GetRecent (const std::string& identity, const juce::String& sessionId,
                                                        const juce::String& sessionName) const
{
    return IsIdentity (identity) ? Get (RecentAccount (identity, sessionId, sessionName)) : std::nullopt;
}

std::optional<juce::String> CSessionSecrets::GetLegacyOwner (const juce::String& ownedId) const
{
    // An empty identifier would otherwise look up the bare name "owner:", which belongs to no
    // particular session.
    return ownedId.isEmpty() ? std::nullopt : Get (LegacyOwnerAccount (ownedId));
}

std::optional<juce::String> CSessionSecrets::GetLegacyClient (const juce::String& ownedId) const
{
    return ownedId.isEmpty() ? std::nullopt : Get (LegacyClientAccount (ownedId));
}

std::optional<juce::String> CSessionSecrets::GetLegacyRecent (const juce::String& sessionId, const juce::String& sessionName) const
{
    return Get (LegacyRecentAccount (sessionId, sessionName));
}

bool CSessionSecrets::Put (const std::string& identity, const std::string& account, const juce::String& password)
{
    if (m_store == nullptr || ! IsIdentity (identity))
        return false;
    // An empty password removes the item, so a cleared password does not come back on the next
    // restore. The result is then that of Remove.
    if (password.isEmpty())
        return m_store->Remove (kService, account);
    return m_store->Store (kService, account, password.toStdString());
}

std::optional<juce::String> CSessionSecrets::Get (const std::string& account) const
{
    if (m_store == nullptr)
        return std::nullopt;
    auto secret = m_store->Lookup (kService, account);
    // The size must fit the int that fromUTF8 takes; a larger secret counts as not found.
    if (! secret || secret->size() > static_cast<size_t> (INT_MAX))
        return std::nullopt;
    return juce::String::fromUTF8 (secret->data(), static_cast<int> (secret->size()));
}
