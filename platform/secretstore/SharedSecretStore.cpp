/*
 * Runs the store choice once per process, trying the desktop's service unless the environment
 * rules it out, and hands that one store to each caller.
 */
#include "secretstore/SharedSecretStore.h"

#include "secretstore/LibsecretStore.h"
#include "secretstore/MemorySecretStore.h"

#include <cstdlib>
#include <cstring>

namespace secretstore {
namespace {

std::shared_ptr<SecretStore> Choose()
{
    const char* wanted = std::getenv ("TOLVANE_SECRET_STORE");
    const bool memoryOnly = wanted != nullptr && std::strcmp (wanted, "memory") == 0;
    if (! memoryOnly)
        if (auto desktop = LibsecretStore::Connect())
            return std::shared_ptr<SecretStore> (std::move (desktop));
    return std::make_shared<MemorySecretStore>();
}

} // namespace

std::shared_ptr<SecretStore> SharedSecretStore()
{
    // Static initialisation runs once even when threads race on the first call, so later changes
    // to the environment have no effect.
    static const std::shared_ptr<SecretStore> store = Choose();
    return store;
}

} // namespace secretstore
