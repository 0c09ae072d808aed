#pragma once
#include "CTaviskProcess.h"

#include <secretstore/SecretStore.h>

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

// Where the session passwords of the saved state live in the secret store: items of the service
// "com.pellavo.tavisk". The owner and client passwords are tied to the session identifier the
// instance owns ("owner:<id>", "client:<id>"), a recent entry's password to that entry's session
// identifier and name ("recent:<id>/<name>"). An empty password removes its item.
class CSessionSecrets
{
public:
    // Service name of every item.
    static constexpr const char* kService = "com.pellavo.tavisk";

    // Works on `store`; a null store keeps nothing and finds nothing.
    explicit CSessionSecrets (std::shared_ptr<secretstore::SecretStore> store);

    // Keeps the owner password of the instance that owns `ownedId`; false when the store refused it.
    bool PutOwner (const juce::String& ownedId, const juce::String& password);
    // Keeps the client (joining) password of the instance that owns `ownedId`.
    bool PutClient (const juce::String& ownedId, const juce::String& password);
    // Keeps the password of one recent entry.
    bool PutRecent (const CTaviskProcess::CRecent& entry);

    // The owner password kept for `ownedId`, if any.
    std::optional<juce::String> GetOwner (const juce::String& ownedId) const;
    // The client password kept for `ownedId`, if any.
    std::optional<juce::String> GetClient (const juce::String& ownedId) const;
    // The password kept for the recent entry with this session identifier and name, if any.
    std::optional<juce::String> GetRecent (const juce::String& sessionId, const juce::String& sessionName) const;

    // Account names, for tests and diagnostics.
    static std::string OwnerAccount (const juce::String& ownedId);
    static std::string ClientAccount (const juce::String& ownedId);
    static std::string RecentAccount (const juce::String& sessionId, const juce::String& sessionName);

private:
    bool Put (const std::string& account, const juce::String& password);
    std::optional<juce::String> Get (const std::string& account) const;

    std::shared_ptr<secretstore::SecretStore> m_store;
};
