// One plug-in instance's state in a process of its own, with the secret store the process would
// choose, so tests can save in one process and restore in the next, like a host reopening a
// project:
//   save <file> <bridge folder>      an instance with session passwords saves its block to <file>
//   restore <file> <bridge folder>   a fresh instance restores <file> and prints its passwords
#include "CSavedState.h"

#include <secretstore/SharedSecretStore.h>

#include <cstdio>
#include <string>

int main (int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const std::string mode = argv[1];
    const juce::File file (argv[2]);
    VideoBridgeSettings settings;
    settings.folder = std::string (argv[3]) + "/bridge-";
    settings.infoFile = std::string (argv[3]) + "/bridge-info";
    settings.launchCommand = { "/bin/true" };
    CTaviskProcess engine (nullptr, settings);
    auto store = secretstore::SharedSecretStore();
    CSavedState state (engine, store);
    std::printf ("kind=%s\n", store->Kind());

    if (mode == "save")
    {
        engine.id = "proc-id";
        engine.ownerPassword = "owner pw";
        engine.clientPassword = "client pw";
        engine.recentList = { { "Earlier", "old-id", "recent pw" } };
        juce::MemoryBlock block;
        state.Save (block);
        std::printf ("saved=%d\n", file.replaceWithData (block.getData(), block.getSize()) ? 1 : 0);
    }
    else if (mode == "restore")
    {
        juce::MemoryBlock block;
        if (! file.loadFileAsData (block))
            return 3;
        const bool parsed = state.Restore (block.getData(), static_cast<int> (block.getSize()));
        std::printf ("parsed=%d id=%s owner=[%s] client=[%s] recent=[%s]\n", parsed ? 1 : 0, engine.id.toRawUTF8(),
                     engine.ownerPassword.toRawUTF8(), engine.clientPassword.toRawUTF8(),
                     engine.recentList.empty() ? "none" : engine.recentList[0].password.toRawUTF8());
    }
    else
        return 2;
    std::fflush (stdout);
    return 0;
}
