/*
 * Shows a folder listing fetched over HTTP as rows of buttons and lets clicks walk through the
 * folders. A click on an entry, a breadcrumb or Home sends a JSON request through the borrowed
 * client, whose reports reach onUpdate and onResponse, possibly on a worker thread. The poster
 * carries them to the message thread, where one path sets the busy state and the other parses the
 * text, rebuilds the buttons and lays them out. The client must outlive the component or be
 * detached first with setHttpStreamClient (nullptr).
 */
#include "filebrowser/VeskFileListComponent.h"
#include "filebrowser/FileServiceAddress.h"
#include "filebrowser/ItemButtonColours.h"

namespace {
constexpr int kTopBarHeight = 50;
constexpr int kRowHeight = 60;
constexpr int kItemHeight = 50;
constexpr int kMargin = 10;
constexpr int kSelectWidth = 100;
constexpr int kCrumbWidth = 100;
constexpr int kCrumbHeight = 30;
constexpr int kSpinnerWidth = 30;
} // namespace

VeskFileListComponent::VeskFileListComponent()
{
    setLookAndFeel (&m_listLookAndFeel);

    addAndMakeVisible (m_viewport);
    // The viewport owns the holder, because setViewedComponent is told to delete it; the raw
    // pointer is only for filling and sizing it.
    m_pListHolder = new juce::Component();
    m_viewport.setViewedComponent (m_pListHolder, true);

    m_backButton.setButtonText ("Home");
    m_backButton.onClick = [this] { fetchFolderContent ({}, false); };
    addAndMakeVisible (m_backButton);

    addChildComponent (m_spinner);
    m_spinner.m_colour = juce::Colour (0xccffffffu);
    m_spinner.setSize (kSpinnerWidth, kTopBarHeight);
    m_spinner.setVisible (false);

    m_noItemsLabel.setFont (juce::Font (26.0f, juce::Font::plain));
    m_noItemsLabel.setJustificationType (juce::Justification::centred);
    addChildComponent (m_noItemsLabel);

    setSize (kDefaultSize, kDefaultSize);
}

VeskFileListComponent::~VeskFileListComponent()
{
    setLookAndFeel (nullptr);
    // Detaching comes before the buttons go, so the client no longer has this component as its
    // owner while it is taken apart.
    setHttpStreamClient (nullptr);
    m_breadcrumbButtons.clear();
    m_itemButtons.clear();
    m_selectButtons.clear();
}

void VeskFileListComponent::fetchFolderContent (juce::String parentId, bool getParent)
{
    if (m_pHttpStreamClient == nullptr)
        return;

    // The var made from this pointer takes a reference, so the object is freed once the body text
    // has been built.
    auto* request = new juce::DynamicObject();
    request->setProperty ("email", m_email);
    request->setProperty ("parentId", parentId);
    request->setProperty ("getParent", getParent);
    const juce::String body = juce::JSON::toString (juce::var (request));

    // Each request gets its own context, but answers are not matched to requests: whichever
    // arrives last fills the list.
    auto context = std::make_shared<HttpStreamResponseContext>();
    m_pHttpStreamClient->run (FileServiceAddress::listingUrl(), body, 0, context);
}

void VeskFileListComponent::setHttpStreamClient (HttpStreamClient* client)
{
    // Passing the client that is already set skips this step, so it stays registered without a
    // gap.
    if (m_pHttpStreamClient != nullptr && m_pHttpStreamClient != client)
        m_pHttpStreamClient->setHttpStreamResponseOwner (nullptr);
    m_pHttpStreamClient = client;
    if (client != nullptr)
        client->setHttpStreamResponseOwner (this);
}

void VeskFileListComponent::onUpdate (const bool& busy, const bool& finished,
                                      std::shared_ptr<HttpStreamResponseContext> context)
{
    if (context == nullptr)
        return;
    // Always posted, also on the message thread: a report may come from inside the click of a
    // button that the answer is about to delete. Only the poster is touched here.
    m_poster.post ([this, busy = busy, finished = finished] { applyUpdate (busy, finished); });
}

