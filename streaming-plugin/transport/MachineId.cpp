/*
 * Derives an application-specific device identifier from the system's machine id. Get returns the
 * value set through SetOverride if there is one, read under a mutex; otherwise it passes the first
 * line of two system files, in order, through Derive and returns the first non-empty result.
 */
#include "MachineId.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cctype>
#include <fstream>
#include <mutex>

namespace
{
std::mutex& overrideMutex()
{
    static std::mutex m;
    return m;
}

std::optional<std::string>& overrideValue()
{
    static std::optional<std::string> v;
    return v;
}

std::string readFirstLine (const char* path)
{
    std::ifstream in (path);
    std::string line;
    // A missing or empty file leaves the line empty, which Derive rejects, so Get moves on to the
    // next path.
    std::getline (in, line);
    return line;
}
} // namespace

std::string MachineId::Derive (const std::string& rawMachineId)
{
    std::string hex;
    for (char c : rawMachineId)
    {
        if (c == '-' || c == '\n' || c == '\r' || c == ' ')
            continue;
        if (! std::isxdigit (static_cast<unsigned char> (c)))
            return {};
        hex += static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    }
    // Counted after separators are skipped, so a 36-character id with four hyphens still passes.
    if (hex.size() != 32)
        return {};
    // Application-specific: a hash of the system id and this application's own label.
    const std::string keyed = hex + ":com.pellavo.tavisk.device";
    // Keeps the first 32 of the digest's 64 hex digits.
    const auto digest = juce::SHA256 (keyed.data(), keyed.size()).toHexString().removeCharacters (" ");
    return digest.substring (0, 32).toStdString();
}

void MachineId::SetOverride (std::optional<std::string> id)
{
    std::lock_guard<std::mutex> lock (overrideMutex());
    overrideValue() = std::move (id);
}

std::string MachineId::Get()
{
    {
        std::lock_guard<std::mutex> lock (overrideMutex());
        if (overrideValue())
            return *overrideValue();
    }
    for (const char* path : { "/etc/machine-id", "/var/lib/dbus/machine-id" })
    {
        const auto id = Derive (readFirstLine (path));
        if (! id.empty())
            return id;
    }
    return {};
}
