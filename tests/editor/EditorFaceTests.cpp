// Faces, knob bindings, captions, the tempo toggle, the pause button and the page layout, on a real
// processor with the editor's tick run by hand.

#include "tests/documents/Fixtures.h"
#include "tests/editor/EditorTestSupport.h"

#include "documents/Documents.h"

namespace zevrin::test
{
namespace
{

/** Stands in for the page's view: records the events the editor sends. */
struct RecordingPageView : PageView
{
    // Captures the editor's outgoing events instead of passing them to a browser. Only events sent
    // while this component is visible are kept, which is why the hidden delay face at the end of
    // CreationGoesToThePageOnlyWhenReadyAndChanged adds no entry.
    void emitEventIfBrowserIsVisible (const juce::String& eventId, const juce::var& object) override
    {
        if (isVisible())
            sent.push_back ({ eventId, object });
    }
    // Each entry is an event id and its payload, in send order.
    std::vector<std::pair<juce::String, juce::var>> sent;
};

// Replaces the editor's page view with a recording one and returns a reference to it, which stays
// valid because the editor's web member now owns it. The old view is removed from the child list
// before the pointer is replaced, so the editor never keeps a destroyed child.
RecordingPageView& recordPage (Editor& editor)
{
    auto view = std::make_unique<RecordingPageView>();
    // Taken before the move, because the local pointer is empty afterwards.
    auto& ref = *view;
    editor.removeChildComponent (editor.web.get());
    editor.web = std::move (view);
    // The tick may hide it again, depending on the creation's face.
    editor.addAndMakeVisible (*editor.web);
    return ref;
}

// Caption texts in knob order, joined with "|" by the tests.
juce::StringArray captions (const Editor& editor)
{
    juce::StringArray texts;
    for (auto& label : editor.knobLabels)
        texts.add (label.getText());
    return texts;
}

// Builds one "1" or "0" per knob, giving "11110" when only the fifth knob is hidden. It also
// checks that each knob and its caption share visibility, so a caption left showing over a hidden
// knob fails here.
juce::String visibleKnobs (const Editor& editor)
{
    juce::String pattern;
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (editor.knobs[i].isVisible(), editor.knobLabels[i].isVisible()) << "knob and caption " << (int) i;
        pattern << (editor.knobs[i].isVisible() ? "1" : "0");
    }
    return pattern;
}

// The studio fixture unchanged, loaded to reach the page face whose height follows pageHeight.
juce::String studioWithoutFaceplate() { return studioDocument(); }

} // namespace

// The face is a fixed 900 by 470. tick is already 1 straight after openEditor, and each ticks()
// call adds to that count.
TEST_F (EditorTest, ProcessorMakesThisEditorAtItsNativeSize)
{
    auto& e = openEditor();
    EXPECT_EQ (e.getWidth(), 900);
    EXPECT_EQ (e.getHeight(), 470);
    EXPECT_FALSE (e.isResizable());
    EXPECT_EQ (e.tick, 1) << "the constructor runs the first tick";
    EXPECT_EQ (&e.getLookAndFeel(), &e.look);
    EXPECT_TRUE (e.look.knob.isValid());
    EXPECT_TRUE (e.agedMetal.isValid());
    EXPECT_EQ (e.openLibraryButton.getButtonText(), "Open Zevrin Library");
    EXPECT_EQ (e.libraryBox.getTextWhenNothingSelected(), "Choose a creation from your Library...");
}

