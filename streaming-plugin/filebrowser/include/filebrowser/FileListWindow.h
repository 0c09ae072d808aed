#pragma once
#include "filebrowser/VeskFileListComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The desktop window "File List" that holds the folder browser. Created hidden and off the
// desktop; it goes on the desktop when first shown. Closing only hides it.
class FileListWindow : public juce::DocumentWindow
{
public:
    FileListWindow();
    // Takes the browser out of the window before both go.
    ~FileListWindow() override;

    // Shows the window (putting it on the desktop the first time), brings it to the front and
    // requests the root folder again.
    void open();
    // The browser, for handing it the HTTP client and the account e-mail.
    VeskFileListComponent& fileList() noexcept { return m_fileList; }

    // Puts the window on the desktop before it is first shown.
    void setVisible (bool shouldBeVisible) override;
    // Hides the window; the listing stays.
    void closeButtonPressed() override;

    // Smallest width and height the user can give the window.
    static constexpr int kMinimumSize = 250;

private:
    VeskFileListComponent m_fileList;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileListWindow)
};
