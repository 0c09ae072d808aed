// The link processor headless: its buses and product, its host name, the channel order and label
// it finds for real JUCE bus layouts, and the link callback.
#include "processor/TolvaneLinkProcessor.h"
#include "routing/LayoutTables.h"

#include "testkit/JuceTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using S = juce::AudioChannelSet;

// Drives TolvaneLinkProcessor as a host would: set a bus layout, call prepareToPlay, then read the
// format, label and message this leaves behind. The product name affects which layouts are
// accepted, and the host name selects the table a layout is looked up in, so one channel set can
// give different results. The callback tests follow the other path, where an event on a foreign
// thread is posted to the message loop and becomes a delayed refresh there.
juce::AudioProcessor::BusesLayout busesOf (const S& in, const S& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

TEST (TolvaneLinkProcessor, HasStereoBusesAndItsProductFromItsName)
{
    // A name that is none of the three products gives application 0 and still yields a working
    // stereo processor.
    const std::vector<std::pair<const char*, int>> names {
        { "Tolvane Link Ferrow", 1 }, { "Tolvane Link Dovrin", 2 }, { "Tolvane Link Loddin", 3 }, { "Something Else", 0 },
    };
    for (const auto& [name, application] : names)
    {
        SCOPED_TRACE (name);
        TolvaneLinkProcessor processor (name, "Reaper");
        EXPECT_EQ (processor.getName(), name);
        EXPECT_EQ (processor.getApplication(), application);
        ASSERT_EQ (processor.getBusCount (true), 1);
        ASSERT_EQ (processor.getBusCount (false), 1);
        EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
        EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
        EXPECT_EQ (processor.getBus (true, 0)->getCurrentLayout(), S::stereo());
        EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), S::stereo());
        // prepareToPlay has not been called yet, so these are the values a new processor starts
        // with.
        EXPECT_EQ (processor.getInputMultiChannelFormat(), MultiChannelFormats::Stereo);
        EXPECT_EQ (processor.getLayoutText(), "2.0");
        EXPECT_EQ (processor.getUserMessage(), "");
    }

    TolvaneLinkProcessor shipped;
    EXPECT_EQ (shipped.getName(), "Tolvane Link Dovrin");
    EXPECT_EQ (shipped.getApplication(), linkApplicationDovrin);
    EXPECT_FALSE (shipped.hasEditor());
}

TEST (TolvaneLinkProcessor, AnUnknownHostIsNamedByItsExecutable)
{
    // This test program is no host JUCE knows.
    ASSERT_STREQ (juce::PluginHostType().getHostDescription(), "Unknown");
    const auto executableName = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName();
    EXPECT_EQ (TolvaneLinkProcessor::getHostName(), executableName);

    TolvaneLinkProcessor processor;
    EXPECT_EQ (processor.getHostNameInUse(), executableName);
    // Comparing addresses shows that the chooser returns the Reaper table itself for a host it
    // does not know. The processor's table is compared by content, since it holds its own copy.
    EXPECT_EQ (&chooseLayoutsMap (executableName), &AuLayoutsMap_Link_Reaper());
    EXPECT_EQ (processor.getLayoutsMap(), AuLayoutsMap_Link_Reaper());
}

