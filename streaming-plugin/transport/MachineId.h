#pragma once
#include <optional>
#include <string>

// A stable identifier of this machine for the relay, as 32 lowercase hexadecimal digits.
// It is derived from the system's machine id for this application only, so the raw system
// id never leaves the machine; tests inject their own value.
class MachineId
{
public:
    // The identifier; the empty text when the machine id cannot be read.
    static std::string Get();
    // Replaces what Get returns (nullopt restores the real one). For tests.
    static void SetOverride (std::optional<std::string> id);
    // Derives the identifier from a raw machine id text (32 hex digits, hyphens ignored);
    // empty when the text is not a machine id.
    static std::string Derive (const std::string& rawMachineId);
};
