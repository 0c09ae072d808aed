// The Dovrin VST3 with its editor open, in TestPluginHost processes under a virtual display,
// with the real link library and service: the sender's editor re-evaluates its user message on
// its 400 ms display tick, so the message about a missing receiver goes off while a receiver
// runs and comes back within 650 + 400 ms of the receiver's death.
#include "LinkServiceFixture.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#include "testkit/Wait.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <regex>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Allowance for the display timer's own lateness on a loaded machine (a JUCE timer fires on the
// message thread, after whatever else runs there).
constexpr std::uint32_t kSchedulingSlackMs = 150;

// One message line of the sender's editor.
struct MessageLine
{
    int message = -1;
    std::uint32_t at = 0;   // the link clock (low 32 bits of the system clock in ms)
    std::string text;
};

std::vector<MessageLine> messagesOf (const std::string& output)
{
    std::vector<MessageLine> lines;
    const std::regex line (R"(TolvaneLinkUI::UpdateDisplay -> message (\d+) at (\d+): ([^\n]*))");
    for (std::sregex_iterator it (output.begin(), output.end(), line), end; it != end; ++it)
        lines.push_back ({ std::stoi ((*it)[1]), static_cast<std::uint32_t> (std::stoul ((*it)[2])), (*it)[3] });
    return lines;
}

std::uint32_t linkNow()
{
    return static_cast<std::uint32_t> (juce::Time::currentTimeMillis() & 0xffffffff);
}

class LinkEditorEndToEnd : public LinkServiceFixture
{
protected:
    LinkEditorEndToEnd() : LinkServiceFixture ("lee2e", 200, 50) {}

    void SetUp() override
    {
        LinkServiceFixture::SetUp();
        // The product's host application runs (a stand-in of that name), so the message the
        // editor shows is the one about the missing link input, not "Please open DOVRIN".
        ASSERT_TRUE (juce::File ("/bin/sleep").copyFileTo (juce::File (dir.file ("DOVRIN"))));
        ASSERT_EQ (chmod (dir.file ("DOVRIN").c_str(), 0700), 0);
    }
};

TEST_F (LinkEditorEndToEnd, MissingReceiverMessageFollowsTheReceiverWithTheEditorOpen)
{
    testkit::ChildProcess service, application, sender, receiver;
    ASSERT_TRUE (service.start ({ testkit::programPath ("TolvaneLinkService") }, environment()));
    ASSERT_TRUE (service.waitForOutput ("Press Ctrl + C to exit", 10s));
    ASSERT_TRUE (application.start ({ dir.file ("DOVRIN"), "60" }));

    // A sends on SOURCE F with its editor open; nobody receives yet.
    ASSERT_TRUE (sender.start (host ("send", { "--editor" }), environment()));
    std::string out;
    const auto lastMessage = [&] {
        out = sender.readOutput();
        const auto lines = messagesOf (out);
        return lines.empty() ? MessageLine() : lines.back();
    };
    ASSERT_TRUE (testkit::waitUntil ([&] { return lastMessage().message == 7; }, 15s)) << out << sender.readError();
    EXPECT_EQ (lastMessage().text, "Choose Link as an input in DOVRIN SOURCE F.");
    const auto count = [&] (const std::string& text) {
        int n = 0;
        for (auto at = out.find (text); at != std::string::npos; at = out.find (text, at + 1))
            ++n;
        return n;
    };
    std::this_thread::sleep_for (500ms);
    out = sender.readOutput();
    const int registrations = count ("UpdateConnection(5) 3 -> 0\n");
    const int attachments = count ("UpdateConnection(5) -> 1\n");
    EXPECT_GE (registrations, 1);
    EXPECT_GE (attachments, 1);

    // B receives: A's message goes off.
    ASSERT_TRUE (receiver.start (host ("receive", { "--signal", "silence" }), environment()));
    ASSERT_TRUE (testkit::waitUntil ([&] { return lastMessage().message == 0; }, 10s)) << out;
    EXPECT_EQ (lastMessage().text, "");
    // It stays off while B runs (B's beat is kept fresh by its blocks and its own timer).
    std::this_thread::sleep_for (1500ms);
    EXPECT_EQ (lastMessage().message, 0) << out;

    // B dies without a word: its beat ages, and A's next tick after 650 ms brings the message back.
    const auto killedAt = linkNow();
    receiver.kill (SIGKILL);
    ASSERT_TRUE (testkit::waitUntil ([&] { return lastMessage().message == 7; }, 5s)) << out;
    const auto back = lastMessage();
    const auto delay = static_cast<std::uint32_t> (back.at - killedAt);
    EXPECT_EQ (back.text, "Choose Link as an input in DOVRIN SOURCE F.");
    EXPECT_GT (delay, 650u - 400u) << "the beat cannot look stale before it is 650 ms old";
    EXPECT_LE (delay, 650u + 400u + kSchedulingSlackMs) << "one display tick after the beat went stale";
    std::printf ("message back %u ms after the receiver was killed\n", delay);

    // The editor's ticks and refreshes never touched the link: no registration or attachment
    // after the start.
    out = sender.readOutput();
    EXPECT_EQ (count ("UpdateConnection(5) 3 -> 0\n"), registrations) << out;
    EXPECT_EQ (count ("UpdateConnection(5) -> 1\n"), attachments) << out;

    sender.kill (SIGTERM);
    EXPECT_EQ (sender.waitForExit (10s), 0) << sender.readError();
    application.kill (SIGTERM);
    service.kill (SIGTERM);
}

} // namespace
