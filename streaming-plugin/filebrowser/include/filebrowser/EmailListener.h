#pragma once
#include <juce_core/juce_core.h>

// Told the signed-in account's e-mail whenever it changes.
class EmailListener
{
public:
    // Listeners are destroyed through this base by their own holders.
    virtual ~EmailListener() = default;
    // The new account e-mail (empty when signed out).
    virtual void emailChanged (juce::String email) = 0;
};
