/*
 * Shows short messages in a bubble and copies values between controls and data. In both
 * UpdateDataControl overloads toData sets the direction: true reads the control, false writes it
 * without telling listeners, and a null control is skipped.
 */
#include "guikit/CommonComponent.h"
#include "guikit/CustomToggleButton.h"

CCommonComponent::CCommonComponent (std::unique_ptr<juce::Drawable> bubbleBackground)
    : m_messageBubble (std::move (bubbleBackground))
{
}

CCommonComponent::~CCommonComponent() = default;

void CCommonComponent::DisplayMessage (const juce::String& text, ETooltipPosition position,
                                       juce::Component* anchor, int displayMs)
{
    // A set target takes over the whole message, so the bubble owned here stays as it was.
    if (m_pMessageTarget != nullptr)
    {
        m_pMessageTarget->DisplayMessage (text, position, anchor, displayMs);
        return;
    }
    m_messageBubble.Show (text, position, anchor, displayMs);
}

void CCommonComponent::UpdateDataControl (bool toData, std::unique_ptr<juce::ComboBox>& control, juce::String& data) const
{
    if (control == nullptr)
        return;
    if (toData)
    {
        data = control->getText();
        return;
    }
    if (control->getText() == data)
        return;

    for (int i = 0; i < control->getNumItems(); ++i)
    {
        if (control->getItemText (i) == data)
        {
            control->setSelectedItemIndex (i, juce::dontSendNotification);
            return;
        }
    }
    // No item matches. Clearing the selection also clears the shown text, so the free text has to
    // be set after it.
    control->setSelectedId (0, juce::dontSendNotification);
    control->setText (data, juce::dontSendNotification);
}

void CCommonComponent::UpdateDataControl (bool toData, std::unique_ptr<CCustomToggleButton>& control,
                                          std::atomic<bool>& data) const
{
    if (control == nullptr)
        return;
    if (toData)
        data.exchange (control->getToggleState());
    else
        control->setToggleState (data.load(), juce::dontSendNotification);
}
