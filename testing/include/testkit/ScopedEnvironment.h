#pragma once
#include <cstdlib>
#include <optional>
#include <string>

namespace testkit {

// Sets one environment variable for the life of the object and puts the old value back, so that
// programs a test starts (which inherit the environment) write into the test's private folders.
class ScopedEnvironment
{
public:
    // Sets `name` to `value` until destroyed.
    ScopedEnvironment (std::string name, const std::string& value) : variable (std::move (name))
    {
        if (const char* old = std::getenv (variable.c_str()))
            saved = old;
        setenv (variable.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (saved)
            setenv (variable.c_str(), saved->c_str(), 1);
        else
            unsetenv (variable.c_str());
    }
    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

private:
    std::string variable;
    std::optional<std::string> saved;
};

} // namespace testkit
