#pragma once

// The player's editor. It has three faces and picks one by itself four times a second from the
// processor's state: the welcome face while nothing is selected, the native faceplate (drawn metal
// and five knobs) for delay, modular and generative creations, and the faceplate page for studio
// and synth creations. It is never notified: every tick compares what it last applied with what
// the processor holds now and acts only on a difference.

#include "editor/HardwareLook.h"
#include "editor/PageView.h"
#include "library/LibraryFolder.h"
#include "player/Player.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <optional>

namespace zevrin
{

class Editor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    /** Builds the editor and runs its first tick. Message thread (Player::createEditor). */
    explicit Editor (Player& player);
    /** Message thread. */
    ~Editor() override;

    /** The welcome face, the page background or the native faceplate. Message thread. */
    void paint (juce::Graphics& g) override;
    /** The fixed layout of the welcome and native faces. Message thread. */
    void resized() override;

    /** The 4 Hz tick; public so that tests can run it without a message loop. Message thread. */
    void timerCallback() override;

    /** Keeps the "My creations" menu in step with the library folder. Message thread. */
    void refreshPersonalLibrary();

    /** The program the library button starts: the user's own install first, then the system-wide
        one; a non-existent file when neither is installed. */
    static juce::File libraryProgram();

    static constexpr int nativeWidth = 900;
    static constexpr int nativeHeight = 470;
    /** The editor's background behind the faceplate page, also shown by the page view until the
        page has drawn. */
    static constexpr juce::uint32 pageBackground = 0xff111f27;

    // The members below are public for the page bridge (which writes the page state) and for the
    // tests; nothing else should touch them.

    //==============================================================================
    // Faceplate page. `web` is made by the page bridge (createPageView); the editor only shows,
    // hides and places it and sends it the "creation" event. Declared first so it goes last.
    std::unique_ptr<PageView> web;
    bool pageReady = false;          // the page has sent "ready" (set by the bridge, never cleared)
    int pageHeight = 340;            // height the page asked for, 300 to 1000 (set by the bridge)
    juce::String lastCreationJson;   // last "creation" text sent; emptied by "ready"

    //==============================================================================
    juce::var faceplate;             // "appearance"."faceplate" of the working document, as applied
    juce::Image artwork;             // that faceplate's decoded "image"
    juce::String faceplateJson;      // JSON text of `faceplate`, for change detection
    int tick = 0;                    // timer ticks run
    juce::String libraryKey { "uninitialised" };
    juce::Array<LibraryItem> libraryItems;   // the menu's creations, in menu order

    HardwareLook look;
    juce::Image agedMetal;
    juce::TextButton pauseButton { "Pause instrument" };
    juce::ToggleButton tempoToggle { "Follow song tempo" };
    bool lastGraphMode = false;
    bool lastGeneratorMode = false;
    Player& player;
    juce::TextButton openLibraryButton { "Open Zevrin Library" };
    juce::ComboBox libraryBox;
    juce::Label statusLabel;
    std::array<juce::Label, 5> knobLabels;
    std::array<juce::Slider, 5> knobs;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 5> attachments;

private:
    // Change detection for the tick: what it last derived, and from what.
    std::optional<juce::String> tickedDocument;      // working document text at the last tick
    juce::String documentLabel;                      // Player::loadedLabel() of that document
    juce::String exportedCreation;                   // Player::exportCreation() at the last page tick
    double exportedTempo = 0.0;                      // host tempo then
    juce::var creationPayload;                       // the "creation" payload made from both
    juce::String creationText;                       // its JSON text
    std::optional<juce::String> drawnDocument;       // what paint last had to draw
    bool drawnSelected = false, drawnPanel = false;

    void chooseLibraryItem();
    void openLibraryProgram();
    void bindKnobs (bool graphMode, bool generatorMode);
    void attachKnob (size_t knob, const char* parameterId);

    // The steps of a tick, in the order timerCallback runs them.
    void showTempoToggle (bool selected);
    /** Takes the working document's text; true when it differs from the last tick's. */
    bool followWorkingDocument (const juce::String& document);
    /** The menu and the status line name the selected creation. */
    void nameSelectedCreation();
    void applyFaceplate (const juce::String& document, bool documentChanged);
    void layOutNativeFace();
    void showCaptionsAndValues (bool graphMode, bool generatorMode);
    void showNativeControls (bool selected, bool panelMode, bool graphMode);
    void layOutPage();
    /** Sends the current creation to the page when it changed. */
    void sendCreationToPage();
    /** Repaints when something that paint draws has changed. */
    void repaintWhenChanged (const juce::String& document, bool selected, bool panelMode);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};

} // namespace zevrin
