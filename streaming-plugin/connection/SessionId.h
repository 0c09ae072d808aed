#pragma once
#include <juce_core/juce_core.h>

// A new random session id: a version-4 UUID as 32 lowercase hex digits without hyphens,
// from the system's cryptographic generator (the id is what others join a session by).
juce::String MakeSessionId();

// Gives `id` a new session id when it is empty; a non-empty (e.g. restored) id stays.
void PrepareID (juce::String& id);
