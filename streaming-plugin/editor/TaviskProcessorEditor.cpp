#include "TaviskProcessorEditor.h"

#include "TaviskPluginProcessor.h"

#include <guikit/AppProperties.h>
#include <tavisk_gui/Artwork.h>

#include <algorithm>
#include <cmath>

namespace
{
// Each screen gets pictures of its own: the message bubble and the slider thumb.
std::unique_ptr<juce::Drawable> BubblePicture()
{
    return Artwork::CreateDrawable ("resource_CCommonComponent_message_bubble_svg");
}

std::unique_ptr<juce::Drawable> ThumbPicture()
{
    return Artwork::CreateDrawable ("resource_CCustomLookAndFeel_slider_thumb_svg");
}

// The scale the editor was left at; 1 when none is stored or the stored one is unusable.
double ReadStoredScale()
{
    if (auto* settings = CAppProperties::Get())
        return TaviskProcessorEditor::SaneScale (settings->getDoubleValue (CAppProperties::kScaleFactor, 1.0));
    return 1.0;
}

// Sizes are truncated toward zero, as the host and the layout expect.
int Scaled (int base, double scale)
{
    return static_cast<int> (static_cast<double> (base) * scale);
}
} // namespace

TaviskProcessorEditor::TaviskProcessorEditor (TaviskPluginProcessor& processor, HttpStreamClient* httpClient,
                                              CGUI_ConnectedSettings connectedSettings)
    : juce::AudioProcessorEditor (processor),
      m_host (processor),
      m_init (BubblePicture(), ThumbPicture(), httpClient),
      m_connected (BubblePicture(), ThumbPicture(), std::move (connectedSettings))
{
    m_baseWidth = 0;
    m_baseHeight = 0;
    m_pProcessor = &processor;
    m_self = this;

    // Both hidden until the first state report chooses one; the connected screen lies in front.
    addChildComponent (m_init);
    addChildComponent (m_connected);

    const double scale = ReadStoredScale();
    m_baseWidth = m_connected.getWidth();
    m_baseHeight = m_connected.getHeight();
    if (auto* constrainer = getConstrainer(); constrainer != nullptr && m_baseHeight > 0)
        constrainer->setFixedAspectRatio (static_cast<double> (m_baseWidth) / m_baseHeight);
    setResizable (true, true);
    setBounds (getX(), getY(), Scaled (m_baseWidth, scale), Scaled (m_baseHeight, scale));

    auto& engine = processor.GetProcess();
    engine.AddListener (this);

    m_init.SetProcess (&engine);
    m_init.UpdateRecentList();
    SetInitControlsFromEngine();
    engine.AddListener (&m_init);

    m_connected.SetProcess (&engine, &m_host);
    m_connected.InitMetersBeforePlay();
    m_connected.UpdateUserData (false);
    m_connected.UpdateVisibleControls();   // calls back UpdateCollapseExpand
    engine.AddListener (&m_connected);

    OnUpdateState (engine.GetSession().PeekState() == kSessionConnected, kDisconnectReasonNone);
}

TaviskProcessorEditor::~TaviskProcessorEditor()
{
    m_pProcessor->GetProcess().RemoveListener (this);
    // The connected screen, then the not-connected one, leave the listeners in their destructors.
}

double TaviskProcessorEditor::SaneScale (double stored)
{
    return std::isfinite (stored) && stored >= kMinScale && stored <= kMaxScale ? stored : 1.0;
}

void TaviskProcessorEditor::OnUpdateState (bool connected, EServerDisconnectReason /*reason*/)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        HandleStateReport (connected);
        return;
    }
    // Dropped by JUCE when no message loop runs; ignored when the editor has gone meanwhile.
    juce::MessageManager::callAsync ([self = m_self, connected] {
        if (auto* editor = self.getComponent())
            editor->HandleStateReport (connected);
    });
}

void TaviskProcessorEditor::HandleStateReport (bool connected)
{
    m_init.setVisible (! connected);
    m_connected.setVisible (connected);
    SetInitControlsFromEngine();
    m_connected.UpdateUserData (false);
    if (connected)
        return;   // the connected screen sets the width through UpdateCollapseExpand
    Rebase (kCollapsedWidth);
}

void TaviskProcessorEditor::SetInitControlsFromEngine()
{
    // Session name (no change message), both passwords, quality and latency (told asynchronously).
    m_init.UpdateUserData (false);
}

void TaviskProcessorEditor::UpdateCollapseExpand (bool expanded)
{
    Rebase (expanded ? kExpandedWidth : kCollapsedWidth);
}

void TaviskProcessorEditor::Rebase (int newBaseWidth)
{
    const int oldBaseWidth = m_baseWidth;
    m_baseWidth = newBaseWidth;
    if (auto* constrainer = getConstrainer(); constrainer != nullptr && m_baseHeight > 0)
        constrainer->setFixedAspectRatio (std::max (0.0, static_cast<double> (newBaseWidth) / m_baseHeight));

    const double scale = oldBaseWidth > 0 ? static_cast<double> (getWidth()) / oldBaseWidth : 1.0;
    setResizable (true, true);
    const auto before = getBounds();
    setBounds (getX(), getY(), Scaled (newBaseWidth, scale), Scaled (m_baseHeight, scale));
    // A new base at an unchanged size still has to reach the screens.
    if (getBounds() == before && newBaseWidth != oldBaseWidth)
        resized();
}

void TaviskProcessorEditor::paint (juce::Graphics&)
{
}

void TaviskProcessorEditor::resized()
{
    if (m_baseWidth <= 0 || m_baseHeight <= 0)
        return;   // still under construction

    const double scale = static_cast<double> (getWidth()) / m_baseWidth;
    // A zero-width editor has no scale to keep, and a transform of 0 cannot be inverted.
    const bool usable = std::isfinite (scale) && scale > 0.0;
    if (usable)
    {
        if (auto* settings = CAppProperties::Get())
            settings->setValue (CAppProperties::kScaleFactor, scale);
    }

    const auto transform = juce::AffineTransform::scale (static_cast<float> (scale));
    if (usable)
        m_init.setTransform (transform);
    m_init.setBounds (0, 0, m_baseWidth, m_baseHeight);
    m_init.resized();

    if (usable)
        m_connected.setTransform (transform);
    m_connected.setBounds (0, 0, m_baseWidth, m_baseHeight);
}
