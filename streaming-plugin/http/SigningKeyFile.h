#pragma once
#include <juce_core/juce_core.h>
#include <optional>
#include <string>

// The file service's signing key, kept in a file of its own that only this user can read
// (never in the source, the shared settings file or a log).
class SigningKeyFile
{
public:
    // Length of a well-formed key, in characters.
    static constexpr size_t keyLength = 64;

    // A key file at the given place.
    explicit SigningKeyFile (juce::File file);

    // The plug-in's key file: "Tavisk/file-service.key" in the user's configuration folder.
    static juce::File defaultLocation();
    // True for 64 printable ASCII characters without spaces.
    static bool isWellFormed (const std::string& key);

    // The key; empty when the file is missing, not a regular file of this user, readable or
    // writable by anyone else, or does not hold a well-formed key (one trailing line end allowed).
    std::optional<std::string> read() const;
    // Replaces the file with key and a line end, readable and writable by this user only;
    // false when the key is not well formed or the file cannot be written.
    bool write (const std::string& key) const;

    // Where this key file lives.
    const juce::File& getFile() const { return file; }

private:
    juce::File file;
};
