#include "editor/Editor.h"

#include "documents/Documents.h"
#include "platform/Artwork.h"

namespace zevrin
{
namespace
{
const std::array<const char*, 5> ids { "delay.timeMs", "delay.feedback", "delay.mix", "delay.toneHz", "delay.drive" };
const std::array<const char*, 4> macroIds { "macro.1", "macro.2", "macro.3", "macro.4" };
const std::array<const char*, 5> delayCaptions { "TIME / ms", "FEEDBACK", "MIX", "TONE / Hz", "DRIVE" };
const std::array<const char*, 4> generatorCaptions { "DENSITY", "EVOLUTION", "TONE", "SUSTAIN" };
const std::array<int, 5> knobX { 25, 199, 373, 547, 721 };

const char* const savedSongsNote = " \xc2\xb7 Saved songs keep their own version.";

juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

/** What read() returns, read under the processor's lock. */
template <typename Read>
auto readLocked (juce::CriticalSection& lock, Read read)
{
    const juce::ScopedLock sl (lock);
    return read();
}
} // namespace

Editor::Editor (Player& p)
    : juce::AudioProcessorEditor (p),
      look (machinedKnobPicture()),
      agedMetal (agedMetalPicture()),
      player (p)
{
    setSize (nativeWidth, nativeHeight);
    setLookAndFeel (&look);

    web = createPageView (*this);
    addAndMakeVisible (*web);

    addAndMakeVisible (tempoToggle);
    tempoToggle.onClick = [this] { player.setTempoSync (tempoToggle.getToggleState()); };

    addAndMakeVisible (pauseButton);
    pauseButton.onClick = [this]
    {
        // Only the message thread writes the flag, so a plain read before the exchange is safe.
        const bool running = player.generatorRunning.load();
        player.generatorRunning.exchange (! running);
    };

    addAndMakeVisible (libraryBox);
    libraryBox.setTextWhenNothingSelected ("Choose a creation from your Library...");
    libraryBox.onChange = [this] { chooseLibraryItem(); };

    addAndMakeVisible (openLibraryButton);
    openLibraryButton.onClick = [this] { openLibraryProgram(); };

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& knob = knobs[i];
        addAndMakeVisible (knob);
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 100, 25);
        knob.setNumDecimalPlacesToDisplay (i == 0 ? 1 : 3);

        auto& caption = knobLabels[i];
        caption.setText (delayCaptions[i], juce::dontSendNotification);
        caption.setJustificationType (juce::Justification::centred);
        addAndMakeVisible (caption);

        attachKnob (i, ids[i]);
    }

    addAndMakeVisible (statusLabel);
    statusLabel.setText ("Choose your account-licensed sound from Zevrin Library.", juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (0xffa4adb5));

    resized();
    timerCallback();
    startTimerHz (4);
}

Editor::~Editor()
{
    stopTimer();
    // No child may refer to the look while it is destroyed.
    setLookAndFeel (nullptr);
}

void Editor::resized()
{
    openLibraryButton.setBounds (650, 12, 224, 28);
    tempoToggle.setBounds (26, 80, 260, 32);
    libraryBox.setBounds (26, 125, 350, 34);
    pauseButton.setBounds (700, 125, 174, 34);
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        knobLabels[i].setBounds (knobX[i], 182, 160, 25);
        knobs[i].setBounds (knobX[i], 212, 160, 130);
    }
    statusLabel.setBounds (26, getHeight() - 60, 848, 45);
}

void Editor::attachKnob (size_t knob, const char* parameterId)
{
    auto& slider = knobs[knob];
    attachments[knob] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        player.getParameters(), parameterId, slider);
    // The attachment shows the parameter's own text, seven decimals for a continuous parameter;
    // the knob keeps its own decimals instead. Typed text is still read by the parameter.
    slider.textFromValueFunction = nullptr;
    slider.updateText();
}

