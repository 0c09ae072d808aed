// A helper of the entry tests: loads a fixed driver bundle up to its factory, holds the address
// space to what it uses by then, and calls the factory, whose ring can then not be allocated.
// Exit code 0 when the factory answered null, 1 when it made a driver anyway, 2 when the probe
// could not be prepared.
#include <FakeAudioServer.h>
#include <cstdio>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;
    fakehost::FakeAudioServer server;
    std::string error;
    if (! server.loadWithoutStarting (argv[1], error))
    {
        std::fprintf (stderr, "%s\n", error.c_str());
        return 2;
    }
    CFUUIDRef type = tolAudioServerPlugInTypeUUID();
    // Blocks of a ring's size come from new mappings, never from heap space already held.
    ::mallopt (M_MMAP_THRESHOLD, 64 * 1024);
    ::malloc_trim (0);
    long pages = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose (f);
    }
    const rlim_t limit = (rlim_t) pages * (rlim_t) ::sysconf (_SC_PAGESIZE) + 64 * 1024;
    const rlimit held { limit, limit };
    if (pages == 0 || ::setrlimit (RLIMIT_AS, &held) != 0)
        return 2;
    ::_exit (server.factory() (nullptr, type) == nullptr ? 0 : 1);
}
