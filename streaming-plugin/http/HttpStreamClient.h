#pragma once
#include "HttpStreamResponseContext.h"
#include "HttpStreamResponseOwner.h"

#include <juce_core/juce_core.h>
#include <memory>

// The screens' way to send HTTP requests without blocking their thread.
class HttpStreamClient
{
public:
    // Clients are owned by the processor and destroyed through this base.
    virtual ~HttpStreamClient() = default;
    // Replaces the owner that receives every report (null detaches); when this returns, no
    // report to the previous owner is running or will start.
    virtual void setHttpStreamResponseOwner (HttpStreamResponseOwner* owner) = 0;
    // Starts one request and returns at once: a signed JSON POST of body, or a GET when body is
    // empty. A time-out of 0 keeps the default connection time-out.
    virtual void run (const juce::URL& url, const juce::String& body, const int& timeoutMs,
                      std::shared_ptr<HttpStreamResponseContext> context) = 0;
};
