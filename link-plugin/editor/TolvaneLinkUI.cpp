/*
 * Shows the link's state and passes the user's choices to the processor, which holds the real
 * values. UpdateUserData moves values both ways between controls and processor, and UpdateDisplay
 * redraws everything derived from them: indicator, message, layout text and buttons. User actions
 * arrive in comboBoxChanged and buttonClicked, which first write the controls to the processor and
 * then act. A timer polls the receiver's liveness and refreshes the display only when it flips.
 * List entries have ids from 1, while the processor's source keys start at the product's base
 * offset, so each crossing between the two converts.
 */
#include "TolvaneLinkUI.h"

#include "TolvaneLinkBinaryData.h"

#include "guikit/LinkAboutBox.h"
#include "processor/LinkOccupancy.h"
#include "processor/LinkProcessHelper.h"
#include "processor/LinkService.h"
#include "processor/TolvaneLinkProcessor.h"

#include <LinkClock.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// The framework's image cache is keyed by the data's address, so asking again for a picture that
// is still cached does not decode it again.
juce::Image imageOf (const char* data, int size)
{
    // An image that cannot be decoded stays empty: nothing is drawn for it.
    return juce::ImageCache::getFromMemory (data, size);
}

std::unique_ptr<juce::Drawable> drawableOf (const char* data, int size)
{
    auto drawable = std::make_unique<juce::DrawableImage>();
    drawable->setImage (imageOf (data, size));
    return drawable;
}

// Expands to two arguments, the data and its size, to match the parameters of imageOf and
// drawableOf. LINK_IMAGE (link_background) becomes link_background_png, link_background_pngSize,
// both within TolvaneLinkBinaryData.
#define LINK_IMAGE(name) TolvaneLinkBinaryData::name##_png, TolvaneLinkBinaryData::name##_pngSize

// Reads a decimal integer the way the C library does: leading blanks and a sign allowed,
// reading stops at the first other character, no digits gives 0.
int parseLatency (const juce::String& text)
{
    // Text such as "12abc" gives 12, and empty text gives 0. A number too large for long comes
    // back as the nearest limit of long, not as an error.
    const long value = std::strtol (text.toRawUTF8(), nullptr, 10);
    // Where long is wider than int, a plain cast could wrap round. The clamp turns "3000000000"
    // into 2147483647 instead.
    return (int) juce::jlimit ((long) std::numeric_limits<int>::min(), (long) std::numeric_limits<int>::max(), value);
}

void configureValueLabel (juce::Label& label, const juce::String& name, juce::Rectangle<int> bounds, const juce::String& text)
{
    label.setName (name);
    label.setFont (juce::Font (16.0f));
    label.setColour (juce::Label::textColourId, juce::Colour (0xd9ffffff));
    label.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label.setEditable (false, false, false);
    label.setText (text, juce::dontSendNotification);
    label.setBounds (bounds);
}

void configureDiagnosticLabel (juce::Label& label, juce::Rectangle<int> bounds)
{
    label.setFont (juce::Font (15.0f, juce::Font::plain).withTypefaceStyle ("Regular"));
    label.setJustificationType (juce::Justification::centredLeft);
    label.setEditable (false, false, false);
    label.setColour (juce::Label::textColourId, juce::Colours::grey);
    label.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    label.setBounds (bounds);
}

} // namespace

