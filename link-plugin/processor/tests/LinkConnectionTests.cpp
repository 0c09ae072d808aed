// Registration with the link service and attachment to the source's segment, through the
// processor, with a stand-in link library.
#include "LinkProcessorFixture.h"

#include "processor/LinkProcessStatics.h"

#include <boost/interprocess/sync/named_recursive_mutex.hpp>

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

bool update (TolvaneLinkProcessor& p)
{
    ::testing::internal::CaptureStdout();
    const bool result = p.UpdateConnection();
    ::testing::internal::GetCapturedStdout();
    return result;
}

using LinkConnection = LinkProcessorTest;

TEST_F (LinkConnection, ConstructionFillsTheRecordBindsAndRefreshesOnce)
{
    auto p = make ("REAPER64");
    EXPECT_TRUE (p->isLinkLibraryLoaded());
    const auto record = p->getTrackInfo();
    EXPECT_EQ (record.clientType, 1);
    EXPECT_STREQ (record.hostName, "REAPER64");
    EXPECT_TRUE (record.dawAttached);
    EXPECT_EQ (record.pluginWrapperType, 0);
    EXPECT_EQ (record.dawType, 1);
    EXPECT_EQ (record.offset, 0);
    EXPECT_EQ (p->getApplication(), 2);
    EXPECT_EQ (p->getSourceIndex(), 0);
    EXPECT_EQ (p->getConnectionType(), -1);
    EXPECT_EQ (p->GetSessionName(), "");

    // The initialisation's own event asks for one refresh, posted to the message thread and
    // not run inside the construction; without a role it registers nothing.
    EXPECT_EQ (p->getLinkRefreshCount(), 0);
    settle (*p);
    EXPECT_EQ (p->getLinkRefreshCount(), 1);
    EXPECT_EQ (control.addCalls(), 0);
    EXPECT_EQ (p->getLinkMode(), 0);
    EXPECT_EQ (p->getOccupiedSources().size(), 13u);

    p.reset();
    EXPECT_EQ (control.openHandles(), 0);
}

