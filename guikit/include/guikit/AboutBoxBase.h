#pragma once
#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

class CAboutBoxLayer;

// Attaches a panel to a parent behind a dimming overlay and shows or hides it.
class CAboutBoxBase
{
public:
    CAboutBoxBase();
    // Deletes the overlay, which leaves the parent and its key listeners.
    virtual ~CAboutBoxBase();

    // Attaches this panel over `parent` (once); `closeOnClick` lets a press close it;
    // `onHide` runs on Hide(true).
    void Init (juce::Component* parent, bool closeOnClick, std::function<void()> onHide);
    // Brings the overlay to the front with keyboard focus and shows it.
    virtual void Show();
    // Hides the overlay, calling the hide callback first when `callCallback` is true.
    virtual void Hide (bool callCallback);

    // The overlay, null before the first Init.
    CAboutBoxLayer* GetLayer() const { return m_layer.get(); }

private:
    juce::Component::SafePointer<juce::Component> m_parent;
    std::unique_ptr<CAboutBoxLayer> m_layer;
    std::function<void()> m_onHide;

    JUCE_DECLARE_NON_COPYABLE (CAboutBoxBase)
};
