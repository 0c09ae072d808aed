// A plug-in-like user of libTolvaneLinkAPI for the library's multi-process tests: it loads
// the library with dlopen, as the link plug-in does, and runs commands from standard input:
//   init | add <host> <offset> | app <offset> <name> <attached> | list | uninit <type> | quit
// Each command prints one answer line; every callback prints "cb <reason>".
#include "TolvaneLinkAPI.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <iostream>
#include <sstream>
#include <string>

namespace {
// init registers this with a null user pointer, so the first argument carries nothing. Only the
// reason is printed; the other two values are ignored.
void onBroadcast (void*, int32_t reason, int32_t, int64_t)
{
    std::printf ("cb %d\n", reason);
    std::fflush (stdout);
}

// Gives the exported symbol cast to F, or null when the library lacks it. The callers take F from
// the header's declaration, so the pointer type follows the header, but the name is a plain string
// that the compiler cannot check against it.
template <typename F>
F lookUp (void* library, const char* name)
{
    return reinterpret_cast<F> (::dlsym (library, name));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;
    // A piped stdout is fully buffered by default; line buffering lets the process that drives
    // this one read each answer as soon as it ends. setvbuf has to come before the first output.
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    // RTLD_NOW makes an unresolved function fail here, with a text from dlerror, and not in the
    // middle of a command.
    void* library = ::dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        std::printf ("dlopen failed: %s\n", ::dlerror());
        return 1;
    }
    auto initialize = lookUp<decltype (&TolvaneLinkAPI_Initialize)> (library, "TolvaneLinkAPI_Initialize");
    auto uninitialize = lookUp<decltype (&TolvaneLinkAPI_Uninitialize)> (library, "TolvaneLinkAPI_Uninitialize");
    auto add = lookUp<decltype (&TolvaneLinkAPI_AddTrackInfo)> (library, "TolvaneLinkAPI_AddTrackInfo");
    auto update = lookUp<decltype (&TolvaneLinkAPI_UpdateTrackInfo)> (library, "TolvaneLinkAPI_UpdateTrackInfo");
    auto list = lookUp<decltype (&TolvaneLinkAPI_GetTrackInfos)> (library, "TolvaneLinkAPI_GetTrackInfos");
    auto destroy = lookUp<decltype (&TolvaneLinkAPI_DestroyTrackInfos)> (library, "TolvaneLinkAPI_DestroyTrackInfos");
    // One missing export ends the program before any command is read, so the loop can call all six
    // pointers without checks.
    if (! initialize || ! uninitialize || ! add || ! update || ! list || ! destroy)
        return 1;

    TolvaneLinkAPIHandle handle = nullptr;
    TrackInfo_t own {};
    std::string line;
    while (std::getline (std::cin, line))
    {
        // A fresh stream for each line keeps spare words from running into the next command. An
        // unknown command gets no answer line.
        std::istringstream words (line);
        std::string command;
        words >> command;
        if (command == "init")
        {
            std::printf ("init %d\n", initialize (&handle, &onBroadcast, nullptr));
        }
        else if (command == "add" || command == "app")
        {
            // Clears what an earlier command left. For add the uuid stays empty until the call, so
            // a uuid in the answer line was written by the library.
            std::memset (&own, 0, sizeof (own));
            std::string host, name;
            int offset = 0, attached = 0;
            if (command == "add")
            {
                words >> host >> offset;
                own.clientType = 1;
            }
            else
            {
                // "app 3 Synth 1" sends the name Synth as attached. "app 3" alone leaves the name
                // empty and attached at 0, which is the detached form.
                words >> offset >> name >> attached;
                host = "application-host";
                own.clientType = 2;
                std::snprintf (own.applicationName, sizeof (own.applicationName), "%s", name.c_str());
                std::snprintf (own.uuid, sizeof (own.uuid), "application-uuid");
                own.applicationAttached = attached != 0;
            }
            std::snprintf (own.hostName, sizeof (own.hostName), "%s", host.c_str());
            std::snprintf (own.trackName, sizeof (own.trackName), "Track");
            own.offset = offset;
            own.numInputChannels = 2;
            own.numOutputChannels = 2;
            own.inputChannelFormat = 1;
            own.pluginWrapperType = 0;
            own.dawType = 1;
            own.sampleRate = 48000;
            const int code = command == "add" ? add (handle, &own) : update (handle, &own);
            std::printf ("%s %d %s\n", command.c_str(), code, own.uuid);
        }
        else if (command == "list")
        {
            int count = 0;
            TrackInfo_t* tracks = nullptr;
            // An answer reads like "list 0 hostA:3:Synth:1:<uuid>", with one such group for each
            // track.
            const int code = list (handle, &count, &tracks);
            std::string text = "list " + std::to_string (code);
            for (int i = 0; i < count; ++i)
                text += std::string (" ") + tracks[i].hostName + ":" + std::to_string (tracks[i].offset) + ":" + tracks[i].applicationName
                      + ":" + (tracks[i].applicationAttached ? "1" : "0") + ":" + tracks[i].uuid;
            // The text already holds copies of the strings, so the array can be given back before
            // printing.
            if (tracks != nullptr)
                destroy (handle, &tracks);
            std::printf ("%s\n", text.c_str());
        }
        else if (command == "uninit")
        {
            // The other fields keep the values of the last add or app command.
            words >> own.clientType;
            std::printf ("uninit %d\n", uninitialize (&handle, &own));
        }
        else if (command == "quit")
        {
            // Leaves without uninitialize, as the end of input does too.
            break;
        }
    }
    return 0;
}
