#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

class TaviskPluginProcessor;

// The one place that knows which editor and panel classes exist: the processor asks here for
// a new editor, for a re-skin of an open host panel, for hiding the video spinner and for the
// saved state's exchange with the open editor's controls.

// The kinds of editor the plug-in can show.
enum class EEditorKind
{
    own,    // the plug-in's own editor
    loddin, // host editor with the Loddin column ("Mode" 1 dark, 2 light)
    ferrow, // host editor with the Ferrow panel ("Mode" 3)
    dovrin  // host editor with the Dovrin strip (any other non-zero "Mode")
};

// The editor kind that "Mode" `mode` opens.
EEditorKind EditorKindForMode (int mode);

// A new editor for `mode` (owned by the caller): the own editor for 0, else a host editor
// holding the panel of the mode, attached to the processor's engine.
juce::AudioProcessorEditor* CreateEditorForMode (TaviskPluginProcessor& processor, int mode);

// When `editor` is a host editor, re-skins its panel with `mode` (never changing its kind) and
// returns true; otherwise does nothing and returns false. Message thread.
bool UpdateHostEditorSkin (juce::AudioProcessorEditor* editor, int mode);

// The kind of an open editor, or nothing for a null or foreign one.
std::optional<EEditorKind> EditorKindOf (juce::AudioProcessorEditor* editor);

// Hides the video spinner of `editor` (the connected screen or the host panel). Message thread.
void HideVideoSpinner (juce::AudioProcessorEditor* editor);

// The saved state's editor hook: the own editor's connected screen, or the host editor's panel,
// copies its controls into the engine (`toEngine`) or is set from it. Message thread.
void UpdateEditorUserData (juce::AudioProcessorEditor* editor, bool toEngine);