TEST_F (LinkConnection, WithoutTheLibraryASenderStaysOffAndAReceiverAttaches)
{
    // A library whose Initialize failed stays loaded without a handle (its calls answer -15) and
    // its instance refreshes by itself to bind it later; a missing file or export is unloaded.
    struct Case { const char* name; const char* folder; int initializeResult; bool loaded; int addResult; };
    const Case cases[] {
        { "missingExport", FAKE_LINK_DIR_MISSING_EXPORT, 0, false, -16 },
        { "initialize-4", FAKE_LINK_DIR_FULL, -4, true, -15 },
        { "missingFile", FAKE_LINK_DIR_NONE, 0, false, -16 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        control.setInitializeResult (c.initializeResult);
        auto sender = make ("Reaper", c.folder);
        EXPECT_EQ (sender->isLinkLibraryLoaded(), c.loaded);
        sender->setConnectionType (0);
        sender->setSourceIndex (5);
        prepare (*sender);
        EXPECT_EQ (sender->getLastAddResult(), c.addResult);
        // Not a refusal of the source: the service is out of reach.
        EXPECT_FALSE (sender->getUserMessageStates().at (SelectedSourceInUse));
        EXPECT_EQ (sender->getActiveUserMessage(), LinkServiceUnavailable);
        EXPECT_EQ (sender->getLinkMode(), 0);

        auto receiver = make ("Reaper", c.folder);
        receiver->setConnectionType (1);
        receiver->setSourceIndex (5);
        prepare (*receiver);
        EXPECT_EQ (receiver->getLinkMode(), 2);
        EXPECT_EQ (receiver->getLastAddResult(), -1000);
        // No library, no events; a library without a handle refreshes by itself.
        quietly ([&] {
            if (c.loaded)
                testkit::runMessageLoopUntil ([&] { return sender->getLinkRefreshCount() > 0; }, 30s);
            else
                testkit::runMessageLoopFor (150ms);
        });
        EXPECT_EQ (sender->getLinkRefreshCount() > 0, c.loaded);
        EXPECT_EQ (sender->getLinkMode(), 0);
    }
    control.setInitializeResult (0);
    EXPECT_EQ (control.addCalls(), 0);
}

TEST_F (LinkConnection, SenderRegistersBeforePrepareAndAttachesAfter)
{
    auto p = make();
    settle (*p);
    p->setConnectionType (0);
    p->setSourceIndex (8);
    EXPECT_EQ (p->GetSessionName(), "PVTLLinkDovrin9");

    EXPECT_FALSE (update (*p)); // registered, not prepared
    EXPECT_EQ (control.addCalls(), 1);
    EXPECT_EQ (p->getLastAddResult(), 0);
    EXPECT_EQ (p->getTrackInfo().offset, 9);
    EXPECT_STRNE (p->getTrackInfo().uuid, "");
    EXPECT_STREQ (p->getTrackInfo().trackName, "Audio Track 1");
    EXPECT_TRUE (LinkProcessStatics::isOccupiedOffset (9));
    EXPECT_EQ (p->getLinkMode(), 0);

    prepare (*p);
    EXPECT_EQ (p->getLinkMode(), 1);
    EXPECT_EQ (control.removeCalls(), 1); // the session name still differed: removed and added again
    EXPECT_EQ (control.addCalls(), 2);
    EXPECT_EQ (control.trackCount(), 1);
    EXPECT_EQ (p->getTrackInfo().numInputChannels, 2);
    EXPECT_EQ (p->getTrackInfo().sampleRate, 48000);
    EXPECT_FALSE (p->isThisOffsetOccupied (8));

    EXPECT_TRUE (update (*p)); // nothing changed: no remove, no add, no detach
    EXPECT_EQ (control.removeCalls(), 1);
    EXPECT_EQ (control.addCalls(), 2);
    EXPECT_EQ (p->getLinkMode(), 1);

    p->setConnectionType (-1);
    EXPECT_TRUE (update (*p));
    EXPECT_EQ (p->getLinkMode(), 0);

    p.reset();
    EXPECT_FALSE (LinkProcessStatics::isOccupiedOffset (9));
    EXPECT_EQ (control.trackCount(), 0);
}

TEST_F (LinkConnection, NoRoleOrNoProductDoesNothing)
{
    auto p = make();
    prepare (*p);
    EXPECT_TRUE (update (*p));
    EXPECT_EQ (p->getLinkMode(), 0);
    EXPECT_EQ (control.addCalls(), 0);

    auto nobody = make ("Reaper", FAKE_LINK_DIR_FULL, "Tolvane Link Nobody");
    nobody->setConnectionType (0);
    prepare (*nobody);
    EXPECT_EQ (nobody->GetSessionName(), "");
    EXPECT_TRUE (update (*nobody));
    EXPECT_EQ (nobody->getLinkMode(), 0);
    EXPECT_EQ (control.addCalls(), 0);

    p->setConnectionType (0);
    p->setSourceIndex (40); // a key without offset
    EXPECT_EQ (p->GetSessionName(), "PVTLLinkDovrin-1");
    update (*p);
    EXPECT_EQ (control.addCalls(), 0);
}

TEST_F (LinkConnection, TwoDawHostsCompetingForOneSource)
{
    auto winner = make ("Reaper");
    auto loser = make ("Cubase");
    for (auto* p : { winner.get(), loser.get() })
    {
        p->setConnectionType (0);
        p->setSourceIndex (3);
        prepare (*p);
    }
    EXPECT_EQ (winner->getLastAddResult(), 0);
    EXPECT_EQ (winner->getLinkMode(), 1);
    EXPECT_EQ (loser->getLastAddResult(), -18);
    EXPECT_EQ (loser->getLinkMode(), 0);
    EXPECT_EQ (loser->getActiveUserMessage(), SelectedSourceInUse);
    EXPECT_TRUE (loser->isThisOffsetOccupied (3));

    // The loser's teardown leaves the winner's mark alone.
    loser.reset();
    EXPECT_TRUE (LinkProcessStatics::isOccupiedOffset (3));
    winner.reset();
    EXPECT_FALSE (LinkProcessStatics::isOccupiedOffset (3));
}

TEST_F (LinkConnection, ASecondInstanceOfTheProcessSeesTheSourceTaken)
{
    auto first = make();
    first->setConnectionType (0);
    first->setSourceIndex (2);
    prepare (*first);
    ASSERT_EQ (first->getLinkMode(), 1);

    auto second = make();
    quietly ([&] { second->updateSourcesOccupiedState(); });
    EXPECT_TRUE (second->isThisOffsetOccupied (2));
    EXPECT_FALSE (second->isThisOffsetOccupied (1));
}

TEST_F (LinkConnection, AReceiverStaysAttachedAcrossLinkEvents)
{
    auto receiver = make ("DOVRIN");
    receiver->setConnectionType (1);
    receiver->setSourceIndex (1);
    prepare (*receiver);
    ASSERT_EQ (receiver->getLinkMode(), 2);
    settle (*receiver);

    // A DAW elsewhere registers on this very source: the receiver is what it is meant for.
    control.addForeignTrack ("Reaper", 1);
    const auto printed = quietly ([&] {
        for (int i = 0; i < 3; ++i)
        {
            control.broadcast (3);
            testkit::runMessageLoopUntil ([&] { return receiver->getLinkRefreshCount() >= 2 + i; }, 30s);
        }
    });
    EXPECT_GE (receiver->getLinkRefreshCount(), 3);
    EXPECT_EQ (receiver->getLinkMode(), 2);
    EXPECT_EQ (printed.find ("UpdateConnection(1) ->"), std::string::npos) << printed; // never re-attached
}

TEST_F (LinkConnection, TenEventsWithin50msGiveOneRefresh)
{
    auto p = make();
    settle (*p);
    ASSERT_EQ (p->getLinkRefreshCount(), 1);
    quietly ([&] {
        std::thread library ([&] {
            for (int i = 0; i < 10; ++i)
            {
                control.broadcast (4);
                std::this_thread::sleep_for (4ms);
            }
        });
        library.join();
    });
    settle (*p);
    quietly ([&] { testkit::runMessageLoopFor (200ms); });
    EXPECT_EQ (p->getLinkRefreshCount(), 2);
}

TEST_F (LinkConnection, ApplicationMessageFollowsTheProcessListAndTheService)
{
    auto p = make();
    p->setConnectionType (0);
    p->setSourceIndex (4);
    prepare (*p);
    EXPECT_TRUE (p->getUserMessageStates().at (OpenApplication));
    EXPECT_TRUE (p->getUserMessageStates().at (ChooseLinkInput)); // no receiver on the segment

    helper->applicationRunning = true;
    quietly ([&] { p->updateSourcesOccupiedState(); });
    EXPECT_FALSE (p->getUserMessageStates().at (OpenApplication));

    helper->applicationRunning = false;
    control.setApplicationAttached (4, "DOVRIN", true);
    quietly ([&] { p->updateSourcesOccupiedState(); });
    EXPECT_FALSE (p->getUserMessageStates().at (OpenApplication));

    auto receiver = make ("DOVRIN");
    receiver->setConnectionType (1);
    receiver->setSourceIndex (4);
    prepare (*receiver);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    buffer.clear();
    p->processBlock (buffer, midi);      // a fresh sender beat
    receiver->processBlock (buffer, midi); // stamps the receiver beat
    quietly ([&] { p->updateUserMessageStates(); });
    EXPECT_FALSE (p->getUserMessageStates().at (ChooseLinkInput));

    // The receiver goes: once its beat is older than 650 ms the message is back.
    receiver.reset();
    quietly ([&] { testkit::runMessageLoopFor (700ms); p->updateUserMessageStates(); });
    EXPECT_TRUE (p->getUserMessageStates().at (ChooseLinkInput));
}

// Input and output of a block of a sine at `phase`.
void fillSine (juce::AudioBuffer<float>& buffer, int start)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.5f * std::sin (0.05f * static_cast<float> (start + i)) * (ch == 0 ? 1.0f : -1.0f));
}