TolvaneLinkUI::TolvaneLinkUI (TolvaneLinkProcessor& processor)
    : CCommonComponent (nullptr),
      m_processor (processor),
      m_aboutBox (LinkAboutBoxValues())
{
    // Set before the children are added, so they find this look through their parent. The
    // destructor has to take it off again because the look is a member of this component.
    setLookAndFeel (&m_lookAndFeel);

    m_ctlSources = std::make_unique<juce::ComboBox> ("new combo box");
    addAndMakeVisible (*m_ctlSources);
    m_ctlSources->setEditableText (false);
    m_ctlSources->setJustificationType (juce::Justification::centredLeft);
    m_ctlSources->setTextWhenNothingSelected ({});
    m_ctlSources->setTextWhenNoChoicesAvailable (TRANS ("(no choices)"));
    m_ctlSources->addListener (this);
    m_ctlSources->setBounds (98, 259, 256, 34);

    m_ctlOpenApp = std::make_unique<CCustomButton> ("m_ctlOpenApp", false);
    addAndMakeVisible (*m_ctlOpenApp);
    m_ctlOpenApp->addListener (this);
    m_ctlOpenApp->setBounds (150, 452, 152, 40);

    m_ctlRoleSender = std::make_unique<juce::ToggleButton> ("new toggle button");
    addAndMakeVisible (*m_ctlRoleSender);
    m_ctlRoleSender->setButtonText (TRANS ("DAW side, sending to application"));
    // The two role buttons share group 1, so switching one on switches the other off.
    // UpdateUserData relies on this when it sets just one of them.
    m_ctlRoleSender->setRadioGroupId (1);
    m_ctlRoleSender->addListener (this);
    m_ctlRoleSender->setColour (juce::ToggleButton::textColourId, juce::Colours::grey);
    m_ctlRoleSender->setBounds (24, 416, 192, 16);

    m_ctlRoleReceiver = std::make_unique<juce::ToggleButton> ("new toggle button");
    addAndMakeVisible (*m_ctlRoleReceiver);
    m_ctlRoleReceiver->setButtonText (TRANS ("App side, receiving from DAWs"));
    m_ctlRoleReceiver->setRadioGroupId (1);
    m_ctlRoleReceiver->addListener (this);
    m_ctlRoleReceiver->setColour (juce::ToggleButton::textColourId, juce::Colours::grey);
    m_ctlRoleReceiver->setBounds (24, 440, 192, 16);

    m_ctlBlockSize = std::make_unique<juce::Label> ("new label", TRANS ("Block size:"));
    addAndMakeVisible (*m_ctlBlockSize);
    configureDiagnosticLabel (*m_ctlBlockSize, { 16, 484, 150, 16 });

    m_ctlLatency = std::make_unique<juce::Label> ("new label", TRANS ("Latency reported:"));
    addAndMakeVisible (*m_ctlLatency);
    configureDiagnosticLabel (*m_ctlLatency, { 16, 504, 112, 16 });

    m_ctlLatencyEdit = std::make_unique<juce::TextEditor> ("new text editor");
    addAndMakeVisible (*m_ctlLatencyEdit);
    m_ctlLatencyEdit->setMultiLine (false);
    m_ctlLatencyEdit->setReturnKeyStartsNewLine (false);
    m_ctlLatencyEdit->setReadOnly (false);
    m_ctlLatencyEdit->setScrollbarsShown (true);
    m_ctlLatencyEdit->setCaretVisible (true);
    m_ctlLatencyEdit->setPopupMenuEnabled (true);
    m_ctlLatencyEdit->setText ({});
    m_ctlLatencyEdit->setBounds (176, 504, 40, 17);

    m_ctlLatencySet = std::make_unique<juce::TextButton> ("new button");
    addAndMakeVisible (*m_ctlLatencySet);
    m_ctlLatencySet->setButtonText (TRANS ("Set"));
    m_ctlLatencySet->addListener (this);
    m_ctlLatencySet->setBounds (224, 504, 40, 16);

    m_ctlMute = std::make_unique<CCustomToggleButton> ("m_ctlMute");
    addAndMakeVisible (*m_ctlMute);
    m_ctlMute->addListener (this);
    m_ctlMute->setBounds (392, 120, 32, 32);

    m_ctlConnected = std::make_unique<CCustomButton> ("m_ctlConnected", false);
    addAndMakeVisible (*m_ctlConnected);
    m_ctlConnected->addListener (this);
    m_ctlConnected->setBounds (168, 331, 116, 92);

    m_ctlMenu = std::make_unique<juce::ImageButton> ("m_ctlMenu");
    addAndMakeVisible (*m_ctlMenu);
    m_ctlMenu->setButtonText (TRANS ("new button"));
    m_ctlMenu->addListener (this);
    // Empty images for now; the real ones are set near the end of the constructor.
    m_ctlMenu->setImages (false, true, true, {}, 1.0f, juce::Colours::transparentBlack, {}, 1.0f,
                          juce::Colours::transparentBlack, {}, 1.0f, juce::Colours::transparentBlack);

    // The track record as the service will see it; the label shows the name just written.
    m_processor.fillTrackRecordIdentity();
    const auto record = m_processor.getTrackInfo();
    // The name is a fixed-size array. strnlen stops at its end, so a name that fills it without a
    // terminating zero is not read past.
    const auto trackName = juce::String::fromUTF8 (record.trackName, (int) strnlen (record.trackName, sizeof (record.trackName)));

    addAndMakeVisible (m_TrackNameValue);
    configureValueLabel (m_TrackNameValue, "m_TrackNameValue", { 90, 80, 340, 20 }, trackName);
    addAndMakeVisible (m_LayoutValue);
    // Placeholder text that UpdateDisplay replaces with the processor's layout text before the
    // constructor ends.
    configureValueLabel (m_LayoutValue, "m_LayoutValue", { 90, 127, 200, 20 }, "Layout - Needs to be filled");
    addAndMakeVisible (m_TrackColorValue);
    configureValueLabel (m_TrackColorValue, "m_TrackColorValue", { 20, 174, 200, 20 }, "COLOR??");

    // The active message is shown under the indicator; the registration result is kept but not shown.
    addAndMakeVisible (m_MessageValue);
    m_MessageValue.setFont (juce::Font (13.0f));
    m_MessageValue.setJustificationType (juce::Justification::centred);
    m_MessageValue.setColour (juce::Label::textColourId, juce::Colour (0xd9ffffff));
    // Long messages are squeezed to as little as 70 percent of their width before they are cut
    // off.
    m_MessageValue.setMinimumHorizontalScale (0.7f);
    m_MessageValue.setBounds (16, 426, 420, 22);

    // Triggers resized(), which places the menu button, so that button has to exist by now.
    setSize (kWidth, kHeight);
    m_background = imageOf (LINK_IMAGE (link_background));

    // Hidden but still in use: UpdateUserData reads the role from the sender button, the timer
    // writes both diagnostic labels, and buttonClicked reads the latency text. Removing one of
    // these means changing those methods too.
    for (juce::Component* hidden : { (juce::Component*) m_ctlRoleSender.get(), (juce::Component*) m_ctlRoleReceiver.get(),
                                     (juce::Component*) m_ctlBlockSize.get(), (juce::Component*) m_ctlLatency.get(),
                                     (juce::Component*) m_ctlLatencyEdit.get(), (juce::Component*) m_ctlLatencySet.get(),
                                     (juce::Component*) &m_TrackColorValue })
        hidden->setVisible (false);

    m_ctlSources->setColour (juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
    m_ctlSources->setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    m_ctlSources->setColour (juce::ComboBox::focusedOutlineColourId, juce::Colours::transparentBlack);

    // Comes before the list is filled, because filling it asks the processor for each entry
    // whether that source is occupied.
    m_processor.updateSourcesOccupiedState();
    updateSourcesComboBox();

    m_ctlMute->setColour (juce::DrawableButton::backgroundOnColourId, juce::Colours::transparentBlack);

    // An instance without a role becomes a sender the first time its editor opens.
    if (m_processor.getConnectionType() == -1)
    {
        m_processor.setConnectionType (0);
        m_processor.UpdateConnection();
        // Sent without notification, because buttonClicked would write all the controls back to
        // the processor while the constructor is still running.
        m_ctlRoleSender->setToggleState (true, juce::dontSendNotification);
        m_ctlRoleReceiver->setToggleState (false, juce::dontSendNotification);
    }

    m_ctlMenu->setImages (false, true, true, imageOf (LINK_IMAGE (link_menu_normal)), 1.0f, juce::Colours::transparentBlack,
                          imageOf (LINK_IMAGE (link_menu_over)), 1.0f, juce::Colours::transparentBlack,
                          imageOf (LINK_IMAGE (link_menu_down)), 1.0f, juce::Colours::transparentBlack, 0.0f);

    UpdateDisplay();
    // Started last, since the callback uses the labels and the display without checking that they
    // exist.
    startTimer (kTimerMs);
}

TolvaneLinkUI::~TolvaneLinkUI()
{
    // Stopped first, so that no callback touches the controls while they are being taken down.
    stopTimer();
    // No control may draw with the look and feel once it is gone.
    setLookAndFeel (nullptr);
    if (m_ctlSources != nullptr)
        m_ctlSources->hidePopup();
}

void TolvaneLinkUI::paint (juce::Graphics& g)
{
    // Counts real pixels, including the editor's scale and the screen's density: a width of 452 at
    // a factor of 2 needs 904. If the picture is smaller than that, or missing, the branch below
    // draws directly and keeps no copy.
    const auto physical = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int w = juce::roundToInt ((float) kWidth * physical);
    const int h = juce::roundToInt ((float) kHeight * physical);
    if (! m_background.isValid() || w <= 0 || h <= 0 || w > m_background.getWidth() || h > m_background.getHeight())
    {
        g.fillAll (juce::Colour (kPanelColour));
        // drawImage takes its opacity from the current colour, so an opaque colour is set in case
        // the panel colour is not.
        g.setColour (juce::Colours::black);
        if (m_background.isValid())
            g.drawImage (m_background, 0, 0, kWidth, kHeight, 0, 0, m_background.getWidth(), m_background.getHeight());
        return;
    }

    // Resampling the large picture on every repaint would cost most of a frame: the panel colour
    // and the picture are composed once per drawing scale, opaque, and then copied.
    if (m_scaledBackground.getWidth() != w || m_scaledBackground.getHeight() != h)
    {
        // The new image is not cleared, because fillAll covers every pixel of it straight away.
        m_scaledBackground = juce::Image (juce::Image::RGB, w, h, false);
        juce::Graphics composed (m_scaledBackground);
        composed.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        composed.fillAll (juce::Colour (kPanelColour));
        composed.drawImage (m_background, 0, 0, w, h, 0, 0, m_background.getWidth(), m_background.getHeight());
    }
    // The copy has w by h pixels and is drawn into the logical size, which the context's scale
    // turns back into w by h, up to rounding.
    g.drawImage (m_scaledBackground, juce::Rectangle<float> (0.0f, 0.0f, (float) kWidth, (float) kHeight));
}

void TolvaneLinkUI::resized()
{
    // Keeps the button 40 from the right edge: with a width of 452 it starts at x = 412 and ends
    // 16 before the edge.
    if (m_ctlMenu != nullptr)
        m_ctlMenu->setBounds (getWidth() - 40, 16, 24, 24);
}

void TolvaneLinkUI::timerCallback()
{
    m_ctlBlockSize->setText ("Block size: " + juce::String ((unsigned int) m_processor.getBlockSize()), juce::dontSendNotification);
    m_ctlLatency->setText ("Latency reported: " + juce::String ((unsigned int) m_processor.getLatencySamples()), juce::dontSendNotification);

    // An idle editor repaints nothing: only a flip of the receiver's liveness refreshes.
    const bool alive = m_processor.isReceiverAlive();
    if (alive != m_receiverAlive)
    {
        m_receiverAlive = alive;
        UpdateDisplay();
    }
}

// Null when the processor's application has no row in the product table. Callers have to check for
// that.
const ConnectionHelper::Product* TolvaneLinkUI::currentProduct() const
{
    return m_productRows.find (m_processor.getApplication());
}

void TolvaneLinkUI::setIndicator (Indicator indicator)
{
    // UpdateDisplay calls this on each refresh; leaving early avoids building the drawables and
    // setting the button's images again when nothing changed.
    if (indicator == m_indicator)
        return;
    m_indicator = indicator;

    std::unique_ptr<juce::Drawable> image;
    switch (indicator)
    {
        case Indicator::linked:      image = drawableOf (LINK_IMAGE (link_state_linked)); break;
        case Indicator::noReceiver:  image = drawableOf (LINK_IMAGE (link_state_no_receiver)); break;
        case Indicator::unsupported: image = drawableOf (LINK_IMAGE (link_state_unsupported)); break;
        case Indicator::none:        break;
    }
    m_ctlConnected->setImages (image.get(), image.get(), image.get());
}

juce::String TolvaneLinkUI::composeMessage (int message) const
{
    // Both 0 and a number without a text give an empty string, which blanks the message label.
    if (message == 0)
        return {};

    const auto& texts = linkUserMessageTexts();
    const auto it = texts.find (message);
    if (it == texts.end())
        return {};
    // Only these two texts are formats. The others are returned as they are, so a percent sign in
    // them is not taken as a placeholder.
    if (message != OpenApplication && message != ChooseLinkInput)
        return it->second;

    juce::String source;
    if (const auto* row = currentProduct())
    {
        const int base = ConnectionHelper::baseOffset (row->application);
        const int key = m_processor.getSourceIndex();
        // Turns the processor's key into a position in the product's list; a key below the base is
        // used as it is. With a base of 16 and 8 sources, key 18 gives position 2, and key 24
        // gives 8, one past the last source, which means Talkback if the product has it.
        const int relative = key < 0 ? -1 : (key >= base ? key - base : key);
        source = row->hasTalkback && relative == row->numSources ? juce::String ("Talkback") : m_productRows.GetText (relative);
    }
    // The format is ours and takes exactly two texts.
    return juce::String::formatted (it->second, m_processor.getApplicationName().toRawUTF8(), source.toRawUTF8());
}

void TolvaneLinkUI::UpdateDisplay()
{
    // The false suppresses the change message. Whatever the user has typed but not yet applied is
    // overwritten here.
    m_ctlLatencyEdit->setText (juce::String (m_processor.getLatencySamples()), false);

    const int application = m_processor.getApplication();
    m_ctlOpenApp->setVisible (application != 0);
    // The images are set again only when the application number changes. Other non-zero numbers
    // leave the button visible with the images it already has.
    if (application >= 1 && application <= 3 && m_openAppImagesFor != application)
    {
        const auto normal = drawableOf (LINK_IMAGE (link_open_app_normal));
        const auto over = drawableOf (LINK_IMAGE (link_open_app_over));
        const auto down = drawableOf (LINK_IMAGE (link_open_app_down));
        m_ctlOpenApp->setImages (normal.get(), over.get(), down.get());
        m_openAppImagesFor = application;
    }

    if (! m_muteImagesSet)
    {
        const auto offNormal = drawableOf (LINK_IMAGE (link_mute_off_normal));
        const auto offOver = drawableOf (LINK_IMAGE (link_mute_off_over));
        const auto onNormal = drawableOf (LINK_IMAGE (link_mute_on_normal));
        const auto onOver = drawableOf (LINK_IMAGE (link_mute_on_over));
        // The first four images are for the off state, the last four for the on state.
        m_ctlMute->setImages (offNormal.get(), offOver.get(), offOver.get(), offNormal.get(),
                              onNormal.get(), onOver.get(), onOver.get(), onNormal.get());
        m_muteImagesSet = true;
    }

    const bool layoutSupported = m_processor.isLayoutSupported();
    // An unsupported layout comes first: the receiver's liveness shows only when the layout is
    // supported. The value used is the one the timer last stored, not a fresh query.
    setIndicator (layoutSupported ? (m_receiverAlive ? Indicator::linked : Indicator::noReceiver) : Indicator::unsupported);

    int message = 0;
    {
        // The states are updated and the active message is read under one lock, so no other holder
        // of this mutex can come between the two. The number is copied out, and the text is
        // composed after the lock is released.
        const std::lock_guard<std::recursive_mutex> table (m_processor.getApiMutex());
        m_processor.updateUserMessageStates();
        message = m_processor.getActiveUserMessage();
    }
    const auto text = composeMessage (message);
    m_MessageValue.setText (text, juce::sendNotificationAsync);
    // Refreshes are frequent, so a line is printed only when the text differs from the last one
    // printed. The flush makes it appear at once even when the output goes to a pipe or file.
    if (text != m_loggedMessage)
    {
        m_loggedMessage = text;
        std::printf ("TolvaneLinkUI::UpdateDisplay -> message %d at %u: %s\n", message,
                     (unsigned int) tolvane::link::LinkClock::now(), text.toRawUTF8());
        std::fflush (stdout);
    }

    // The result of the last registration; none since the last reset leaves the text as it is.
    const int result = m_processor.getLastAddResult();
    if (result != -1000)
    {
        // These three codes give a red "Failed" and 0 gives "Success". Any other code, for example
        // -5, clears the text.
        const bool refused = result == -8 || result == -13 || result == -18;
        m_ResultValue.setColour (juce::Label::textColourId, refused ? juce::Colours::red : juce::Colours::grey);
        m_ResultValue.setText (result == 0 ? "Success" : (refused ? "Failed" : ""), juce::dontSendNotification);
    }

    m_LayoutValue.setText (m_processor.getLayoutText(), juce::dontSendNotification);
    repaint();
}

void TolvaneLinkUI::updateSourcesComboBox()
{
    if (m_ctlSources == nullptr)
        return;

    // -1 means the list was empty, as on the first fill, and 0 means it had entries but none was
    // selected. It has to be read before clear(), which drops the selection.
    const int previous = m_ctlSources->getNumItems() > 0 ? m_ctlSources->getSelectedId() : -1;
    m_ctlSources->clear (juce::dontSendNotification);

    const auto* row = currentProduct();
    const int base = ConnectionHelper::baseOffset (m_processor.getApplication());
    if (row != nullptr)
        for (int i = 0; i < row->numSources; ++i)
        {
            m_ctlSources->addItem (m_productRows.GetText (i), i + 1);
            // Entry i has id i + 1, because the framework reserves id 0 for "nothing selected",
            // and the source key base + i. Occupied sources stay in the list but cannot be chosen.
            m_ctlSources->setItemEnabled (i + 1, ! m_processor.isThisOffsetOccupied (base + i));
        }

    // After a first fill there is no selection to restore. It is set later by UpdateUserData
    // (false), from the processor's source index.
    if (previous == -1)
        return;

    // The user's own selection survives, disabled when another track has taken it meanwhile.
    const int key = previous >= 1 ? base + previous - 1 : -1;
    m_ctlSources->setSelectedId (previous, juce::dontSendNotification);
    m_ctlSources->setItemEnabled (previous, ! m_processor.isThisOffsetOccupied (key));
}

// With true the controls are written to the processor, with false the processor's values are shown
// in the controls. Both directions end in UpdateDisplay.
void TolvaneLinkUI::UpdateUserData (bool toProcessor)
{
    const int base = ConnectionHelper::baseOffset (m_processor.getApplication());
    if (toProcessor)
    {
        const int id = m_ctlSources->getSelectedId();
        // With a base of 16, id 3 becomes key 18. No selection (id 0) becomes -1, the processor's
        // value for no source.
        m_processor.setSourceIndex (id >= 1 ? base + id - 1 : -1);
        m_processor.setMute (m_ctlMute->getToggleState());

        const int role = m_ctlRoleSender->getToggleState() ? 0 : 1;
        // The connection is updated here only for a change of role. Callers that changed something
        // else have to call UpdateConnection themselves, as comboBoxChanged does.
        if (m_processor.getConnectionType() != role)
        {
            m_processor.setConnectionType (role);
            m_processor.UpdateConnection();
        }
    }
    else
    {
        const int key = m_processor.getSourceIndex();
        // The reverse conversion: with a base of 16, key 18 gives id 3. A negative key gives 0,
        // which selects nothing, and a key below the base is counted from 0.
        const int id = key < 0 ? 0 : key + 1 - (key >= base ? base : 0);
        // Without notification, since comboBoxChanged would otherwise write the value straight
        // back and update the connection.
        m_ctlSources->setSelectedId (id, juce::dontSendNotification);
        m_ctlMute->setToggleState (m_processor.isMuted(), juce::dontSendNotification);

        const int role = m_processor.getConnectionType();
        if (role == 1)
            m_ctlRoleReceiver->setToggleState (true, juce::dontSendNotification);
        else if (role == 0)
            m_ctlRoleSender->setToggleState (true, juce::dontSendNotification);
    }
    UpdateDisplay();
}

void TolvaneLinkUI::comboBoxChanged (juce::ComboBox* box)
{
    if (box != m_ctlSources.get())
        return;
    // The new source has to reach the processor before UpdateConnection runs, or the connection
    // would be updated with the old one. The display is refreshed once more afterwards to show the
    // outcome.
    UpdateUserData (true);
    m_processor.UpdateConnection();
    UpdateDisplay();
}

void TolvaneLinkUI::buttonClicked (juce::Button* button)
{
    // Read before the controls are re-applied: the display refresh rewrites the latency text.
    const auto latencyText = m_ctlLatencyEdit->getText();

    // The framework has already flipped a toggling button: this carries it to the processor.
    UpdateUserData (true);

    // The mute, indicator and sender buttons have no branch here; for them the UpdateUserData call
    // above is all that happens.
    if (button == m_ctlOpenApp.get())
    {
        const auto* row = currentProduct();
        if (row == nullptr)
            return;
        // The product's host application in the maker's folder, started without a shell.
        const auto path = linkMakerFolder() + "/Applications/" + row->name.toStdString();
        const juce::File program (juce::String::fromUTF8 (path.c_str()));
        // Nothing happens when the program is not installed. The path is a single list element, so
        // spaces in the product's name do not split it.
        if (program.existsAsFile())
            PosixLinkProcessHelper().startProcess ({ path });
    }
    else if (button == m_ctlRoleReceiver.get())
    {
        // UpdateUserData has updated the connection only if the role changed. This call also
        // covers a click on a receiver button that was already on.
        m_processor.UpdateConnection();
        UpdateDisplay();
    }
    else if (button == m_ctlLatencySet.get())
    {
        const int value = parseLatency (latencyText);
        // An unchanged value is not passed on. Empty or non-numeric text counts as 0.
        if (value != m_processor.getLatencySamples())
            m_processor.setLatencySamples (value);
    }
    else if (button == m_ctlMenu.get())
    {
        // Built anew for each click, so the tick shows the current setting. showMenuAsync returns
        // at once, and the chosen item's action runs later.
        auto menu = buildMenu();
        menu.showMenuAsync (juce::PopupMenu::Options());
    }
}

juce::PopupMenu TolvaneLinkUI::buildMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&m_lookAndFeel);
    // The editor can be closed while the menu is open. The safe pointer then becomes null and the
    // actions do nothing, where a captured this would dangle.
    juce::Component::SafePointer<TolvaneLinkUI> self (this);

    juce::PopupMenu::Item bounce ("Disable on offline bounce");
    bounce.itemID = kMenuOfflineBounce;
    bounce.isTicked = m_processor.isDisableOnOfflineBounceEnabled();
    bounce.action = [self] { if (self != nullptr) self->toggleDisableOnOfflineBounce(); };
    menu.addItem (std::move (bounce));

    juce::PopupMenu::Item about ("About");
    about.itemID = kMenuAbout;
    about.action = [self] {
        if (self == nullptr)
            return;
        self->m_aboutBox.Init (self.getComponent(), true, {});
        self->m_aboutBox.Show();
    };
    menu.addItem (std::move (about));
    return menu;
}

void TolvaneLinkUI::toggleDisableOnOfflineBounce()
{
    // No menu is updated here; the new state appears as a tick the next time buildMenu runs.
    m_processor.toggleDisableOnOfflineBounce();
}

void TolvaneLinkUI::setTrackName (const juce::String& name)
{
    // Changes only the label. The name comes from the processor by way of the editor, so it is not
    // sent back.
    m_TrackNameValue.setText (name, juce::dontSendNotification);
}
