// The ASan+UBSan build's leak check scans what live threads hold. Threads that hold a plug-in
// module's thread-local storage (a module loaded at run time, as hosts load plug-ins) must not
// make it fail, and what only that storage points to is no leak: the check runs at the exit of
// every test program and host of that build.
#include "testkit/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// The leak checker's entry, present only in a program linked with the sanitizer runtime.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__ ((weak));

namespace {

constexpr const char* childVariable = "TOLVANE_TEST_LEAK_CHECK_CHILD";

// Where a malloc'd block lands in its page depends on what the thread allocated before, so the
// threads take 0 to 255 blocks of the same size first: their TLS blocks land at every place.
constexpr int threadCount = 256;

[[noreturn]] void checkWhileThreadsHoldModuleStorage()
{
    void* module = dlopen (TOLVANE_THREAD_LOCAL_MODULE, RTLD_NOW);
    using Touch = void (*)();
    auto touch = module != nullptr ? reinterpret_cast<Touch> (dlsym (module, "tolvane_thread_local_touch")) : nullptr;
    if (touch == nullptr)
    {
        std::printf ("no module: %s\n", dlerror());
        std::fflush (stdout);
        std::_Exit (3);
    }

    std::mutex lock;
    std::condition_variable changed;
    int ready = 0;
    bool release = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i)
    {
        threads.emplace_back ([&, i] {
            std::vector<void*> before (static_cast<size_t> (i));
            for (auto& block : before)
                block = std::malloc (40);
            touch();
            std::unique_lock<std::mutex> guard (lock);
            ++ready;
            changed.notify_all();
            changed.wait (guard, [&] { return release; });
            guard.unlock();
            for (auto* block : before)
                std::free (block);
        });
    }
    {
        std::unique_lock<std::mutex> guard (lock);
        changed.wait (guard, [&] { return ready == threadCount; });
    }
    const int leaks = __lsan_do_recoverable_leak_check();
    std::printf ("checked: %d\n", leaks);
    std::fflush (stdout);
    {
        const std::lock_guard<std::mutex> guard (lock);
        release = true;
    }
    changed.notify_all();
    for (auto& t : threads)
        t.join();
    std::_Exit (leaks == 0 ? 0 : 4);
}

TEST (LeakCheck, ThreadsHoldingALoadedModulesThreadLocalStorageAreCheckedWithoutAFault)
{
    if (__lsan_do_recoverable_leak_check == nullptr)
        GTEST_SKIP() << "this build has no leak checker";
    if (std::getenv (childVariable) != nullptr)
        checkWhileThreadsHoldModuleStorage();

    // The check runs in a child: when it faults, the whole program ends.
    char self[4096] {};
    ASSERT_GT (readlink ("/proc/self/exe", self, sizeof (self) - 1), 0);
    testkit::ChildProcess child;
    ASSERT_TRUE (child.start ({ self, "--gtest_filter=LeakCheck.*" }, { std::string (childVariable) + "=1" }));
    const int code = child.waitForExit (std::chrono::seconds (120));
    EXPECT_EQ (code, 0) << child.readOutput() << child.readError();
    EXPECT_NE (child.readOutput().find ("checked: 0"), std::string::npos) << child.readOutput();
}

} // namespace