TEST_F (LinkConnection, ReceiverPlaysTheSendersInputAtAConstantOffset)
{
    auto sender = make ("Reaper");
    auto receiver = make ("DOVRIN");
    sender->setConnectionType (0);
    sender->setSourceIndex (6);
    receiver->setConnectionType (1);
    receiver->setSourceIndex (6);
    prepare (*sender);
    prepare (*receiver);
    ASSERT_EQ (sender->getLinkMode(), 1);
    ASSERT_EQ (receiver->getLinkMode(), 2);

    constexpr int block = 64;
    std::vector<float> sent, received;
    juce::MidiBuffer midi;
    for (int b = 0; b < 40; ++b)
    {
        juce::AudioBuffer<float> in (2, block);
        fillSine (in, b * block);
        sent.insert (sent.end(), in.getReadPointer (0), in.getReadPointer (0) + block);
        sender->processBlock (in, midi);
        EXPECT_FLOAT_EQ (in.getSample (0, 5), sent[static_cast<std::size_t> (b * block + 5)]); // passes through

        juce::AudioBuffer<float> out (2, block);
        out.clear();
        receiver->processBlock (out, midi);
        received.insert (received.end(), out.getReadPointer (0), out.getReadPointer (0) + block);
    }

    // Find the offset from the first non-silent sample, then every later sample must match.
    const auto first = std::find_if (received.begin(), received.end(), [] (float v) { return v != 0.0f; });
    ASSERT_NE (first, received.end());
    const auto start = static_cast<std::size_t> (first - received.begin());
    std::size_t offset = 0;
    while (offset <= static_cast<std::size_t> (block) && std::abs (received[start] - sent[start - std::min (start, offset)]) > 1e-6f)
        ++offset;
    ASSERT_LE (offset, static_cast<std::size_t> (block));
    for (std::size_t i = start; i < received.size(); ++i)
        ASSERT_NEAR (received[i], sent[i - offset], 1e-6f) << i;
}

