#pragma once
#include "secretstore/SecretStore.h"

#include <memory>

namespace secretstore {

// The store every part of this process shares: the desktop's Secret Service when one answers on
// the session bus, otherwise one in-memory store for the process's life. Chosen on the first
// call. Setting the environment variable "TOLVANE_SECRET_STORE" to "memory" keeps secrets in
// memory even where a Secret Service answers (tests, headless runs).
std::shared_ptr<SecretStore> SharedSecretStore();

} // namespace secretstore
