/*
 * Carries out a start-up handshake between an owner and its worker thread, using the inherited
 * mutex and condition. start() resets the flags, launches the worker and sleeps until
 * setRcfInitialized or setError wakes it, while waitForStop later parks the worker until a stop is
 * requested. The worker must store its code before raising a flag, because start() copies that
 * code as soon as it sees one.
 */
#include "TolvaneLinkThreadBase.h"

TolvaneLinkThreadBase::~TolvaneLinkThreadBase()
{
    const bool stopped = ThreadBase::stop();
    std::lock_guard<std::mutex> lock (mutex);
    errorCode = stopped ? TolvaneLinkServiceErrorCode::Success : TolvaneLinkServiceErrorCode::NotInitialized;
}

bool TolvaneLinkThreadBase::start()
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        if (rcfInitialized)
            return true;
    }
    // Resetting has to precede the launch: done later, it could wipe a report the new worker had
    // already made, and the wait below would not end.
    clear();
    ThreadBase::start();

    TolvaneLinkServiceErrorCode reported;
    bool failed;
    {
        std::unique_lock<std::mutex> lock (mutex);
        // The flags are tested before sleeping, so a report made before this wait is not lost.
        condition.wait (lock, [this] { return rcfInitialized || error; });
        failed = error;
        reported = errorCode;
    }
    if (failed)
    {
        stop();
        // The stop leaves 0 behind; the owner needs the worker's own reason.
        std::lock_guard<std::mutex> lock (mutex);
        errorCode = reported;
        return false;
    }
    std::lock_guard<std::mutex> lock (mutex);
    return rcfInitialized;
}

bool TolvaneLinkThreadBase::stop()
{
    // Called before the mutex is taken, because a worker leaving waitForStop must reacquire it.
    const bool stopped = ThreadBase::stop();
    std::lock_guard<std::mutex> lock (mutex);
    errorCode = stopped ? TolvaneLinkServiceErrorCode::Success : TolvaneLinkServiceErrorCode::NotInitialized;
    return stopped;
}

void TolvaneLinkThreadBase::clear()
{
    ThreadBase::clear();
    std::lock_guard<std::mutex> lock (mutex);
    rcfInitialized = false;
    error = false;
    errorCode = TolvaneLinkServiceErrorCode::Unset;
}

void TolvaneLinkThreadBase::setErrorCode (TolvaneLinkServiceErrorCode code)
{
    std::lock_guard<std::mutex> lock (mutex);
    errorCode = code;
}

void TolvaneLinkThreadBase::setRcfInitialized (bool value)
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        rcfInitialized = value;
    }
    condition.notify_all();
}

void TolvaneLinkThreadBase::setError (bool value)
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        error = value;
    }
    condition.notify_all();
}

void TolvaneLinkThreadBase::waitForStop()
{
    std::unique_lock<std::mutex> lock (mutex);
    condition.wait (lock, [this] { return stopRequested; });
}

TolvaneLinkServiceErrorCode TolvaneLinkThreadBase::getErrorCode()
{
    std::lock_guard<std::mutex> lock (mutex);
    return errorCode;
}