void VeskFileListComponent::onResponse (const juce::String& text, std::shared_ptr<HttpStreamResponseContext> context)
{
    if (context == nullptr)
        return;
    m_poster.post ([this, text] { applyResponse (text); });
}

void VeskFileListComponent::emailChanged (juce::String email)
{
    m_email = email;
}

void VeskFileListComponent::applyUpdate (bool busy, bool finished)
{
    // The start report (busy, not finished) disables the component and with it every child button;
    // the report with finished set enables it again.
    setEnabled (finished);
    m_spinner.setVisible (busy);
}

void VeskFileListComponent::applyResponse (const juce::String& text)
{
    auto answer = FileListAnswer::parse (text);
    m_items = std::move (answer.items);
    m_breadcrumbs = std::move (answer.breadcrumbs);
    updateFileList();
}

void VeskFileListComponent::updateFileList()
{
    // This deletes the very buttons whose clicks start requests, so it must not run inside one of
    // their onClick calls.
    m_itemButtons.clear();
    m_selectButtons.clear();
    m_breadcrumbButtons.clear();
    m_pListHolder->removeAllChildren();

    for (const auto& item : m_items)
    {
        auto* itemButton = m_itemButtons.add (new juce::TextButton (item.name));
        itemButton->setColour (juce::TextButton::buttonColourId, juce::Colour (ItemButtonColours::fill (item.color)));
        itemButton->setColour (juce::TextButton::textColourOffId, juce::Colour (ItemButtonColours::text (item.color)));
        // Folders match in any letter case, while the video prefix below is case-sensitive:
        // "FOLDER" can be opened, "Video/mp4" cannot be selected.
        itemButton->setEnabled (item.type.equalsIgnoreCase ("folder"));
        itemButton->setLookAndFeel (&m_itemLookAndFeel);
        itemButton->onClick = [this, item] { fetchFolderContent (item.id, false); };
        m_pListHolder->addAndMakeVisible (itemButton);

        auto* selectButton = m_selectButtons.add (new juce::TextButton ("Select"));
        selectButton->setEnabled (item.type.startsWith ("video/"));
        // What choosing a video leads to is not decided yet; the button already carries its entry.
        selectButton->onClick = [item] { juce::ignoreUnused (item); };
        m_pListHolder->addAndMakeVisible (selectButton);
    }

    for (const auto& crumb : m_breadcrumbs)
    {
        auto* crumbButton = m_breadcrumbButtons.add (new juce::TextButton (crumb.first));
        const juce::String id = crumb.second;
        crumbButton->onClick = [this, id] { fetchFolderContent (id, false); };
        addAndMakeVisible (crumbButton);
    }

    m_noItemsLabel.setVisible (m_items.empty());
    // The size has not changed, so nothing else would place the new buttons.
    resized();
}

void VeskFileListComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000u));
}

void VeskFileListComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    m_backButton.setBounds (kMargin, kMargin, kCrumbWidth, kCrumbHeight);
    // Home ends at x = 110, so crumbs start at 120, 230, 340: one width plus a margin apart.
    for (int i = 0; i < m_breadcrumbButtons.size(); ++i)
        m_breadcrumbButtons[i]->setBounds (120 + 110 * i, kMargin, kCrumbWidth, kCrumbHeight);

    m_spinner.setBounds (w - kSpinnerWidth - kMargin, 0, kSpinnerWidth, kTopBarHeight);
    m_noItemsLabel.setBounds (0, kTopBarHeight, w, kTopBarHeight);

    // At a height of 40 the list starts at 40 with height 0 instead of getting -10.
    const int top = juce::jmin (kTopBarHeight, h);
    m_viewport.setBounds (0, top, w, h - top);

    m_pListHolder->setSize (w - kMargin, kRowHeight * m_itemButtons.size());
    for (int i = 0; i < m_itemButtons.size(); ++i)
    {
        // At width 600 the entry spans 10 to 480 and its Select button 490 to 590. Both arrays are
        // filled in pairs, so one index serves both.
        m_itemButtons[i]->setBounds (kMargin, kRowHeight * i, w - 130, kItemHeight);
        m_selectButtons[i]->setBounds (w - 110, kRowHeight * i, kSelectWidth, kItemHeight);
    }
}