// One row: the host and product to construct with, the layout to set, and what prepareToPlay must
// leave behind. The format is the plain number of the enum, -1 for mono, and the label "N.A."
// marks a layout that is not found.
struct PrepareCase
{
    const char* name;
    const char* host;
    const char* product;
    S in;
    S out;
    int format;
    const char* label;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PrepareCase; failures then show the row's name instead of raw bytes.
void PrintTo (const PrepareCase& c, std::ostream* os) { *os << c.name; }

class PreparedProcessor : public ::testing::TestWithParam<PrepareCase> {};

TEST_P (PreparedProcessor, ReportsTheInputOrderAndItsLabel)
{
    const auto& c = GetParam();
    TolvaneLinkProcessor processor (c.product, c.host);
    // The buses come first because prepareToPlay works from the layout set at that moment. A
    // refused layout would leave the old one in place and make the checks below meaningless, hence
    // the assertion.
    ASSERT_TRUE (processor.setBusesLayout (busesOf (c.in, c.out)));
    // The fractional rate shows that the field takes the whole part, 44100, and does not round up
    // to 44101.
    processor.prepareToPlay (44100.75, 256);

    EXPECT_EQ (toInt (processor.getInputMultiChannelFormat()), c.format);
    EXPECT_EQ (processor.getLayoutText(), c.label);
    // Derived from the label and not from the format, because an unlisted layout also reports
    // format 1, the same as stereo.
    const bool found = juce::String (c.label) != "N.A.";
    EXPECT_EQ (processor.isLayoutSupported(), found);
    EXPECT_EQ (processor.getUserMessage(), found ? "" : "Speakers layout is not supported.");

    const auto fields = processor.getTrackChannelFields();
    EXPECT_EQ (fields.numInputChannels, c.in.size());
    EXPECT_EQ (fields.numOutputChannels, c.out.size());
    EXPECT_EQ (fields.inputChannelFormat, c.format);
    EXPECT_EQ (fields.sampleRate, 44100);
}

INSTANTIATE_TEST_SUITE_P (Layouts, PreparedProcessor, ::testing::Values (
    PrepareCase { "mono",              "REAPER64",    "Tolvane Link Dovrin", S::mono(),   S::mono(),   -1, "1.0" },
    PrepareCase { "stereo",            "Apple Logic", "Tolvane Link Dovrin", S::stereo(), S::stereo(), 1,  "2.0" },
    PrepareCase { "discrete2Loddin",   "REAPER64",    "Tolvane Link Loddin", S::discreteChannels (2), S::stereo(), 1, "2.0" },
    PrepareCase { "surround51Logic",   "Apple Logic Pro", "Tolvane Link Ferrow",
                  S::fromAbbreviatedString ("L C R Ls Rs Lfe"), S::create5point1(), 9, "5.1" },
    PrepareCase { "surround71Logic",   "AUHostingServiceXPC_arrow", "Tolvane Link Dovrin", S::create7point1(), S::create7point1(), 14, "7.1" },
    PrepareCase { "surround71Reaper",  "REAPER64",    "Tolvane Link Dovrin", S::create7point1(), S::create7point1(), 25, "5.1.2" },
    PrepareCase { "atmos714Bitwig",    "Bitwig",      "Tolvane Link Dovrin", S::create7point1point4(), S::create7point1point4(), 20, "7.1.4" },
    PrepareCase { "discrete14Reaper",  "REAPER64",    "Tolvane Link Dovrin", S::discreteChannels (14), S::discreteChannels (14), 21, "7.1.6" },
    PrepareCase { "discrete16Reaper",  "",            "Tolvane Link Dovrin", S::discreteChannels (16), S::discreteChannels (16), 22, "9.1.6" },
    PrepareCase { "discrete14Logic",   "Apple Logic", "Tolvane Link Dovrin", S::discreteChannels (14), S::discreteChannels (14), 1, "N.A." },
    PrepareCase { "named716Reaper",    "REAPER64",    "Tolvane Link Dovrin", S::create7point1point6(), S::create7point1point6(), 1, "N.A." },
    PrepareCase { "surround60Reaper",  "REAPER64",    "Tolvane Link Dovrin", S::create6point0(), S::create6point0(), 1, "N.A." }));

TEST (TolvaneLinkProcessor, AnUnlistedLayoutAfterAListedOneShowsNoLabel)
{
    TolvaneLinkProcessor processor ("Tolvane Link Dovrin", "Apple Logic");
    ASSERT_TRUE (processor.setBusesLayout (busesOf (S::create5point1(), S::create5point1())));
    processor.prepareToPlay (48000, 128);
    ASSERT_EQ (processor.getLayoutText(), "5.1");

    // The 6.0 set is accepted although the lookup does not find it, so prepareToPlay has to
    // replace the earlier "5.1" and fall back to stereo.
    ASSERT_TRUE (processor.setBusesLayout (busesOf (S::create6point0(), S::create6point0())));
    processor.prepareToPlay (48000, 128);
    EXPECT_EQ (processor.getInputMultiChannelFormat(), MultiChannelFormats::Stereo);
    EXPECT_EQ (processor.getTrackChannelFields().inputChannelFormat, 1);
    EXPECT_EQ (processor.getLayoutText(), "N.A.");
    EXPECT_EQ (processor.getUserMessage(), "Speakers layout is not supported.");

    ASSERT_TRUE (processor.setBusesLayout (busesOf (S::stereo(), S::stereo())));
    processor.prepareToPlay (48000, 128);
    EXPECT_EQ (processor.getLayoutText(), "2.0");
    EXPECT_EQ (processor.getUserMessage(), "");
}

TEST (TolvaneLinkProcessor, HostsAreOfferedOnlyAcceptedLayouts)
{
    TolvaneLinkProcessor dovrin ("Tolvane Link Dovrin", "Reaper");
    EXPECT_FALSE (dovrin.setBusesLayout (busesOf (S::mono(), S::stereo())));
    // Discrete sets are not refused as such: the rows above have Dovrin accept 14 and 16 of them,
    // but eight are turned down.
    EXPECT_FALSE (dovrin.setBusesLayout (busesOf (S::discreteChannels (8), S::discreteChannels (8))));
    EXPECT_TRUE (dovrin.setBusesLayout (busesOf (S::create5point1(), S::create5point1())));

    TolvaneLinkProcessor loddin ("Tolvane Link Loddin", "Reaper");
    // Loddin refuses the 5.1 layout that Dovrin has just taken under the same host, so acceptance
    // depends on the product.
    EXPECT_FALSE (loddin.setBusesLayout (busesOf (S::create5point1(), S::create5point1())));
    EXPECT_TRUE (loddin.setBusesLayout (busesOf (S::mono(), S::mono())));
    EXPECT_EQ (loddin.getTotalNumInputChannels(), 1);
}

TEST (TolvaneLinkProcessor, ProcessorsKeepTheirOwnTables)
{
    TolvaneLinkProcessor logic ("Tolvane Link Dovrin", "Apple Logic");
    TolvaneLinkProcessor reaper ("Tolvane Link Dovrin", "Reaper");
    EXPECT_EQ (logic.getLayoutsMap(), AuLayoutsMap_Link_Logic());
    EXPECT_EQ (reaper.getLayoutsMap(), AuLayoutsMap_Link_Reaper());
    // Equal contents at another address: the processor holds a copy, so a change to it cannot
    // reach the shared table.
    EXPECT_NE (&logic.getLayoutsMap(), &AuLayoutsMap_Link_Logic());
    EXPECT_EQ (logic.getMultiChannelDataMap().size(), AuMultiChannelDataMap().size());

    // Both are prepared before either is read, so a lookup state shared between them would show up
    // in the formats below.
    for (auto* processor : { &logic, &reaper })
    {
        ASSERT_TRUE (processor->setBusesLayout (busesOf (S::create7point1(), S::create7point1())));
        processor->prepareToPlay (48000, 64);
    }
    EXPECT_EQ (toInt (logic.getInputMultiChannelFormat()), 14);
    EXPECT_EQ (toInt (reaper.getInputMultiChannelFormat()), 25);
}

TEST (TolvaneLinkProcessor, PassesAudioThrough)
{
    TolvaneLinkProcessor processor ("Tolvane Link Dovrin", "Reaper");
    processor.prepareToPlay (48000, 4);
    juce::AudioBuffer<float> buffer (2, 4);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4; ++i)
            buffer.setSample (ch, i, 0.25f * static_cast<float> (i + ch));
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    // Sample i of channel ch was set to 0.25 * (i + ch), so the last one is 0.25 * 3 = 0.75 in
    // channel 0 and 0.25 * 4 = 1.0 in channel 1; silence or swapped channels would fail.
    EXPECT_FLOAT_EQ (buffer.getSample (0, 3), 0.75f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 3), 1.0f);
}