TEST_F (EditorTest, WelcomeFaceWhileNothingIsSelected)
{
    auto& e = openEditor();
    ASSERT_FALSE (player->hasSelection.load());

    EXPECT_EQ (visibleKnobs (e), "00000");
    EXPECT_FALSE (e.pauseButton.isVisible());
    EXPECT_FALSE (e.tempoToggle.isVisible());
    EXPECT_FALSE (e.web->isVisible());
    EXPECT_TRUE (e.libraryBox.isVisible());
    EXPECT_TRUE (e.openLibraryButton.isVisible());
    EXPECT_EQ (e.statusLabel.getText(), "Choose your account-licensed sound from Zevrin Library.");
    EXPECT_EQ (e.statusLabel.findColour (juce::Label::textColourId), juce::Colour (0xffa4adb5));
    EXPECT_EQ (e.getHeight(), 470) << "the default creation's panel mode does not show the page";
    // The same native-face bounds that FacesFollowTheSelectedCreation checks for non-page faces.
    EXPECT_EQ (e.statusLabel.getBounds(), juce::Rectangle<int> (26, 410, 848, 45));

   #if ZEVRIN_INSTRUMENT
    // The studio default is in generator mode: its four knobs are generator knobs, hidden.
    EXPECT_TRUE (e.lastGeneratorMode);
    // Empty because turning knob 0 moves no host parameter.
    EXPECT_EQ (boundParameter (0), "");
   #else
    // The modular default binds the knobs to the macros already.
    EXPECT_TRUE (e.lastGraphMode);
    EXPECT_FALSE (e.lastGeneratorMode);
    // Knobs 0 to 3 map to macro.1 to macro.4; knob 4 stays unbound.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (boundParameter (i), "macro." + juce::String (i + 1));
    EXPECT_EQ (boundParameter (4), "");
   #endif
}

// The rows run in order on one editor, so each row also tests the change from the row before. The
// final delay row checks that leaving the page faces restores the native layout. Page faces are
// 445 high: a 340-high page plus 105, the same sum PageHeightSizesTheEditor... checks.
TEST_F (EditorTest, FacesFollowTheSelectedCreation)
{
    struct Case
    {
        const char* what;
        juce::String document;
        juce::String knobs;       // visible knobs 0-4
        bool toggle, pause, page;
        int height;
    };
    const Case cases[] {
        { "delay",      delayDocument(),      "11111", false, false, false, 470 },
        { "modular",    modularDocument(),    "11110", true,  false, false, 470 },
        { "generative", generativeDocument(), "11110", true,  true,  false, 470 },
        { "studio",     studioDocument(),     "00000", false, false, true,  445 },
        { "synth",      synthDocument(),      "00000", false, false, true,  445 },
        { "delay again", delayDocument(),     "11111", false, false, false, 470 },
    };

    auto& e = openEditor();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto loaded = player->loadCreation (c.document);
        ASSERT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();
        // A single tick is enough for the face to follow the new creation; without it the face
        // would still be the previous row's.
        ticks();

        EXPECT_EQ (visibleKnobs (e), c.knobs);
        EXPECT_EQ (e.tempoToggle.isVisible(), c.toggle);
        EXPECT_EQ (e.pauseButton.isVisible(), c.pause);
        EXPECT_EQ (e.web->isVisible(), c.page);
        EXPECT_EQ (e.getWidth(), 900);
        EXPECT_EQ (e.getHeight(), c.height);
        EXPECT_EQ (e.libraryBox.getText(), player->loadedLabel());
        // The status is the loaded label followed by a fixed suffix, given as UTF-8 bytes.
        EXPECT_EQ (e.statusLabel.getText(),
                   player->loadedLabel() + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 Saved songs keep their own version.")));

        // Page faces use a 14-pixel margin (14 + 872 + 14 = 900). Native faces use 26 (26 + 848 +
        // 26 = 900) and place the library box lower, at y 125.
        if (c.page)
        {
            EXPECT_EQ (e.web->getBounds(), juce::Rectangle<int> (14, 65, 872, 340));
            EXPECT_EQ (e.libraryBox.getBounds(), juce::Rectangle<int> (14, 12, 360, 34));
            EXPECT_EQ (e.openLibraryButton.getBounds(), juce::Rectangle<int> (666, 12, 220, 34));
            EXPECT_EQ (e.statusLabel.getBounds(), juce::Rectangle<int> (14, 405, 872, 30));
        }
        else
        {
            EXPECT_EQ (e.libraryBox.getBounds(), juce::Rectangle<int> (26, 125, 350, 34));
            EXPECT_EQ (e.openLibraryButton.getBounds(), juce::Rectangle<int> (650, 12, 224, 28));
            EXPECT_EQ (e.statusLabel.getBounds(), juce::Rectangle<int> (26, 410, 848, 45));
            EXPECT_EQ (e.knobs[2].getBounds(), juce::Rectangle<int> (373, 212, 160, 130));
            EXPECT_EQ (e.knobLabels[4].getBounds(), juce::Rectangle<int> (721, 182, 160, 25));
        }
    }
}