TEST_F (LinkConnection, MutedSenderStillSendsAndOfflineBounceSettingBypasses)
{
    auto sender = make();
    sender->setConnectionType (0);
    sender->setSourceIndex (7);
    prepare (*sender);
    ASSERT_EQ (sender->getLinkMode(), 1);
    sender->setMute (true);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    fillSine (buffer, 1);
    sender->processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);

    // Offline with the setting off: works as usual (muted).
    sender->setNonRealtime (true);
    fillSine (buffer, 1);
    sender->processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);

    // With the setting on: every offline block passes untouched.
    sender->toggleDisableOnOfflineBounce();
    EXPECT_TRUE (sender->isDisableOnOfflineBounceEnabled());
    fillSine (buffer, 1);
    sender->processBlock (buffer, midi);
    EXPECT_GT (buffer.getMagnitude (0, 64), 0.1f);
    sender->setNonRealtime (false);
    sender->processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
    sender->toggleDisableOnOfflineBounce();
    EXPECT_FALSE (sender->isDisableOnOfflineBounceEnabled());
}

} // namespace

namespace {

// One host change on a live link: which side goes through prepare again, and with what.
struct Reprepare
{
    const char* name;
    bool senderSide;
    int block;
    double rate;
    int channels;
};

void PrintTo (const Reprepare& c, std::ostream* os) { *os << c.name; }

class LinkReprepare : public LinkProcessorTest, public ::testing::WithParamInterface<Reprepare>
{
protected:
    // A side of the link as its host runs it: its block, rate and channels, and its own clock.
    struct Side
    {
        std::unique_ptr<TolvaneLinkProcessor> processor;
        int block = 512;
        double rate = 48000.0;
        int channels = 2;
        double time = 0.0;          // seconds of audio processed
        std::uint64_t samples = 0;  // samples processed since the start
    };

