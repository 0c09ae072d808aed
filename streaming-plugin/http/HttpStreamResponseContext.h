#pragma once

// Per-request object that a caller of HttpStreamClient::run creates; every callback of that
// request hands the same object back. Callers derive from it to carry their own data.
class HttpStreamResponseContext
{
public:
    // Lets callers delete derived contexts through this base.
    virtual ~HttpStreamResponseContext() = default;
};
