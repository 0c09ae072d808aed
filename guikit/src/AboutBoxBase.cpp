/*
 * Ties a panel to its parent through an overlay that it owns. Init must come before Show, which
 * does nothing without an overlay. Closing by Escape or click hides the overlay directly, so the
 * hide callback runs only through Hide(true).
 */
#include "guikit/AboutBoxBase.h"
#include "guikit/AboutBoxLayer.h"

CAboutBoxBase::CAboutBoxBase() = default;

CAboutBoxBase::~CAboutBoxBase()
{
    if (m_parent != nullptr && m_layer != nullptr)
        m_parent->removeKeyListener (m_layer.get());
    m_layer.reset();
}

void CAboutBoxBase::Init (juce::Component* parent, bool closeOnClick, std::function<void()> onHide)
{
    m_parent = parent;
    m_onHide = std::move (onHide);

    if (m_layer == nullptr)
        m_layer = std::make_unique<CAboutBoxLayer> (closeOnClick);

    auto* panel = dynamic_cast<juce::Component*> (this);
    // Repeating Init with the same parent replaces only the callback; the first closeOnClick
    // stays.
    if (panel == nullptr || parent == nullptr || m_layer->getParentComponent() == parent)
        return;

    parent->addChildComponent (m_layer.get());
    panel->setVisible (true);
    m_layer->addAndMakeVisible (panel);
    parent->addKeyListener (m_layer.get());
    m_layer->addMouseListener (m_layer.get(), true);
    if (auto* listener = dynamic_cast<juce::ComponentListener*> (this))
        m_layer->addComponentListener (listener);
    // Sizing comes last because the overlay's resized centres a panel that must already be its
    // child.
    m_layer->setBounds (parent->getBounds());
}

void CAboutBoxBase::Show()
{
    if (m_layer == nullptr)
        return;
    m_layer->toFront (true);
    m_layer->setVisible (true);
}

void CAboutBoxBase::Hide (bool callCallback)
{
    if (callCallback && m_onHide)
        m_onHide();
    if (m_layer != nullptr)
        m_layer->setVisible (false);
}