    static void configure (Side& side, int block, double rate, int channels)
    {
        using S = juce::AudioChannelSet;
        const auto set = channels == 6 ? S::create5point1() : S::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (side.processor->setBusesLayout (layout));
        side.block = block;
        side.rate = rate;
        side.channels = channels;
        prepare (*side.processor, block, rate);
    }

    // Runs both hosts for `seconds` of audio, each at its own rate. The sender plays a 0.5
    // sine of 1 kHz on every channel; returns the receiver's blocks (channel 0) with the time
    // at which each began, and checks that the receiver's channels beyond the sender's are silent.
    std::vector<std::pair<double, std::vector<float>>> run (double seconds)
    {
        std::vector<std::pair<double, std::vector<float>>> blocks;
        const double end = std::max (sender.time, receiver.time) + seconds;
        juce::MidiBuffer midi;
        while (receiver.time < end)
        {
            if (sender.time <= receiver.time)
            {
                juce::AudioBuffer<float> in (sender.channels, sender.block);
                for (int i = 0; i < sender.block; ++i)
                {
                    const auto v = 0.5f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * sender.time
                                                                        + 2.0 * juce::MathConstants<double>::pi * 1000.0 * i / sender.rate));
                    for (int c = 0; c < sender.channels; ++c)
                        in.setSample (c, i, v);
                }
                midi.clear();
                sender.processor->processBlock (in, midi);
                sender.time += sender.block / sender.rate;
            }
            else
            {
                juce::AudioBuffer<float> out (receiver.channels, receiver.block);
                out.clear();
                midi.clear();
                receiver.processor->processBlock (out, midi);
                for (int c = sender.channels; c < receiver.channels; ++c)
                    EXPECT_EQ (out.getMagnitude (c, 0, receiver.block), 0.0f) << "channel " << c;
                blocks.emplace_back (receiver.time, std::vector<float> (out.getReadPointer (0), out.getReadPointer (0) + receiver.block));
                receiver.time += receiver.block / receiver.rate;
            }
        }
        return blocks;
    }

    // Seconds from `from` until the receiver plays the sender's sine at its level for good
    // (every later block): -1 when it never does.
    static double backAfter (const std::vector<std::pair<double, std::vector<float>>>& blocks, double from)
    {
        double since = -1.0;
        for (const auto& [time, samples] : blocks)
        {
            double sum = 0.0;
            float peak = 0.0f;
            for (float v : samples)
            {
                sum += double (v) * v;
                peak = std::max (peak, std::abs (v));
            }
            const double rms = std::sqrt (sum / double (samples.size()));
            EXPECT_LT (peak, 0.52f) << "at " << time << " s: more than the one sender";
            const bool playing = std::abs (rms - 0.3536) < 0.03;
            if (! playing)
                since = -1.0;
            else if (since < 0.0)
                since = time - from;
        }
        return since;
    }

    Side sender, receiver;
};

} // namespace

