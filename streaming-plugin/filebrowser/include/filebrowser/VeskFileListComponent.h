#pragma once
#include "filebrowser/EmailListener.h"
#include "filebrowser/FileButtonLookAndFeel.h"
#include "filebrowser/FileListAnswer.h"
#include "filebrowser/FileListLookAndFeel.h"
#include "filebrowser/MessageThreadPoster.h"
#include "filebrowser/VeskItem.h"

#include <HttpStreamClient.h>
#include <HttpStreamResponseOwner.h>
#include <guikit/BaseSpinner.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// Lists one folder of the user's file service: a button per entry (folders open with a click),
// a "Select" button beside each, a breadcrumb trail and a "Home" button. Each step is one
// request through the plug-in's HTTP client; each answer replaces the whole listing.
class VeskFileListComponent : public juce::Component,
                              public HttpStreamResponseOwner,
                              public EmailListener
{
public:
    VeskFileListComponent();
    // Detaches from the HTTP client, so that no further report arrives.
    ~VeskFileListComponent() override;

    // Requests the listing of the folder with that id (empty: the root). Message thread.
    void fetchFolderContent (juce::String parentId, bool getParent);
    // Uses this HTTP client (not owned) from now on; null detaches from the current one.
    void setHttpStreamClient (HttpStreamClient* client);
    // Rebuilds every button from the stored entries and breadcrumbs. Message thread.
    void updateFileList();

    // Progress of a request: disables the browser and shows the spinner while it connects. Any thread.
    void onUpdate (const bool& busy, const bool& finished, std::shared_ptr<HttpStreamResponseContext> context) override;
    // The answer of a request, or an error text: replaces the listing. Any thread.
    void onResponse (const juce::String& text, std::shared_ptr<HttpStreamResponseContext> context) override;
    // Stores the account e-mail that later requests carry. Message thread.
    void emailChanged (juce::String email) override;

    // Fills the browser with black.
    void paint (juce::Graphics& g) override;
    // Lays out the Home button, the breadcrumbs, the spinner, the empty label and the list.
    void resized() override;

    // The size the browser is created at.
    static constexpr int kDefaultSize = 600;

private:
    void applyUpdate (bool busy, bool finished);
    void applyResponse (const juce::String& text);

    // First, so that they outlive every button that uses them.
    FileListLookAndFeel m_listLookAndFeel;
    FileButtonLookAndFeel m_itemLookAndFeel;
    juce::Viewport m_viewport;
    juce::Component* m_pListHolder = nullptr;
    HttpStreamClient* m_pHttpStreamClient = nullptr;
    juce::TextButton m_backButton { "backButton" };
    juce::OwnedArray<juce::TextButton> m_breadcrumbButtons;
    juce::OwnedArray<juce::TextButton> m_itemButtons;
    juce::OwnedArray<juce::TextButton> m_selectButtons;
    BaseSpinner m_spinner;
    std::vector<VeskItem> m_items;
    std::vector<FileListAnswer::Breadcrumb> m_breadcrumbs;
    juce::Label m_noItemsLabel { "noItemsLabel", "No items in this folder" };
    juce::String m_email;
    // Last, so that it goes first: reports still queued for the browser are then dropped.
    MessageThreadPoster m_poster;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskFileListComponent)
};