// Walks through delay, modular, another modular, generative and back to delay, checking the
// bindings and captions at each step.
TEST_F (EditorTest, KnobsRebindWhenTheModeChanges)
{
    auto& e = openEditor();

    ASSERT_TRUE (player->loadCreation (delayDocument()).wasOk());
    ticks();
    // The expected parameter for each delay knob, reused after the return to delay mode.
    const char* const delayIds[] { "delay.timeMs", "delay.feedback", "delay.mix", "delay.toneHz", "delay.drive" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (boundParameter (i), delayIds[i]) << i;
    EXPECT_EQ (captions (e).joinIntoString ("|"), "TIME / ms|FEEDBACK|MIX|TONE / Hz|DRIVE");

    ASSERT_TRUE (player->loadCreation (modularDocument()).wasOk());
    ticks();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (boundParameter (i), "macro." + juce::String (i + 1)) << i;
    EXPECT_EQ (boundParameter (4), "");
    // Knob 4 is hidden and unattached in modular mode, yet its caption still reads "DRIVE".
    EXPECT_EQ (e.attachments[4], nullptr);
    EXPECT_EQ (captions (e).joinIntoString ("|"), "Age|Drift|Echoes|Space|DRIVE");

    // Another creation of the same mode keeps the bindings; the host parameters carry its values.
    const auto* kept = e.attachments[0].get();
    ASSERT_TRUE (player->loadCreation (edited (modularDocument(), [] (juce::var& d)
                                               { set (d, "macros/0/label", "Grit"); })).wasOk());
    ticks();
    EXPECT_EQ (e.attachments[0].get(), kept);
    EXPECT_EQ (e.knobLabels[0].getText(), "Grit");

    // Generator knobs: 0 to 1, showing the generator values and writing them back.
    ASSERT_TRUE (player->loadCreation (generativeDocument()).wasOk());
    ticks();
    EXPECT_EQ (captions (e).joinIntoString ("|"), "DENSITY|EVOLUTION|TONE|SUSTAIN|DRIVE");
    // The generative fixture's generator values for knobs 0 to 3.
    const double generatorValues[] { 0.55, 0.4, 0.6, 0.7 };
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        // Generator knobs have no attachment: a change reaches the player through the knob's own
        // callback, as the write to knob 1 below shows in generatorValue(1) and the runtime change
        // "g1".
        EXPECT_EQ (e.attachments[(size_t) i], nullptr);
        EXPECT_EQ (e.knobs[(size_t) i].getMinimum(), 0.0);
        EXPECT_EQ (e.knobs[(size_t) i].getMaximum(), 1.0);
        EXPECT_EQ (e.knobs[(size_t) i].getInterval(), 0.001);
        EXPECT_DOUBLE_EQ (e.knobs[(size_t) i].getValue(), generatorValues[i]);
        EXPECT_EQ (boundParameter (i), "") << "generator knobs drive no host parameter";
    }
    // sendNotificationSync runs the callback before setValue returns, so no tick is needed before
    // the checks.
    e.knobs[1].setValue (0.25, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (player->generatorValue (1), 0.25);
    EXPECT_DOUBLE_EQ ((double) player->runtimeChanges().getProperty ("g1", {}), 0.25);

    // A change made on another path shows on the next tick.
    player->setGeneratorValue (3, 0.125);
    // The tick copies the player's generator values back into the knobs.
    ticks();
    EXPECT_DOUBLE_EQ (e.knobs[3].getValue(), 0.125);

    // Back to delay mode: the generator callback is gone and the delay bindings are back.
    ASSERT_TRUE (player->loadCreation (delayDocument()).wasOk());
    ticks();
    // The delay knobs carry no leftover generator callback.
    EXPECT_EQ (e.knobs[0].onValueChange, nullptr);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (boundParameter (i), delayIds[i]) << i;
}

TEST_F (EditorTest, GeneratorKnobsShowTheirOwnNumbersAfterADelay)
{
    // Straight from delay knobs (milliseconds, hertz) to generator knobs: the text boxes must not
    // keep reading the values as delay parameters.
    auto& e = openEditor();
    ASSERT_TRUE (player->loadCreation (delayDocument()).wasOk());
    ticks();
    ASSERT_TRUE (player->loadCreation (generativeDocument()).wasOk());
    ticks();
    // The knobs' own decimals: one for the first knob, three for the others.
    const char* const texts[] { "0.6", "0.400", "0.600", "0.700" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (e.knobs[(size_t) i].getTextFromValue (e.knobs[(size_t) i].getValue()), texts[i]) << i;
    // Typed text comes back as the plain number, with no delay unit applied.
    EXPECT_DOUBLE_EQ (e.knobs[0].getValueFromText ("0.25"), 0.25);
}

TEST_F (EditorTest, AttachedKnobTextBoxesShowTheKnobsDecimals)
{
    // A host parameter's own text has seven decimals when it is continuous; the knobs show one
    // decimal on the first knob and three on the others, in every binding.
    struct Case
    {
        const char* what;
        juce::String document;
        std::vector<std::pair<const char*, float>> values;   // parameter and value, knob by knob
        std::vector<const char*> texts;
    };
    const Case cases[] {
        { "delay", delayDocument(),
          { { "delay.timeMs", 250.0f }, { "delay.feedback", 0.3f }, { "delay.mix", 0.3f }, { "delay.toneHz", 4000.0f }, { "delay.drive", 0.125f } },
          { "250.0", "0.300", "0.300", "4000.000", "0.125" } },
        { "modular", modularDocument(),
          { { "macro.1", 0.3f }, { "macro.2", 0.25f }, { "macro.3", 0.7f }, { "macro.4", 1.0f } },
          { "0.3", "0.250", "0.700", "1.000" } },
        { "delay after modular", delayDocument(),
          { { "delay.timeMs", 1234.5f }, { "delay.feedback", 0.95f }, { "delay.mix", 0.0f }, { "delay.toneHz", 200.0f }, { "delay.drive", 1.0f } },
          { "1234.5", "0.950", "0.000", "200.000", "1.000" } },
    };

    // The knob's text box is its first Label child.
    auto textBox = [] (juce::Slider& knob) -> juce::String
    {
        for (auto* child : knob.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label->getText();
        ADD_FAILURE() << "the knob has no text box";
        return {};
    };

    auto& e = openEditor();
    // Each value is sent as the host would send it, normalised through convertTo0to1. The box must
    // then show the knob's decimals: delay.toneHz at 4000 reads "4000.000" on knob 3, not seven
    // decimals.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (player->loadCreation (c.document).wasOk());
        ticks();
        for (size_t i = 0; i < c.values.size(); ++i)
        {
            SCOPED_TRACE ((int) i);
            // Every listed knob must be attached, so the text arrives through the binding.
            ASSERT_NE (e.attachments[i], nullptr);
            auto* parameter = player->getParameters().getParameter (c.values[i].first);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (c.values[i].second));
            EXPECT_EQ (textBox (e.knobs[i]), juce::String (c.texts[i]));
        }
    }

    // Typed text is still read in the parameter's units.
    EXPECT_NEAR (e.knobs[0].getValueFromText ("300.0"), 300.0, 0.05);
}

TEST_F (EditorTest, KnobsDriveTheHostParameters)
{
    auto& e = openEditor();
    ASSERT_TRUE (player->loadCreation (delayDocument()).wasOk());
    ticks();
    e.knobs[0].setValue (777.0, juce::sendNotificationSync);
    // The knob's 777 reaches delay.timeMs at once through the attachment, checked to within 1.
    EXPECT_NEAR (player->getParameters().getRawParameterValue ("delay.timeMs")->load(), 777.0, 1.0);

    // And the other way round: host automation moves the knob.
    auto* mix = player->getParameters().getParameter ("delay.mix");
    mix->setValueNotifyingHost (mix->convertTo0to1 (0.8f));
    // No tick is needed: the host change moves the knob at once.
    EXPECT_NEAR (e.knobs[2].getValue(), 0.8, 1e-3);
}

TEST_F (EditorTest, CaptionsTakeTheInkOfTheFaceplate)
{
    auto& e = openEditor();
    ASSERT_TRUE (player->loadCreation (delayDocument()).wasOk());
    ticks();
    // The delay fixture has no faceplate, so the captions take the default ink.
    EXPECT_TRUE (e.faceplate.isVoid());
    EXPECT_EQ (e.knobLabels[0].findColour (juce::Label::textColourId), juce::Colour (0xffe8e5d8));

    ASSERT_TRUE (player->loadCreation (generativeDocument()).wasOk());   // finish "dark"
    ticks();
    EXPECT_EQ (e.faceplate.getProperty ("finish", {}).toString(), "dark");
    EXPECT_EQ (e.knobLabels[3].findColour (juce::Label::textColourId), juce::Colour (0xffe3edf1));

    ASSERT_TRUE (player->loadCreation (edited (generativeDocument(), [] (juce::var& d)
                                               { set (d, "appearance/faceplate/finish", "silver"); })).wasOk());
    ticks();
    // A silver finish gives dark ink, unlike the light ink of the dark finish, and leaves no
    // artwork image.
    EXPECT_EQ (e.knobLabels[3].findColour (juce::Label::textColourId), juce::Colour (0xff17252d));
    EXPECT_FALSE (e.artwork.isValid());
}

TEST_F (EditorTest, TempoToggleMirrorsAndSetsTheCreationsTempoSync)
{
    auto& e = openEditor();
    ASSERT_TRUE (player->loadCreation (modularDocument()).wasOk());
    ticks();
    ASSERT_TRUE (e.tempoToggle.isVisible());
    EXPECT_FALSE (e.tempoToggle.getToggleState());

    e.tempoToggle.setToggleState (true, juce::sendNotificationSync);
    // One click records "p:tempoSync" as 1 in the runtime changes and also writes
    // performance.tempoSync into the working document.
    EXPECT_EQ ((double) player->runtimeChanges().getProperty ("p:tempoSync", {}), 1.0);
    EXPECT_TRUE ((bool) parseJson (player->workingDocument())["performance"]["tempoSync"]);

    // A change from elsewhere (the page's switch) shows on the next tick.
    player->setTempoSync (false);
    ticks();
    EXPECT_FALSE (e.tempoToggle.getToggleState());
}

TEST_F (EditorTest, PauseButtonFlipsTheGeneratorAndNamesTheNextAction)
{
    auto& e = openEditor();
    ASSERT_TRUE (player->loadCreation (generativeDocument()).wasOk());
    ticks();
    ASSERT_TRUE (player->generatorRunning.load());
    EXPECT_EQ (e.pauseButton.getButtonText(), "Pause instrument");

    // A click flips the generator at once, but the button text, which names the next action,
    // changes only on the following tick.
    e.pauseButton.onClick();
    EXPECT_FALSE (player->generatorRunning.load());
    ticks();
    EXPECT_EQ (e.pauseButton.getButtonText(), "Run instrument");

    e.pauseButton.onClick();
    EXPECT_TRUE (player->generatorRunning.load());
    ticks();
    EXPECT_EQ (e.pauseButton.getButtonText(), "Pause instrument");
}

TEST_F (EditorTest, PageHeightSizesTheEditorAndLeavingThePageRestoresTheNativeFace)
{
    auto& e = openEditor();
    ASSERT_TRUE (player->loadCreation (studioWithoutFaceplate()).wasOk());

    // Each pair is a page height and the editor height it must give, page + 105: 340 gives 445 and
    // 1000 gives 1105. The status label sits right under the page at y = page + 65. The last pair
    // leaves the editor at 470, the native height, before the generative load.
    const std::pair<int, int> heights[] { { 340, 445 }, { 300, 405 }, { 1000, 1105 }, { 365, 470 } };
    for (auto [page, editorHeight] : heights)
    {
        e.pageHeight = page;
        ticks();
        EXPECT_EQ (e.getHeight(), editorHeight) << page;
        EXPECT_EQ (e.web->getBounds(), juce::Rectangle<int> (14, 65, 872, page));
        EXPECT_EQ (e.statusLabel.getBounds(), juce::Rectangle<int> (14, page + 65, 872, 30));
    }

    // The page's height plus 105 is already 470: the native layout must still come back.
    ASSERT_TRUE (player->loadCreation (generativeDocument()).wasOk());
    ticks();
    EXPECT_EQ (e.getHeight(), 470);
    EXPECT_FALSE (e.web->isVisible());
    EXPECT_EQ (e.libraryBox.getBounds(), juce::Rectangle<int> (26, 125, 350, 34));
    EXPECT_EQ (e.statusLabel.getBounds(), juce::Rectangle<int> (26, 410, 848, 45));
}

TEST_F (EditorTest, CreationGoesToThePageOnlyWhenReadyAndChanged)
{
    auto& e = openEditor();
    auto& page = recordPage (e);
    ASSERT_TRUE (player->loadCreation (synthDocument()).wasOk());
    player->hostTempo.store (133.0);

    // Two ticks send nothing while pageReady is false.
    ticks (2);
    EXPECT_TRUE (page.sent.empty()) << "nothing before the page said ready";

    e.pageReady = true;
    ticks (3);
    // Three ticks send one event: lastCreationJson holds the text last sent, and a tick whose text
    // is equal sends nothing.
    ASSERT_EQ (page.sent.size(), 1u) << "an unchanged creation is sent once";
    EXPECT_EQ (page.sent[0].first, "creation");
    const auto& payload = page.sent[0].second;
    EXPECT_EQ (payload["name"].toString(), "Glass Pluck");
    EXPECT_EQ ((double) payload["nativeHostTempo"], 133.0);
    // The stored text is the payload serialised by toJson with these arguments.
    EXPECT_EQ (e.lastCreationJson, toJson (payload, false, 15));

    // A reload of the page ("ready" empties the text) gets the same creation again.
    e.lastCreationJson = {};
    ticks();
    EXPECT_EQ (page.sent.size(), 2u);

    // A changed creation is sent on the next tick.
    player->setStudioTarget ("synth.2.0", 0.25);
    ticks();
    ASSERT_EQ (page.sent.size(), 3u);
    EXPECT_EQ (page.sent[2].second["synth"]["nodes"][1]["values"][0].toString(), "0.25");

    // Hidden page: nothing is delivered.
    ASSERT_TRUE (player->loadCreation (delayDocument()).wasOk());
    // The delay face hides the page, so the recording view keeps nothing.
    ticks();
    EXPECT_EQ (page.sent.size(), 3u);
}

TEST_F (EditorTest, RestoredStateShowsOnTheNextTick)
{
    // The state comes from a separate Player, so only the restore can bring the generator value
    // 0.9 to the editor, and it shows after one tick.
    Player source;
    ASSERT_TRUE (source.loadCreation (generativeDocument()).wasOk());
    source.setGeneratorValue (0, 0.9);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    auto& e = openEditor();
    player->setStateInformation (state.getData(), (int) state.getSize());
    ticks();
    EXPECT_TRUE (e.pauseButton.isVisible());
    EXPECT_EQ (e.libraryBox.getText(), source.loadedLabel());
    EXPECT_DOUBLE_EQ (e.knobs[0].getValue(), 0.9);
}

} // namespace zevrin::test
