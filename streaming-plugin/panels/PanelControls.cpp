/*
 * Builds and fills the buttons, lists and fields that the panels share, and copies stream settings
 * between them and the engine. Item ids carry the data: a quality id is the EStreamType value and
 * a latency id is the number of milliseconds, so copying needs no lookup table. The lists must be
 * filled before settings are copied towards the controls, since a value without an item leaves its
 * list empty.
 */
#include "PanelControls.h"

#include <CTaviskProcess.h>
#include <tavisk_gui/Artwork.h>

namespace PanelControls
{
std::unique_ptr<CCustomButton> MakeImageButton (const char* name, juce::Rectangle<int> bounds)
{
    auto button = std::make_unique<CCustomButton> (name, false);
    button->setButtonText ({});
    button->setBounds (bounds);
    return button;
}

std::unique_ptr<juce::ComboBox> MakeChoiceList (juce::Rectangle<int> bounds, juce::Justification justification)
{
    auto combo = std::make_unique<juce::ComboBox> (juce::String());
    combo->setEditableText (false);
    combo->setJustificationType (justification);
    combo->setTextWhenNothingSelected ({});
    combo->setTextWhenNoChoicesAvailable (juce::translate ("(no choices)"));
    combo->setBounds (bounds);
    return combo;
}

void SetImages (juce::DrawableButton& button, const char* normal, const char* pressed)
{
    const auto up = Artwork::CreateDrawable (normal);
    const auto down = Artwork::CreateDrawable (pressed);
    // DrawableButton copies the drawables it is given, so both local ones may be freed on return.
    // The pressed picture is passed twice, for mouse-over and for down.
    button.setImages (up.get(), down.get(), down.get());
}

void SetUpPasswordField (juce::TextEditor& field, bool popupMenu)
{
    field.setMultiLine (false);
    field.setReturnKeyStartsNewLine (false);
    field.setReadOnly (false);
    field.setScrollbarsShown (false);
    field.setCaretVisible (true);
    field.setPopupMenuEnabled (popupMenu);
    field.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    field.setText ({});
    field.setPasswordCharacter (kPasswordCharacter);
}

void FillQualityItems (juce::ComboBox& combo)
{
    combo.addItem ("PCM 32", static_cast<int> (EStreamType::pcm32));
    combo.addItem ("PCM 16", static_cast<int> (EStreamType::pcm16));
    combo.addItem ("Opus 512", static_cast<int> (EStreamType::opus512));
    combo.addItem ("Opus 256", static_cast<int> (EStreamType::opus256));
    combo.addItem ("Opus 128", static_cast<int> (EStreamType::opus128));
}

void FillLatencyItems (juce::ComboBox& combo)
{
    combo.addItem ("minimal", kMinimalLatencyMs);
    // Dividing by 1000.0 keeps the fraction and %g drops trailing zeros: 250 becomes "0.25 sec"
    // and 1000 becomes "1 sec".
    for (const int ms : { 250, 500, 750, 1000, 1500, 2000 })
        combo.addItem (juce::String::formatted ("%g sec", ms / 1000.0), ms);
}

void SelectWithAsyncNotification (juce::ComboBox& combo, int id)
{
    if (combo.indexOfItemId (id) >= 0)
        combo.setSelectedId (id, juce::sendNotificationAsync);
    else
        combo.setSelectedId (0, juce::dontSendNotification);
}

void CopyStreamSettings (bool toProcess, CTaviskProcess& engine, juce::TextEditor& password,
                         juce::ComboBox& quality, juce::ComboBox& latency)
{
    if (toProcess)
    {
        engine.ownerPassword = password.getText();
        // A list without a selection reports id 0, so the test for a positive id keeps that from
        // overwriting the engine's value.
        if (const int type = quality.getSelectedId(); type > 0)
            engine.wanted.streamType = static_cast<EStreamType> (type);
        if (const int ms = latency.getSelectedId(); ms > 0)
            engine.wanted.latencyMs = ms;
        return;
    }
    password.setText (engine.ownerPassword, true);
    // The change messages of both lists arrive after this function has returned, so a listener
    // that copies the controls back finds all three already holding the engine's values.
    SelectWithAsyncNotification (quality, static_cast<int> (engine.wanted.streamType.get()));
    SelectWithAsyncNotification (latency, engine.wanted.latencyMs.get());
}
} // namespace PanelControls
