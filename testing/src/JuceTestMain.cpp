// A GoogleTest main for tests that use JUCE: the message manager lives on the main thread
// for the whole run, so tests can construct components and run the message loop.
#include "testkit/JuceTestSupport.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#if TOLVANE_TEST_MAIN_X11
 #include <X11/Xlib.h>

namespace {
// JUCE installs its X error handlers only inside a JUCEApplication; a test program is not one,
// and without a window manager some hints name atoms that do not exist. Report, don't exit.
int reportXError (Display*, XErrorEvent* event)
{
    std::fprintf (stderr, "X error %d for request %d ignored\n", (int) event->error_code, (int) event->request_code);
    return 0;
}
} // namespace
#endif


int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
   #if TOLVANE_TEST_MAIN_X11
    XInitThreads();
    XSetErrorHandler (reportXError);
   #endif
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
