#pragma once
#include "ThreadBase.h"
#include "TolvaneLinkTypes.h"

// A worker thread that also reports whether its remote-call objects stand: start returns
// once the worker said ready (true) or failed (false, with its code kept in errorCode).
class TolvaneLinkThreadBase : public ThreadBase
{
public:
    // Stops a thread that still runs and applies the stop's code rule.
    ~TolvaneLinkThreadBase() override;

    // Starts the worker and waits for its report; true when it is ready.
    bool start() override;
    // Stops the worker; errorCode becomes 0, or -12 when no thread ran.
    bool stop() override;
    // Resets the flags; errorCode becomes -1000 (Unset).
    void clear() override;

    // Stores the worker's report (before setError or setRcfInitialized).
    void setErrorCode (TolvaneLinkServiceErrorCode code);
    // Marks the worker ready and wakes the owner.
    void setRcfInitialized (bool value);
    // Marks the worker failed and wakes the owner.
    void setError (bool value);
    // Blocks the worker until stop() is requested.
    void waitForStop();
    // The worker's last report, read by the owner.
    TolvaneLinkServiceErrorCode getErrorCode();

protected:
    bool rcfInitialized = false;
    bool error = false;
    TolvaneLinkServiceErrorCode errorCode = TolvaneLinkServiceErrorCode::Unset;
};
