#include "PellavoHost.h"

int PellavoHostCodeForFileName (const juce::String& fileName)
{
    struct Entry
    {
        const char* word;
        int code;
    };
    // Order matters: a name holding several words takes the code of the first one listed.
    static constexpr Entry kHosts[] { { "FERROW", 2 }, { "LODDIN", 3 }, { "DOVRIN", 1 }, { "SKARPE", 4 } };
    for (const auto& host : kHosts)
        if (fileName.containsIgnoreCase (host.word))
            return host.code;
    return 0;
}

juce::String GetHostApplicationFileName()
{
    return juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName();
}

int GetPellavoHost()
{
    return PellavoHostCodeForFileName (GetHostApplicationFileName());
}
