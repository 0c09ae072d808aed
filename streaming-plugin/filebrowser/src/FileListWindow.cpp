/*
 * Hosts the browser as a member that the window shows but doesn't own, and fetches the root folder
 * anew on each open.
 */
#include "filebrowser/FileListWindow.h"

#include <limits>

FileListWindow::FileListWindow()
    : juce::DocumentWindow ("File List", juce::Colours::lightgrey, juce::DocumentWindow::allButtons, false)
{
    setUsingNativeTitleBar (true);
    m_fileList.setSize (VeskFileListComponent::kDefaultSize, VeskFileListComponent::kDefaultSize);
    // The true makes the window take the content's size, so the browser must be sized before this
    // call.
    setContentNonOwned (&m_fileList, true);
    setResizable (true, false);
    setResizeLimits (kMinimumSize, kMinimumSize, std::numeric_limits<int>::max(), std::numeric_limits<int>::max());

    // Without a display (a headless run) there is no screen to centre on.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        centreWithSize (getWidth(), getHeight());
}

FileListWindow::~FileListWindow()
{
    clearContentComponent();
}

void FileListWindow::open()
{
    setVisible (true);
    toFront (true);
    m_fileList.fetchFolderContent ({}, false);
}

void FileListWindow::setVisible (bool shouldBeVisible)
{
    if (shouldBeVisible && ! isOnDesktop())
        addToDesktop();
    // The base class is named because a plain setVisible would call this override again without
    // end.
    juce::DocumentWindow::setVisible (shouldBeVisible);
}

void FileListWindow::closeButtonPressed()
{
    setVisible (false);
}
