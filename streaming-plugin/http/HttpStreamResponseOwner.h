#pragma once
#include "HttpStreamResponseContext.h"

#include <juce_core/juce_core.h>
#include <memory>

// Receives the progress and the answer of every request of an HttpStreamClient. Called on the
// request's own thread (the first onUpdate on the thread that called run); implementations
// return quickly, pass the work on to their own thread and never call the client back.
class HttpStreamResponseOwner
{
public:
    // Owners are destroyed through this base by their own holders.
    virtual ~HttpStreamResponseOwner() = default;
    // busy is true when the request starts; finished is true once its connection attempt is over.
    virtual void onUpdate (const bool& busy, const bool& finished, std::shared_ptr<HttpStreamResponseContext> context) = 0;
    // The whole response body as text, or an error text such as "Failed to connect".
    virtual void onResponse (const juce::String& text, std::shared_ptr<HttpStreamResponseContext> context) = 0;
};
