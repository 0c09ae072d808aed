// The processor's saved state, its restore and the track names it reports.
#include "LinkProcessorFixture.h"

#include "processor/LinkProcessStatics.h"

namespace {

using LinkProcessorState = LinkProcessorTest;

std::string stateOf (TolvaneLinkProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    // Conversion to text stops at the terminating zero, so a visible "<NUL>" marks its presence.
    // The size is tested first because an empty block has no last byte to read.
    return block.toString().toStdString() + (block.getSize() > 0 && static_cast<const char*> (block.getData())[block.getSize() - 1] == 0 ? "<NUL>" : "");
}

// Passes the text without a terminating zero, so these restores also cover state data that lacks
// the one the processor writes.
void restore (TolvaneLinkProcessor& p, const std::string& text)
{
    ::testing::internal::CaptureStdout();
    p.setStateInformation (text.data(), static_cast<int> (text.size()));
    ::testing::internal::GetCapturedStdout();
}

TEST_F (LinkProcessorState, FreshDovrinSavesTheGoldenText)
{
    auto p = make();
    EXPECT_EQ (stateOf (*p),
               R"({"application":2,"connectionType":-1,"index":0,"mute":false,"name":"","roleSender":false,"trackid":"","trackname":"","version":1}<NUL>)");

    // The lower-case name still selects application 1, whose default index is 1000 where
    // application 2 starts at 0.
    TolvaneLinkProcessor plain ("tolvane link ferrow", "Reaper"); // no wrapper: nothing bound
    EXPECT_EQ (plain.getApplication(), 1);
    EXPECT_EQ (stateOf (plain),
               R"({"application":1,"connectionType":-1,"index":1000,"mute":false,"name":"","roleSender":false,"trackid":"","trackname":"","version":1}<NUL>)");
}

TEST_F (LinkProcessorState, RestoreTable)
{
    struct Case
    {
        const char* name;
        std::string text;
        int connectionType;
        int index;
        bool mute;
        std::string session;
    };
    // A version of 0 or a version stored as text rejects the whole state and leaves the defaults
    // -1 and 0, while the newer version 2 is accepted. An index of 2.9 is truncated to 2, not
    // rounded. The role flag alone does not set a connection type, though the index beside it is
    // still read.
    const Case cases[] {
        { "sending", R"({"connectionType":0,"index":3,"mute":true,"version":1})", 0, 3, true, "PVTLLinkDovrin3" },
        { "roleSenderAlone", R"({"roleSender":true,"index":2,"version":1})", -1, 2, false, "" },
        { "version0", R"({"connectionType":1,"index":5,"version":0})", -1, 0, false, "" },
        { "versionText", R"({"connectionType":1,"index":5,"version":"1"})", -1, 0, false, "" },
        { "version2", R"({"connectionType":1,"index":5,"version":2})", 1, 5, false, "PVTLLinkDovrin5" },
        { "fractionalIndex", R"({"connectionType":1,"index":2.9,"version":1})", 1, 2, false, "PVTLLinkDovrin2" },
        { "malformed", R"({"connectionType":1,)", -1, 0, false, "" },
        { "otherProduct", R"({"application":1,"connectionType":1,"index":1002,"version":1})", 1, 1002, false, "PVTLLinkFerrow1002" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = make();
        // Preparing first means the restore itself has to open the session on a processor that is
        // already set up.
        prepare (*p);
        restore (*p, c.text);
        EXPECT_EQ (p->getConnectionType(), c.connectionType);
        EXPECT_EQ (p->getSourceIndex(), c.index);
        EXPECT_EQ (p->isMuted(), c.mute);
        EXPECT_EQ (p->GetSessionName(), c.session);
        // No session means mode 0; otherwise connection type 0 gives mode 1 and type 1 gives mode
        // 2.
        EXPECT_EQ (p->getLinkMode(), c.session.empty() ? 0 : (c.connectionType == 0 ? 1 : 2));
    }
}

TEST_F (LinkProcessorState, RestoringIntoARegisteredSenderRegistersExactlyOnce)
{
    auto p = make();
    // Type and source are chosen before preparing, so a single registration follows and the add
    // count starts at 1.
    p->setConnectionType (0);
    p->setSourceIndex (1);
    prepare (*p);
    ASSERT_EQ (p->getLinkMode(), 1);
    ASSERT_EQ (control.addCalls(), 1);
    // Copied into a string because the restore replaces the identifier in the track record.
    const std::string oldUuid = p->getTrackInfo().uuid;

    const auto saved = stateOf (*p);
    EXPECT_NE (saved.find ("\"trackid\":\"" + oldUuid + "\""), std::string::npos);
    // Drops the five characters of the "<NUL>" marker that stateOf appended, leaving only the
    // saved JSON.
    restore (*p, saved.substr (0, saved.size() - 5));
    EXPECT_EQ (control.addCalls(), 2);
    EXPECT_EQ (p->getLastAddResult(), 0);
    // Two adds but one track: the earlier registration was removed, not left beside the new one.
    EXPECT_EQ (control.trackCount(), 1);
    EXPECT_STRNE (p->getTrackInfo().uuid, "");
    EXPECT_STRNE (p->getTrackInfo().uuid, oldUuid.c_str()); // the stored identifier is never reused
    EXPECT_EQ (p->getLinkMode(), 1);

    // Later refreshes find it registered.
    quietly ([&] { p->UpdateConnection(); control.broadcast (4); });
    // The broadcast may leave a refresh pending, so the add count is only meaningful once the
    // message loop has worked it off.
    settle (*p);
    EXPECT_EQ (control.addCalls(), 2);
    EXPECT_EQ (p->getActiveUserMessage() == SelectedSourceInUse, false);
}

TEST_F (LinkProcessorState, GeneratedTrackNamesAreUniqueInTheProcess)
{
    LinkProcessStatics::reserveTrackName ("Audio Track 1");
    LinkProcessStatics::reserveTrackName ("audio track 2");
    auto p = make();
    // Numbers 1 and 2 are reserved in different letter case and both are skipped. The second call
    // must return the same name, not generate another.
    EXPECT_EQ (p->getTrackName(), "Audio Track 3");
    EXPECT_EQ (p->getTrackName(), "Audio Track 3");

    // The host names the track: the generated name is freed and the service told.
    p->setConnectionType (0);
    prepare (*p);
    // Taken after preparing, so only the update caused by the renaming is counted.
    const int updates = control.updateCalls();
    juce::AudioProcessor::TrackProperties properties;
    properties.name = "Vocals";
    quietly ([&] { p->updateTrackProperties (properties); });
    EXPECT_EQ (control.updateCalls(), updates + 1);
    EXPECT_STREQ (p->getTrackInfo().trackName, "Vocals");
    const auto names = LinkProcessStatics::trackNames();
    EXPECT_EQ (std::count (names.begin(), names.end(), juce::String ("Audio Track 3")), 0);

    // A restored generated name is reserved, in the case it was saved in.
    restore (*p, R"({"trackname":"audio track 4","version":1})");
    auto q = make();
    // Number 3 is free again since the host named the track. It goes to q, and because the
    // restored "audio track 4" blocks 4, r receives 5.
    EXPECT_EQ (q->getTrackName(), "Audio Track 3");
    auto r = make();
    EXPECT_EQ (r->getTrackName(), "Audio Track 5");
    const auto reserved = LinkProcessStatics::trackNames();
    EXPECT_EQ (std::count (reserved.begin(), reserved.end(), juce::String ("audio track 4")), 1);

    // A state without a track name clears the stored one.
    auto idle = make();
    restore (*idle, R"({"trackname":"Bass","version":1})");
    EXPECT_NE (stateOf (*idle).find ("\"trackname\":\"Bass\""), std::string::npos);
    restore (*idle, R"({"version":1})");
    EXPECT_NE (stateOf (*idle).find ("\"trackname\":\"\""), std::string::npos);
    idle.reset();

    // Reserved names are shared by the whole process. Names left behind would shift the numbers
    // that later tests expect, so the processors go first and the hand-reserved names are then
    // released.
    q.reset();
    r.reset();
    p.reset();
    LinkProcessStatics::releaseTrackName ("Audio Track 1");
    LinkProcessStatics::releaseTrackName ("audio track 2");
    LinkProcessStatics::releaseTrackName ("audio track 4");
}

TEST_F (LinkProcessorState, DestroyingOffTheMessageThreadWritesSettingsThere)
{
    auto p = make();
    // Changes a setting from its default, so the file has something to show at the end.
    p->toggleDisableOnOfflineBounce();
    // Fetched while the processor exists, because the waits below need the path after it is
    // destroyed.
    const auto file = p->getSettingsFile();
    std::thread other ([&] { p.reset(); });
    // The posted deletion runs here, on the message thread, after the processor is gone.
    testkit::runMessageLoopUntil ([&] { return file.existsAsFile(); }, std::chrono::seconds (2));
    other.join();
    // Covers a deletion that was posted only after the first wait had run out; after the join the
    // processor is certainly gone.
    testkit::runMessageLoopUntil ([&] { return file.existsAsFile(); }, std::chrono::seconds (2));
    // A new settings object reads the file, which shows that the change reached the disk.
    EXPECT_TRUE (LinkSettings (file).isDisableOnOfflineBounceEnabled());
}

} // namespace
