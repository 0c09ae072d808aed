// A module with 40 bytes of thread-local storage, loaded at run time: every thread that touches
// it gets a dynamic TLS block of its own, which glibc allocates with malloc. The block holds the
// only pointer to a block of the heap, which the leak checker must find through it.
#include <cstdlib>

namespace {
struct PerThread
{
    char bytes[32];
    void* held;
};
thread_local PerThread perThread;
} // namespace

extern "C" __attribute__ ((visibility ("default"))) void tolvane_thread_local_touch()
{
    if (perThread.held == nullptr)
        perThread.held = std::malloc (24);
}
