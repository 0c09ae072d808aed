#pragma once
#include <stdexcept>
#include <string>

namespace rcall {

// The one exception type of the remote-call layer: transport failures, time-outs and
// malformed messages. Never crosses a C or remote-call boundary.
class Exception : public std::runtime_error
{
public:
    // Creates the exception with a readable message.
    explicit Exception (const std::string& message) : std::runtime_error (message) {}
    // The readable message.
    std::string getErrorMessage() const { return what(); }
};

} // namespace rcall
