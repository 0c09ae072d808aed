/*
 * Builds a processor, a host editor and one panel for a test, moves the session through its
 * states, and takes everything down again. The panel's own connection attempts are only recorded
 * in `starts`; a test opens a session through Connect or OpenUpTo instead. Panels hear of changes
 * through posted calls, so these methods run the message loop before they report a result.
 */
#include "PanelRig.h"

#include "HostEditorFactory.h"

#include <guikit/AppProperties.h>
#include <testkit/JuceTestSupport.h>

#include <cstdlib>

namespace
{
// Settings must point at the test's folder before the processor or any window reads them.
int ConfigureSettings (const testkit::TempDir& dir)
{
    ::setenv ("TOLVANE_SECRET_STORE", "memory", 1);
    CAppProperties::Location location;
    location.applicationName = "Tavisk";
    location.userFolder = juce::File (dir.file ("user"));
    location.allUsersFolder = juce::File (dir.file ("common"));
    location.allUsersMayBeWritten = false;
    CAppProperties::Configure (location);
    return 0;
}
} // namespace

// The comma operator runs ConfigureSettings before the rig's processor is constructed, then passes
// on the host code alone. `dir` is declared ahead of `rig`, so its folder already exists here.
PanelRig::PanelRig (int mode, int hostCode) : rig ((ConfigureSettings (dir), std::optional<int> (hostCode)))
{
    Processor().addListener (&notifications);
    BuildEditor (mode);
}

PanelRig::~PanelRig()
{
    // The editor refers to the processor, so it must go first. The default settings location
    // returns last, once nothing that was built on the test's folder remains.
    DestroyEditor();
    Processor().removeListener (&notifications);
    rig.processor.reset();
    transport.reset();
    CAppProperties::Configure ({});
}

void PanelRig::BuildEditor (int mode)
{
    // Without this separate reset the new editor would be built while the old one is still alive
    // and attached to the same processor.
    editor.reset();
    editor.reset (CreateApplicationHostEditor (Processor(), mode));
    Panel().SetConnectFunction ([this] (const std::string& link, EConnectionRole role, bool broadcast) {
        auto& e = Engine();
        starts.push_back ({ link, role, broadcast, e.sessionName, e.id, e.ownerPassword });
        return true;
    });
    Settle();
}

void PanelRig::DestroyEditor()
{
    editor.reset();
}

bool PanelRig::Connect (EConnectionRole role, int clients)
{
    transport = rig.Connect (role, clients);
    if (transport == nullptr)
        return false;
    using namespace std::chrono_literals;
    // A missing editor ends the wait at once, because Panel() would dereference a null pointer.
    return testkit::runMessageLoopUntil ([&] { return editor == nullptr || Panel().IsConnected(); }, 3s);
}

bool PanelRig::OpenUpTo (int state)
{
    auto& e = Engine();
    transport = std::make_shared<RecordingTransport>();
    if (! e.ConnectTransport (transport, "wss://127.0.0.1:1/", EConnectionRole::owner, false))
        return false;
    // State 1 skips this step; state 2 needs the transport reported as up.
    if (state >= kSessionPending)
        e.GetSession().OnConnectionState (true, false);
    Settle();
    return e.GetSession().PeekState() == state;
}

bool PanelRig::LoseConnection()
{
    if (transport != nullptr)
        transport->running = false;
    // Needs an open editor, since the wait below reads Panel().
    Engine().GetSession().OnConnectionState (false, true);
    using namespace std::chrono_literals;
    return testkit::runMessageLoopUntil ([&] { return ! Panel().IsConnected(); }, 3s);
}

void PanelRig::ClearMessages()
{
    // Announce raises a low value to 1.0 even for an empty text, so the values are lowered after
    // it. Both steps can notify the host, so the counts are cleared last.
    Processor().GetMessageParameter()->Announce ({});
    Processor().GetInternalMessageParameter()->Announce ({});
    Processor().GetMessageParameter()->setValueNotifyingHost (0.0f);
    Processor().GetInternalMessageParameter()->setValueNotifyingHost (0.0f);
    notifications.counts.clear();
}

void PanelRig::Settle()
{
    testkit::runMessageLoopFor (std::chrono::milliseconds (30));
}

std::vector<ComboItem> ItemsOf (juce::ComboBox& combo)
{
    std::vector<ComboItem> items;
    // Sub-menus are not entered; next() must succeed before getItem() is valid.
    for (juce::PopupMenu::MenuItemIterator it (*combo.getRootMenu()); it.next();)
    {
        const auto& item = it.getItem();
        items.push_back ({ item.text, item.itemID, item.isEnabled });
    }
    return items;
}

std::ostream& operator<< (std::ostream& os, const ComboItem& item)
{
    return os << '"' << item.text << "\" #" << item.id << (item.enabled ? "" : " (disabled)");
}
