#pragma once
// The link processor's per-instance state in the host's session: compact JSON text with sorted
// keys and a NUL after it, and what a restore takes from such a text.
#include <cstddef>
#include <optional>
#include <string>

struct LinkSavedState
{
    int application = 0;     // product number
    int connectionType = -1; // -1 none, 0 sending, 1 receiving
    int index = -1;          // selected source key
    bool mute = false;       // sender's local output muted
    std::string name;        // kept only to be saved again
    std::string trackid;     // the service's identifier of the registered track
    std::string trackname;   // the host's (or generated) track name

    // The JSON text (without the NUL).
    std::string toJson() const;
};

// What a restore applies: each field is present only when its key held the right type.
struct LinkRestoredState
{
    bool versionAccepted = false;             // false: no key is applied
    std::optional<std::string> name;
    std::optional<int> index;
    std::optional<int> application;
    std::optional<bool> mute;
    std::optional<std::string> trackname;     // absent clears the stored track name
    std::optional<int> connectionType;
};

// A state text longer than this is not read: parsing costs tens of bytes of memory per byte of
// text, and a real state is a few hundred bytes.
constexpr std::size_t kMaxLinkSavedStateBytes = std::size_t { 1 } << 20;

// Reads `size` bytes up to the first NUL. Nothing when the text is not JSON at all or is longer
// than kMaxLinkSavedStateBytes (logged).
std::optional<LinkRestoredState> parseLinkSavedState (const void* data, std::size_t size);
