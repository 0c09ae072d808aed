/*
 * Keeps the full editor in a desktop window that is hidden, not destroyed, when closed. The
 * constructor places it from the settings, and moved() writes later positions back for the next
 * window.
 */
#include "CConnectionWindow.h"

#include <guikit/AppProperties.h>

namespace
{
int StoredCoordinate (const char* key)
{
    auto* settings = CAppProperties::Get();
    // Asking for the key first tells a stored 0 from no value; without one, the result is random
    // from 0 to 499.
    if (settings != nullptr && settings->containsKey (key))
        return settings->getIntValue (key);
    return juce::Random::getSystemRandom().nextInt (CConnectionWindow::kRandomPositionRange);
}
} // namespace

CConnectionWindow::CConnectionWindow (TaviskPluginProcessor& processor)
    : juce::DocumentWindow ("Tavisk", juce::Colours::transparentBlack,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                            false), // on the desktop only once shown: a hidden window needs no peer
      m_editor (MakeConnectionEditor (processor))
{
    setContentNonOwned (m_editor.editor.get(), true);
    const int x = StoredCoordinate (CAppProperties::kPosX);
    const int y = StoredCoordinate (CAppProperties::kPosY);
    setTopLeftPosition (x, y);
    // Set last, so that the moves made during construction, a random first position included, are
    // not stored.
    m_placed = true;
}

CConnectionWindow::~CConnectionWindow()
{
    // The window does not own its content, so it lets go of the editor before that is deleted.
    clearContentComponent();
    m_editor.editor.reset();
}

void CConnectionWindow::ShowInFront()
{
    setOpaque (true);
    if (! isOnDesktop())
        addToDesktop();
    setVisible (true);
    toFront (true);
}

void CConnectionWindow::moved()
{
    juce::DocumentWindow::moved();
    // Sizing the window around its editor moves nothing the user chose: store only real moves.
    if (! m_placed)
        return;
    if (auto* settings = CAppProperties::Get())
    {
        settings->setValue (CAppProperties::kPosX, getX());
        settings->setValue (CAppProperties::kPosY, getY());
    }
}

void CConnectionWindow::closeButtonPressed()
{
    setVisible (false);
}