void Editor::bindKnobs (bool graphMode, bool generatorMode)
{
    for (int i = 0; i < 5; ++i)
    {
        auto& knob = knobs[(size_t) i];
        attachments[(size_t) i].reset();
        knob.onValueChange = nullptr;

        const bool visible = ! (i == 4 && graphMode);
        knob.setVisible (visible);
        knobLabels[(size_t) i].setVisible (visible);

        if (i == 4 || ! generatorMode)
        {
            if (visible)
                attachKnob ((size_t) i, graphMode ? macroIds[(size_t) i] : ids[(size_t) i]);
            continue;
        }

        // A released attachment leaves its parameter's text conversion behind; a generator value
        // is not that parameter, so the knob goes back to its own number text.
        knob.textFromValueFunction = nullptr;
        knob.valueFromTextFunction = nullptr;
        knob.setDoubleClickReturnValue (false, 0.0);
        knob.setRange (0.0, 1.0, 0.001);
        knob.setValue (player.generatorValue (i), juce::dontSendNotification);
        knob.updateText();
        knob.onValueChange = [this, i] { player.setGeneratorValue (i, knobs[(size_t) i].getValue()); };
    }
    lastGraphMode = graphMode;
    lastGeneratorMode = generatorMode;
}

void Editor::timerCallback()
{
    auto& lock = player.getLock();
    const bool selected = player.hasSelection.load();

    showTempoToggle (selected);

    // The library folder once a second, starting at construction.
    const int t = tick++;
    if (t % 4 == 0)
        refreshPersonalLibrary();

    const auto document = readLocked (lock, [this] { return player.workingDocument(); });
    const bool documentChanged = followWorkingDocument (document);

    if (selected)
        nameSelectedCreation();

    applyFaceplate (document, documentChanged);

    // Studio and synth creations are shown on the page; everything else natively.
    const bool panelMode = readLocked (lock, [this]
                                       { return player.pendingStudioUnderLock().enabled || player.pendingSynthUnderLock().valid; });
    const bool usePage = panelMode && selected;
    if (! usePage)
        layOutNativeFace();

    // Modes, and the pause button of generator creations.
    const bool graphMode = readLocked (lock, [this] { return player.pendingGraphModeUnderLock(); });
    const bool generatorMode = readLocked (lock, [this] { return player.pendingGeneratorUnderLock().enabled; });
    pauseButton.setVisible (generatorMode);
    pauseButton.setButtonText (player.generatorRunning.load() ? "Pause instrument" : "Run instrument");

    // Knob bindings follow the mode, not the creation: host parameters carry the values.
    if (graphMode != lastGraphMode || generatorMode != lastGeneratorMode)
        bindKnobs (graphMode, generatorMode);

    showCaptionsAndValues (graphMode, generatorMode);
    showNativeControls (selected, panelMode, graphMode);

    web->setVisible (usePage);
    if (usePage)
    {
        layOutPage();
        sendCreationToPage();
    }

    repaintWhenChanged (document, selected, panelMode);
}

void Editor::showTempoToggle (bool selected)
{
    // The toggle mirrors the creation's setting; delay creations have none.
    auto& lock = player.getLock();
    const bool tempoSync = readLocked (lock, [this] { return player.pendingPerformanceUnderLock().tempoSync; });
    const bool graphMode = readLocked (lock, [this] { return player.pendingGraphModeUnderLock(); });
    tempoToggle.setToggleState (tempoSync, juce::dontSendNotification);
    tempoToggle.setVisible (selected && graphMode);
}

bool Editor::followWorkingDocument (const juce::String& document)
{
    // What the tick derives from the working document (its label, its faceplate) is derived again
    // only when the document has changed: parsing it four times a second is most of an idle
    // tick's cost.
    const bool documentChanged = ! tickedDocument.has_value() || document != *tickedDocument;
    if (documentChanged)
    {
        tickedDocument = document;
        documentLabel = player.loadedLabel();
    }
    return documentChanged;
}

void Editor::nameSelectedCreation()
{
    const auto& label = documentLabel;
    // The menu repaints on every setText, even one that changes nothing; the label never names
    // a menu item, so an unchanged text with nothing selected is already what setText leaves.
    if (libraryBox.getText() != label || libraryBox.getSelectedId() != 0)
        libraryBox.setText (label, juce::dontSendNotification);
    statusLabel.setText (label + utf8 (savedSongsNote), juce::dontSendNotification);
}

