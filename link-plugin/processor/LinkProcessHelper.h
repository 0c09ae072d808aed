#pragma once
// What the link plug-in needs of the process list: is a program of a given name running for
// this user, start a program detached, and wait. An interface so that tests can stand in.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class LinkProcessHelper
{
public:
    virtual ~LinkProcessHelper() = default;

    // True when a process of this user runs whose program name, lower-cased, begins with
    // `name` lower-cased (the full name, not the kernel's 15-character short name).
    virtual bool isProcessRunning (const std::string& name) = 0;
    // Starts `argv[0]` with `argv` (no shell), detached from the caller so that it is never left
    // as a zombie of the host and holds none of its descriptors. True when it was started.
    virtual bool startProcess (const std::vector<std::string>& argv) = 0;
    // Blocks the caller for `seconds`.
    virtual void sleepSeconds (int seconds) = 0;

    // Sleeps `seconds` three times, checking after the first two sleeps (stopping once the
    // program runs), then checks once more. With `seconds` 0 or less it only checks.
    bool checkIfProcessIsRuning (const std::string& name, int seconds);

    // Starts `argv` without waiting for it unless `name` runs. However many callers ask, it
    // looks at the process list at most once per `lookEvery` (at least a second) and starts
    // nothing while a program it started less than `grace` ago may still be coming up. Any
    // thread. True when it started one.
    bool startUnlessRunning (const std::string& name, const std::vector<std::string>& argv, std::chrono::milliseconds grace,
                             std::chrono::milliseconds lookEvery = std::chrono::seconds (1));

    // A start that waited for the program and never saw it run: for `window` from now a
    // blocking start is not tried again (the program ends at once, or cannot start at all).
    void noteStartCameToNothing (std::chrono::milliseconds window);
    // True while a start came to nothing less than its window ago.
    bool isStartHeldBack();

private:
    std::mutex startLock;
    std::optional<std::chrono::steady_clock::time_point> lastLook, lastStart, heldBackUntil;
};

// The helper on this system: the process helper that the link service shares.
class PosixLinkProcessHelper : public LinkProcessHelper
{
public:
    // The one every processor of this module uses (a static of the module: a second plug-in
    // module in the same host has its own), so that the module's starts are counted together.
    static std::shared_ptr<LinkProcessHelper> shared();

    bool isProcessRunning (const std::string& name) override;
    bool startProcess (const std::vector<std::string>& argv) override;
    void sleepSeconds (int seconds) override;
};
