/*
 * Polls a command file on a timer, runs its complete lines against the open editor and logs the
 * outcome. Each tick first reads the newly appended bytes and runs the finished lines, then
 * compares the editor's tooltip texts with those seen before. The read offset, the unfinished line
 * and the last text of each tooltip carry over between ticks. Session states arrive separately,
 * through the engine's listener call.
 */
#include "TestCommandChannel.h"

#include <CTaviskProcess.h>
#include <LogText.h>
#include <guikit/CustomTooltip.h>

#include <fstream>

namespace
{
// Only a button on the screen is clicked: a host may make an editor, then replace it as its
// window gets attached, and a click posted to a button of the first one would be lost with it.
juce::Button* FindButton (juce::Component& c, const juce::String& name)
{
    if (auto* button = dynamic_cast<juce::Button*> (&c))
        if (button->getName() == name && button->isEnabled() && button->isShowing())
            return button;
    // A button that has the name but is hidden or disabled does not end the search, so a usable
    // one deeper or later in the tree is still found.
    for (auto* child : c.getChildren())
        if (auto* found = FindButton (*child, name))
            return found;
    return nullptr;
}

template <typename Fn>
void ForEachTooltip (juce::Component& c, Fn&& fn)
{
    if (auto* tip = dynamic_cast<CustomTooltip*> (&c))
        fn (*tip);
    for (auto* child : c.getChildren())
        ForEachTooltip (*child, fn);
}
} // namespace

TestCommandChannel::TestCommandChannel (juce::AudioProcessor& processor, CTaviskProcess& engine, std::string commandFile)
    : m_processor (processor), m_engine (engine), m_file (std::move (commandFile))
{
    LogText ("Test", "reading commands from %s", m_file.c_str());
    m_engine.AddListener (this);
    // JUCE timers fire on the message thread, which lets the commands touch components directly.
    startTimer (50);
}

TestCommandChannel::~TestCommandChannel()
{
    stopTimer();
    m_engine.RemoveListener (this);
}

void TestCommandChannel::OnUpdateState (bool connected, EServerDisconnectReason reason)
{
    LogText ("Test", "state connected=%d reason=%d", connected ? 1 : 0, static_cast<int> (reason));
}

void TestCommandChannel::timerCallback()
{
    ReadCommands();
    LogNewMessages();
}

void TestCommandChannel::ReadCommands()
{
    std::ifstream in (m_file, std::ios::binary);
    // A file that cannot be opened yet is no error; the next tick tries again.
    if (! in)
        return;
    // Continues at the byte where the last tick stopped. Binary mode keeps the offset equal to the
    // number of bytes read.
    in.seekg (m_offset);
    std::string chunk ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    m_offset += static_cast<std::streamoff> (chunk.size());
    // A read may catch the writer in the middle of a line, so text without a newline waits here:
    // "click Vi" and then "deo\n" run as one "click Video".
    m_partial += chunk;
    for (auto end = m_partial.find ('\n'); end != std::string::npos; end = m_partial.find ('\n'))
    {
        const auto line = m_partial.substr (0, end);
        m_partial.erase (0, end + 1);
        if (! line.empty())
            Run (line);
    }
}

void TestCommandChannel::Run (const std::string& command)
{
    static const std::string kClick = "click ";
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (command.rfind (kClick, 0) != 0)
    {
        LogText ("Test", "unknown command: %s", command.c_str());
        return;
    }
    const auto name = juce::String::fromUTF8 (command.substr (kClick.size()).c_str());
    auto* editor = m_processor.getActiveEditor();
    auto* button = editor != nullptr ? FindButton (*editor, name) : nullptr;
    if (button == nullptr)
    {
        LogText ("Test", "no shown button %s", name.toRawUTF8());
        return;
    }
    // The click is posted, not performed here, so the log line below says it was issued, not that
    // the button's handler has finished.
    button->triggerClick();
    LogText ("Test", "clicked %s", name.toRawUTF8());
}

void TestCommandChannel::LogNewMessages()
{
    auto* editor = m_processor.getActiveEditor();
    if (editor == nullptr)
        return;
    ForEachTooltip (*editor, [this] (CustomTooltip& tip) {
        auto& last = m_shownMessages[&tip];
        // A hidden tooltip counts as empty, so the same text is logged again when it is shown
        // anew. A tooltip not seen before also starts out empty, which makes its first text new.
        const auto text = tip.isVisible() ? tip.GetText() : juce::String();
        if (text != last && text.isNotEmpty())
            LogText ("Test", "message: %s", text.toRawUTF8());
        last = text;
    });
}