void Editor::applyFaceplate (const juce::String& document, bool documentChanged)
{
    // Re-applied only when its text changed.
    const auto newFaceplate = documentChanged ? parseJson (document).getProperty ("appearance", {}).getProperty ("faceplate", {})
                                              : faceplate;
    const auto newFaceplateJson = documentChanged ? toJson (newFaceplate, false, 15) : faceplateJson;
    if (newFaceplateJson != faceplateJson)
    {
        faceplate = newFaceplate;
        faceplateJson = newFaceplateJson;
        artwork = artworkImage (faceplate.getProperty ("image", {}).toString());
        const auto ink = faceInk (faceplate);
        for (auto& caption : knobLabels)
            caption.setColour (juce::Label::textColourId, ink);
    }
}

void Editor::layOutNativeFace()
{
    if (getHeight() != nativeHeight)
        setSize (nativeWidth, nativeHeight);
    resized();
}

void Editor::showCaptionsAndValues (bool graphMode, bool generatorMode)
{
    // Generator values may have changed on other paths; a knob in the user's hand keeps its own.
    for (int i = 0; i < 5; ++i)
    {
        juce::String caption = delayCaptions[(size_t) i];
        if (i < 4 && generatorMode)
            caption = generatorCaptions[(size_t) i];
        else if (i < 4 && graphMode)
            caption = player.macroLabel (i);
        knobLabels[(size_t) i].setText (caption, juce::dontSendNotification);
    }
    if (generatorMode)
        for (int i = 0; i < 4; ++i)
            if (! knobs[(size_t) i].isMouseButtonDown (true))
                knobs[(size_t) i].setValue (player.generatorValue (i), juce::dontSendNotification);
}

void Editor::showNativeControls (bool selected, bool panelMode, bool graphMode)
{
    for (int i = 0; i < 5; ++i)
    {
        const bool show = selected && ! panelMode && (i < 4 || ! graphMode);
        knobs[(size_t) i].setVisible (show);
        knobLabels[(size_t) i].setVisible (show);
    }
    if (! selected)
        pauseButton.setVisible (false);
}

void Editor::layOutPage()
{
    tempoToggle.setVisible (false);
    pauseButton.setVisible (false);
    if (getHeight() != pageHeight + 105)
        setSize (nativeWidth, pageHeight + 105);
    web->setBounds (14, 65, getWidth() - 28, pageHeight);
    libraryBox.setBounds (14, 12, 360, 34);
    openLibraryButton.setBounds (666, 12, 220, 34);
    statusLabel.setBounds (14, pageHeight + 65, 872, 30);
}

void Editor::sendCreationToPage()
{
    // The payload is made again only when the export or the host tempo has changed.
    const auto exported = player.exportCreation();
    const double tempo = player.hostTempo.load();
    if (creationText.isEmpty() || exported != exportedCreation || tempo != exportedTempo)
    {
        exportedCreation = exported;
        exportedTempo = tempo;
        creationPayload = parseJson (exported);
        if (auto* object = creationPayload.getDynamicObject())
            object->setProperty ("nativeHostTempo", tempo);
        creationText = toJson (creationPayload, false, 15);
    }
    if (pageReady && creationText != lastCreationJson)
    {
        lastCreationJson = creationText;
        web->emitEventIfBrowserIsVisible ("creation", creationPayload);
    }
}

void Editor::repaintWhenChanged (const juce::String& document, bool selected, bool panelMode)
{
    // The native faceplate's pictures are costly to draw, and drawing them again unchanged shows
    // nothing new. Its name, accent and faceplate all come from the working document.
    if (! drawnDocument.has_value() || selected != drawnSelected || panelMode != drawnPanel || document != *drawnDocument)
    {
        drawnDocument = document;
        drawnSelected = selected;
        drawnPanel = panelMode;
        repaint();
    }
}

} // namespace zevrin

//==============================================================================
// The processor's editor lives here so that the player library does not depend on the GUI code's
// headers; both builds get the editor compiled for their own variant.
juce::AudioProcessorEditor* zevrin::Player::createEditor()
{
    return new Editor (*this);
}
