#pragma once
#include "ApplicationHostEditor.h"
#include "CGUI_Dovrin.h"
#include "CGUI_Ferrow.h"
#include "CGUI_Loddin.h"
#include "ProcessorTestSupport.h"

#include <clipboard/MemoryClipboard.h>
#include <clipboard/ScopedClipboard.h>
#include <testkit/TempDir.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// Counts the host notifications of each parameter, as a host sees them.
class HostNotifications : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        ++counts[index];
        lastValue[index] = value;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // Notifications of the parameter `parameter` so far.
    int Count (const juce::AudioProcessorParameter* parameter) { return counts[parameter->getParameterIndex()]; }

    std::map<int, int> counts;
    std::map<int, float> lastValue;
};

// One connection attempt as a panel made it, with the engine fields at that moment.
struct StartCall
{
    std::string link;
    EConnectionRole role = EConnectionRole::none;
    bool broadcast = false;
    juce::String sessionName, id, ownerPassword;
};

// A processor inside a maker host (or a plain one), its settings and clipboard in private
// places, and a host editor holding the panel of one mode, as createEditor builds it.
struct PanelRig
{
    // `hostCode` 0 makes a processor outside the maker's hosts (no host parameters).
    explicit PanelRig (int mode, int hostCode = 2);
    ~PanelRig();

    // Builds the editor and panel of `mode` (replacing any earlier one); Start is recorded.
    void BuildEditor (int mode);
    // Destroys the editor and its panel.
    void DestroyEditor();
    // Connects the session in `role` with `clients` listeners; true once the panel has seen it.
    bool Connect (EConnectionRole role = EConnectionRole::owner, int clients = 1);
    // Puts the session in state 1 (connecting) or 2 (pending) through a recording transport.
    bool OpenUpTo (int state);
    // Loses the connection as a network failure would; true once the panel has seen it.
    bool LoseConnection();
    // Runs the message loop so that posted calls and asynchronous list changes arrive.
    static void Settle();

    ApplicationHostGUICommon& Panel() { return *editor->GetPanel(); }
    template <typename P>
    P& As() { return dynamic_cast<P&> (Panel()); }
    CTaviskProcess& Engine() { return rig.processor->GetProcess(); }
    TaviskPluginProcessor& Processor() { return *rig.processor; }
    // Text and host notifications of "Message" and "InternalMessage".
    juce::String MessageText() { return Processor().GetMessageParameter()->GetCurrentText(); }
    juce::String InternalText() { return Processor().GetInternalMessageParameter()->GetCurrentText(); }
    int MessageNotifications() { return notifications.Count (Processor().GetMessageParameter()); }
    int InternalNotifications() { return notifications.Count (Processor().GetInternalMessageParameter()); }
    // Empties both texts and lowers both values to 0 (as a host does after reading them), and
    // forgets the notifications so far, so that the next case starts clean.
    void ClearMessages();

    testkit::TempDir dir { "tavisk-panels" };
    clipboard::MemoryClipboard clipboardText;
    clipboard::ScopedClipboard useClipboard { clipboardText };
    ProcessorRig rig;
    HostNotifications notifications;
    std::unique_ptr<ApplicationHostEditor> editor;
    std::shared_ptr<RecordingTransport> transport;
    std::vector<StartCall> starts;
    bool recordStarts = true;
};

// Holds JUCE's current modifier keys for one test and clears them afterwards.
class ScopedModifiers
{
public:
    explicit ScopedModifiers (int flags) { juce::ModifierKeys::currentModifiers = juce::ModifierKeys (flags); }
    ~ScopedModifiers() { juce::ModifierKeys::currentModifiers = juce::ModifierKeys(); }
};

// Items of a combo box as (text, id, enabled).
struct ComboItem
{
    juce::String text;
    int id = 0;
    bool enabled = true;
    bool operator== (const ComboItem& o) const { return text == o.text && id == o.id && enabled == o.enabled; }
};
std::vector<ComboItem> ItemsOf (juce::ComboBox& combo);
std::ostream& operator<< (std::ostream& os, const ComboItem& item);
