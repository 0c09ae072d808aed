#pragma once
#include "guikit/CustomTooltip.h"

#include <atomic>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

class CCustomToggleButton;

// Base of every screen and host panel: shows short messages in its own bubble and copies
// values between controls and the data they edit.
class CCommonComponent : public juce::Component
{
public:
    // Takes over the bubble's background picture (may be null).
    explicit CCommonComponent (std::unique_ptr<juce::Drawable> bubbleBackground);
    // Destroys the bubble, which stops a running fade.
    ~CCommonComponent() override;

    // Shows `text` next to `anchor` for `displayMs` ms (0 means 4000), or hands it on to
    // m_pMessageTarget when that is set. Message thread only.
    virtual void DisplayMessage (const juce::String& text, ETooltipPosition position,
                                 juce::Component* anchor, int displayMs);

    // Copies a combo box's text into `data` (toData) or `data` into the combo box, silently.
    void UpdateDataControl (bool toData, std::unique_ptr<juce::ComboBox>& control, juce::String& data) const;
    // Copies a toggle button's state into `data` (toData) or `data` into the button, silently.
    void UpdateDataControl (bool toData, std::unique_ptr<CCustomToggleButton>& control, std::atomic<bool>& data) const;

    // The bubble that shows this component's messages.
    CustomTooltip& GetMessageBubble() { return m_messageBubble; }

    // When set, messages go to that component instead of this one's bubble (not owned).
    CCommonComponent* m_pMessageTarget = nullptr;

private:
    CustomTooltip m_messageBubble;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CCommonComponent)
};
