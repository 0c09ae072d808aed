// Prints which store this process would use, so tests can try the choice under a given
// environment (session bus or none, forced memory) in a process of its own.
#include "secretstore/LibsecretStore.h"
#include "secretstore/SharedSecretStore.h"

#include <cstdio>

int main()
{
    auto store = secretstore::SharedSecretStore();
    std::printf ("kind=%s\n", store->Kind());
    const bool stored = store->Store ("probe.service", "probe-account", "probe-secret");
    const auto back = store->Lookup ("probe.service", "probe-account");
    const bool removed = store->Remove ("probe.service", "probe-account");
    std::printf ("roundtrip=%d\n", stored && back && *back == "probe-secret" && removed
                                       && ! store->Lookup ("probe.service", "probe-account"));
    std::fflush (stdout);
    return 0;
}
