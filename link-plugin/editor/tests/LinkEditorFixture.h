#pragma once
// A link processor bound to the stand-in link library, with the plug-in's editor factory, a
// private settings folder and a private maker's folder (so that no installed service or
// application is ever reached).
#include "LinkProcessorFixture.h"
#include "TolvaneLinkEditor.h"

#include "guikit/AppProperties.h"

#include <cstdlib>
#include <memory>

class LinkEditorTest : public LinkProcessorTest
{
protected:
    // The main component's children, in the order the component creates them.
    enum Child
    {
        kSources, kOpenApp, kRoleSender, kRoleReceiver, kBlockSize, kLatency, kLatencyEdit, kLatencySet,
        kMute, kConnected, kMenu, kTrackName, kLayout, kTrackColor, kMessage, kNumChildren
    };

    void SetUp() override
    {
        LinkProcessorTest::SetUp();
        juce::File (maker).createDirectory();
        setenv ("TOLVANE_LINK_MAKER_DIR", maker.c_str(), 1);
        setenv ("TOLVANE_SETTINGS_DIR", dir.path().c_str(), 1);
        TolvaneLinkProcessor::setEditorFactory (&TolvaneLinkEditor::create);
        TolvaneLinkEditor::configureSettings ("Tolvane Link Dovrin");
    }

    void TearDown() override
    {
        CAppProperties::Close();
        TolvaneLinkProcessor::setEditorFactory (nullptr);
    }

    // Opens `p`'s editor the way a host does (the processor then reports it as active).
    static std::unique_ptr<TolvaneLinkEditor> open (TolvaneLinkProcessor& p)
    {
        std::unique_ptr<TolvaneLinkEditor> editor;
        quietly ([&] { editor.reset (dynamic_cast<TolvaneLinkEditor*> (p.createEditorIfNeeded())); });
        return editor;
    }

    // A processor prepared for stereo blocks of `block` samples.
    static void prepare (TolvaneLinkProcessor& p, int block = 64, double rate = 48000.0)
    {
        quietly ([&] {
            p.setRateAndBufferSizeDetails (rate, block);
            p.prepareToPlay (rate, block);
        });
    }

    template <typename T = juce::Component>
    static T& child (TolvaneLinkEditor& editor, Child which)
    {
        auto* c = dynamic_cast<T*> (editor.getUI().getChildComponent (which));
        EXPECT_NE (c, nullptr) << "child " << which;
        return *c;
    }

    // Clicks `button` the way a user does, lets the click arrive and returns what was logged.
    static std::string click (juce::Button& button)
    {
        return quietly ([&] {
            button.triggerClick();
            testkit::runMessageLoopFor (std::chrono::milliseconds (20));
            testkit::runPendingMessages();
        });
    }

    static juce::ComboBox& sources (TolvaneLinkEditor& e) { return child<juce::ComboBox> (e, kSources); }

    // Number of segment attachments that `text` (the processor's log) reports.
    static int attachments (const std::string& text)
    {
        int count = 0;
        for (auto at = text.find (") -> 1\n"); at != std::string::npos; at = text.find (") -> 1\n", at + 1))
            ++count;
        return count;
    }

    std::string maker = dir.file ("maker");
};
