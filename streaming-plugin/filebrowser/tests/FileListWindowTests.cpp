// The "File List" window on a real (virtual) display: created hidden and off the desktop, put
// there when first opened, hidden by its close button, and fetching the root at every opening.
#include "FakeHttpClient.h"
#include "filebrowser/FileListWindow.h"

#include <gtest/gtest.h>
#include <testkit/JuceTestSupport.h>

namespace {

using namespace std::chrono_literals;

TEST (FileListWindow, IsCreatedHiddenAndOffTheDesktop)
{
    FileListWindow window;
    EXPECT_EQ (window.getName(), "File List");
    EXPECT_FALSE (window.isVisible());
    EXPECT_FALSE (window.isOnDesktop());
    EXPECT_EQ (window.getBackgroundColour().getARGB(), 0xffd3d3d3u);
    EXPECT_EQ (window.getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasCloseButton,
               juce::ComponentPeer::windowHasCloseButton);
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_TRUE (window.isResizable());
    EXPECT_EQ (window.getContentComponent(), &window.fileList());
    EXPECT_EQ (window.fileList().getWidth(), 600);
    EXPECT_EQ (window.fileList().getHeight(), 600);

    auto* limits = window.getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 250);
    EXPECT_EQ (limits->getMinimumHeight(), 250);
    // The largest int, meaning that the window has no upper size limit of its own.
    EXPECT_EQ (limits->getMaximumWidth(), 2147483647);
    EXPECT_EQ (limits->getMaximumHeight(), 2147483647);
}

TEST (FileListWindow, OpensFetchesClosesAndReopens)
{
    // Declared outside the block so that it outlives the window; the check at the end needs it to
    // see that the destroyed list has unregistered itself.
    FakeHttpClient client;
    {
        FileListWindow window;
        window.fileList().setHttpStreamClient (&client);

        window.open();
        EXPECT_TRUE (window.isOnDesktop());
        EXPECT_TRUE (window.isVisible());
        ASSERT_EQ (client.runCount(), 1u);
        // The fallback "x" tells a missing parentId from one that is present and empty.
        EXPECT_EQ (juce::JSON::parse (client.runAt (0).body).getProperty ("parentId", "x").toString(), "");
        client.finish (0, R"({"files":[{"name":"Clips","type":"folder"}]})");
        // The reports are only queued by finish, so the loop must run before the listing exists.
        testkit::runMessageLoopFor (50ms);

        window.closeButtonPressed();
        // Closing only hides the window: it keeps its place on the desktop and its listing.
        EXPECT_FALSE (window.isVisible());
        EXPECT_TRUE (window.isOnDesktop());

        window.open();
        EXPECT_TRUE (window.isVisible());
        EXPECT_EQ (client.runCount(), 2u);
        // Until the new answer arrives the previous listing stays.
        auto* viewport = dynamic_cast<juce::Viewport*> (window.fileList().getChildComponent (0));
        // The list adds its viewport before any other child, so it is found at index 0.
        ASSERT_NE (viewport, nullptr);
        // One entry makes two children, its own button and its Select button. The second run has
        // not been answered, so they come from the first.
        EXPECT_EQ (viewport->getViewedComponent()->getNumChildComponents(), 2);
    }
    EXPECT_EQ (client.currentOwner(), nullptr);
}

} // namespace
