#pragma once
#include "TolvaneLinkPublisher.h"

#include <memory>
#include <string>

// Creates and starts the service's publisher; holds none when that failed (after a line
// with the publisher's error code).
class AutoTolvaneLinkPublisher
{
public:
    // Creates and starts a publisher at `path` (none for an empty path).
    explicit AutoTolvaneLinkPublisher (const std::string& path);
    // Stops and deletes the publisher.
    virtual ~AutoTolvaneLinkPublisher();

    // The running publisher, or null.
    TolvaneLinkPublisher* get() const { return m_TolvaneLinkPublisher.get(); }
    // Why no publisher runs (for a line that says why the program cannot serve), empty when one runs.
    const std::string& failure() const { return m_failure; }

private:
    std::unique_ptr<TolvaneLinkPublisher> m_TolvaneLinkPublisher;
    std::string m_failure;
};
