#pragma once
#include <guikit/CustomButton.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class CTaviskProcess;

// Set-up steps and data copies that more than one compact panel shares.
namespace PanelControls
{
// Character each password character is shown as.
constexpr juce::juce_wchar kPasswordCharacter = 0x2022;
// Shortest latency offered ("minimal"), in milliseconds.
constexpr int kMinimalLatencyMs = 20;
// Text height of the compact panels' lists, labels and fields.
constexpr float kFontHeight = 12.0f;

// A text-less artwork button named `name` at `bounds`.
std::unique_ptr<CCustomButton> MakeImageButton (const char* name, juce::Rectangle<int> bounds);
// A non-editable choice list at `bounds` with its text placed by `justification`.
std::unique_ptr<juce::ComboBox> MakeChoiceList (juce::Rectangle<int> bounds, juce::Justification justification);

// Gives `button` the artwork `normal` at rest and `pressed` for mouse-over and pressed.
void SetImages (juce::DrawableButton& button, const char* normal, const char* pressed);
// A single-line, editable, masked password field with a caret on a transparent background.
void SetUpPasswordField (juce::TextEditor& field, bool popupMenu);
// "PCM 32" 1, "PCM 16" 2, "Opus 512" 4, "Opus 256" 5, "Opus 128" 6: identifiers are stream types.
void FillQualityItems (juce::ComboBox& combo);
// "minimal" 20, then "%g sec" for 250 to 2000 ms: identifiers are milliseconds.
void FillLatencyItems (juce::ComboBox& combo);
// Selects the item of `id` with an asynchronous change message; selects nothing, silently, when
// there is no such item.
void SelectWithAsyncNotification (juce::ComboBox& combo, int id);
// true: the engine's owner password, wanted stream type and latency take the field's text and
// the lists' selected ids (a list without a selection leaves its value); false: the other way.
void CopyStreamSettings (bool toProcess, CTaviskProcess& engine, juce::TextEditor& password,
                         juce::ComboBox& quality, juce::ComboBox& latency);
} // namespace PanelControls