TEST (LinkCallback, PrintsEveryEventAndIgnoresMissingUserData)
{
    ::testing::internal::CaptureStdout();
    // The event is printed even without user data. The last value does not fit in 32 bits, so a
    // narrower type would show in the output.
    TolvaneLinkProcessor::TolvaneLinkAPI_Callback (nullptr, 3, 7, 123456789012LL);
    TolvaneLinkProcessor::TolvaneLinkAPI_Callback (nullptr, -1, 0, -5);
    EXPECT_EQ (::testing::internal::GetCapturedStdout(), "3 : 7 : 123456789012\n-1 : 0 : -5\n");
}

TEST (LinkCallback, EventsFromALibraryThreadScheduleOneRefresh)
{
    TolvaneLinkProcessor processor ("Tolvane Link Dovrin", "Reaper");
    ::testing::internal::CaptureStdout();
    std::thread library ([&] {
        for (int i = 0; i < 5; ++i)
            TolvaneLinkProcessor::TolvaneLinkAPI_Callback (&processor, 1, i, 0);
    });
    // After the join all five lines must be there although the message loop has not run: printing
    // happens in the calling thread.
    library.join();
    const auto printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ (printed, "1 : 0 : 0\n1 : 1 : 0\n1 : 2 : 0\n1 : 3 : 0\n1 : 4 : 0\n");

    // The arming is delivered only while the message loop runs, so the refresh is first seen
    // scheduled and then counted.
    EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return processor.isLinkRefreshScheduled(); }, 2s));
    EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return processor.getLinkRefreshCount() == 1; }, 2s));
    // Leaves time for a second refresh to appear if the five events had not been merged into one.
    testkit::runMessageLoopFor (250ms);
    EXPECT_EQ (processor.getLinkRefreshCount(), 1);
    EXPECT_FALSE (processor.isLinkRefreshScheduled());
}

TEST (LinkCallback, AnEventJustBeforeTheProcessorGoesIsDropped)
{
    // The arming is posted from the library's thread and still queued when the processor
    // goes; run the loop then and it must find nothing to arm (ASan sees any touch of the
    // freed processor). A processor made in the same place afterwards stays idle.
    auto processor = std::make_unique<TolvaneLinkProcessor> ("Tolvane Link Dovrin", "Reaper");
    ::testing::internal::CaptureStdout();
    // Joining at once makes sure the callback has returned before the processor is destroyed.
    std::thread ([&] { TolvaneLinkProcessor::TolvaneLinkAPI_Callback (processor.get(), 2, 0, 1); }).join();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ (processor->getLinkRefreshCount(), 0);   // the arming is still on its way
    // The message loop must not run between the callback and this line, or the arming would reach
    // a live processor and the case would go untested.
    processor.reset();
    auto next = std::make_unique<TolvaneLinkProcessor> ("Tolvane Link Dovrin", "Reaper");
    testkit::runMessageLoopFor (250ms);
    EXPECT_FALSE (next->isLinkRefreshScheduled());
    EXPECT_EQ (next->getLinkRefreshCount(), 0);
}

} // namespace