// A host changes its block size, rate or channels while the link plays: the side goes through
// prepare again, the link plays again within a second, and the service's record follows.
TEST_P (LinkReprepare, TheLinkPlaysAgainAndTheRecordFollows)
{
    const auto& c = GetParam();
    sender.processor = make ("Reaper");
    receiver.processor = make ("DOVRIN");
    sender.processor->setConnectionType (0);
    sender.processor->setSourceIndex (7);
    receiver.processor->setConnectionType (1);
    receiver.processor->setSourceIndex (7);
    configure (sender, 512, 48000.0, 2);
    configure (receiver, 512, 48000.0, 2);
    ASSERT_EQ (sender.processor->getLinkMode(), 1);
    ASSERT_EQ (receiver.processor->getLinkMode(), 2);
    ASSERT_GE (backAfter (run (1.0), 0.0), 0.0) << "the link never played";

    auto& side = c.senderSide ? sender : receiver;
    const double changedAt = std::max (sender.time, receiver.time);
    configure (side, c.block, c.rate, c.channels);
    settle (*sender.processor);
    settle (*receiver.processor);
    EXPECT_EQ (sender.processor->getLinkMode(), 1);
    EXPECT_EQ (receiver.processor->getLinkMode(), 2);

    const double back = backAfter (run (2.0), changedAt);
    EXPECT_GE (back, 0.0) << "the link does not play again";
    EXPECT_LE (back, 1.0);

    const auto offset = sender.processor->getTrackInfo().offset;
    ASSERT_GE (offset, 0);
    TrackInfo_t record {};
    ASSERT_EQ (control.trackAtOffset (offset, &record), 0);
    EXPECT_EQ (record.numInputChannels, sender.channels);
    EXPECT_EQ (record.numOutputChannels, sender.channels);
    EXPECT_EQ (record.sampleRate, static_cast<int> (sender.rate));
    EXPECT_EQ (record.inputChannelFormat, toInt (sender.processor->getInputMultiChannelFormat()));
    EXPECT_EQ (control.trackCount(), 1);
}

INSTANTIATE_TEST_SUITE_P (HostChanges, LinkReprepare, ::testing::Values (
    Reprepare { "senderBlock128", true, 128, 48000.0, 2 },
    Reprepare { "senderBlock2048", true, 2048, 48000.0, 2 },
    Reprepare { "senderRate44100", true, 512, 44100.0, 2 },
    Reprepare { "senderChannels6", true, 512, 48000.0, 6 },
    Reprepare { "receiverBlock128", false, 128, 48000.0, 2 },
    Reprepare { "receiverBlock2048", false, 2048, 48000.0, 2 },
    Reprepare { "receiverRate44100", false, 512, 44100.0, 2 },
    Reprepare { "receiverChannels6", false, 512, 48000.0, 6 }),
    [] (const auto& info) { return std::string (info.param.name); });

// A source change while another process's instance holds the old session's mutex (live, just
// slow to let go): the change, detach and attach together, is done within the transport's one
// bound, and the instance ends attached to the new source.
TEST_F (LinkConnection, ASourceChangeBehindAHeldMutexReturnsWithinTheTransportBound)
{
    auto receiver = make ("DOVRIN");
    receiver->setConnectionType (1);
    receiver->setSourceIndex (1);
    prepare (*receiver);
    ASSERT_EQ (receiver->getLinkMode(), 2);
    const auto oldSession = receiver->GetSessionName();

    std::promise<void> held, release;
    std::thread holder ([&] {
        boost::interprocess::named_recursive_mutex mutex (boost::interprocess::open_only,
                                                          tolvane::link::CSharedMemoryIPC::mutexNameFor (oldSession).c_str());
        mutex.lock();
        held.set_value();
        release.get_future().wait();
        mutex.unlock();
    });
    held.get_future().wait();

    receiver->setSourceIndex (2);
    const auto start = std::chrono::steady_clock::now();
    const bool attached = update (*receiver);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);
    release.set_value();
    holder.join();

    EXPECT_TRUE (attached);
    EXPECT_EQ (receiver->getLinkMode(), 2);
    EXPECT_NE (receiver->GetSessionName(), oldSession);
    EXPECT_LE (took.count(), tolvane::link::CSharedMemoryIPC::kAttachLimitMs + 1000) << "the source change waited past the bound";
}
