#pragma once
#include "CTaviskProcess.h"

#include <secretstore/SecretStore.h>

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string>

// Where the session passwords of the saved state live in the secret store: items of the service
// "com.pellavo.tavisk", each tied to the identity of the one plug-in instance that saved it (see
// MakeIdentity), so that two projects never share an item: "instance:<identity>/owner",
// "instance:<identity>/client" and "instance:<identity>/recent:<length of id>:<id>/<name>" for a
// recent entry. An empty password removes its item; nothing is ever kept under an empty identity.
//
// Blocks of earlier builds carry no identity; their passwords were kept by the owned session
// identifier ("owner:<id>", "client:<id>") and a recent entry's identifier and name
// ("recent:<id>/<name>"). Those items are only read, never written or removed: other copies of
// the same project may still need them.
class CSessionSecrets
{
public:
    // Service name of every item.
    static constexpr const char* kService = "com.pellavo.tavisk";

    // Works on `store`; a null store keeps nothing and finds nothing.
    explicit CSessionSecrets (std::shared_ptr<secretstore::SecretStore> store);

    // A new identity: 128 random bits as a lower-case dashed UUID (version 4).
    static std::string MakeIdentity();
    // True for an identity this class keeps items under: 1 to 64 letters, digits, '-', '_' or '.'.
    static bool IsIdentity (const std::string& text);

    // Keeps the owner password of the instance `identity`; false when refused or the identity is not one.
    bool PutOwner (const std::string& identity, const juce::String& password);
    // Keeps the client (joining) password of the instance `identity`.
    bool PutClient (const std::string& identity, const juce::String& password);
    // Keeps the password of one recent entry of the instance `identity`.
    bool PutRecent (const std::string& identity, const CTaviskProcess::CRecent& entry);

    // The owner password kept for the instance `identity`, if any.
    std::optional<juce::String> GetOwner (const std::string& identity) const;
    // The client password kept for the instance `identity`, if any.
    std::optional<juce::String> GetClient (const std::string& identity) const;
    // The password kept for the instance's recent entry with this session identifier and name, if any.
    std::optional<juce::String> GetRecent (const std::string& identity, const juce::String& sessionId,
                                           const juce::String& sessionName) const;

    // Earlier builds' owner password for the owned session `ownedId`; nothing for an empty id.
    std::optional<juce::String> GetLegacyOwner (const juce::String& ownedId) const;
    // Earlier builds' client password for the owned session `ownedId`; nothing for an empty id.
    std::optional<juce::String> GetLegacyClient (const juce::String& ownedId) const;
    // Earlier builds' password of a recent entry.
    std::optional<juce::String> GetLegacyRecent (const juce::String& sessionId, const juce::String& sessionName) const;

    // Account names, for tests and diagnostics.
    static std::string OwnerAccount (const std::string& identity);
    static std::string ClientAccount (const std::string& identity);
    static std::string RecentAccount (const std::string& identity, const juce::String& sessionId, const juce::String& sessionName);
    static std::string LegacyOwnerAccount (const juce::String& ownedId);
    static std::string LegacyClientAccount (const juce::String& ownedId);
    static std::string LegacyRecentAccount (const juce::String& sessionId, const juce::String& sessionName);

private:
    bool Put (const std::string& identity, const std::string& account, const juce::String& password);
    std::optional<juce::String> Get (const std::string& account) const;

    std::shared_ptr<secretstore::SecretStore> m_store;
};
