// Uses the store this process would choose, so tests can try it under a given environment
// (no session bus, a bus without a Secret Service, a Secret Service, memory forced) in a process
// of its own. Prints "kind=<store kind>" and then:
//   (no arguments)                 roundtrip=1 when a store, lookup, remove and lookup behave
//   store <service> <account> <secret>   stored=1|0
//   lookup <service> <account>           found=<secret> | missing
//   remove <service> <account>           removed=1|0
#include "secretstore/SharedSecretStore.h"

#include <cstdio>
#include <string>

int main (int argc, char** argv)
{
    auto store = secretstore::SharedSecretStore();
    std::printf ("kind=%s\n", store->Kind());
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode.empty())
    {
        const bool stored = store->Store ("probe.service", "probe-account", "probe-secret");
        const auto back = store->Lookup ("probe.service", "probe-account");
        const bool removed = store->Remove ("probe.service", "probe-account");
        std::printf ("roundtrip=%d\n", stored && back && *back == "probe-secret" && removed
                                           && ! store->Lookup ("probe.service", "probe-account"));
    }
    else if (mode == "store" && argc == 5)
        std::printf ("stored=%d\n", store->Store (argv[2], argv[3], argv[4]) ? 1 : 0);
    else if (mode == "lookup" && argc == 4)
    {
        const auto secret = store->Lookup (argv[2], argv[3]);
        std::printf (secret ? "found=%s\n" : "missing\n", secret ? secret->c_str() : "");
    }
    else if (mode == "remove" && argc == 4)
        std::printf ("removed=%d\n", store->Remove (argv[2], argv[3]) ? 1 : 0);
    else
        return 2;
    std::fflush (stdout);
    return 0;
}
