/*
 * Tests saving and restoring Player state. The saved block is the framework's binary XML of a
 * ZevrinPlayer element: attributes for the stored creation, the runtime-changes JSON, a state
 * version and two flags, plus nine parameter children. Round trips for every creation kind must
 * reproduce identical bytes. Older versions gain the parameters they lacked, and any refused block
 * leaves the processor exactly as the Restoring fixture set it up. Further tests check that a
 * restore reaches the audio thread only when it next gets the lock, and that every truncation and
 * single-bit flip of a valid state restores either fully or not at all.
 */
#include "tests/player/PlayerTestSupport.h"
#include "tests/player/StateTestSupport.h"

#include "documents/Documents.h"
#include "player/FactoryCreations.h"
#include "tests/documents/Fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

using namespace zevrin;
using namespace zevrin::test;

namespace
{
// A delay document switched to the colour engine, with toneHz 3000 and drive 0.4 written into its
// parameters object.
juce::String colourDelayText()
{
    return edited (delayDocument(), [] (juce::var& d)
    {
        d.getDynamicObject()->setProperty ("engine", "zevrin-delay-colour-v1");
        auto* params = d["parameters"].getDynamicObject();
        params->setProperty ("toneHz", 3000.0);
        params->setProperty ("drive", 0.4);
    });
}

// The studio fixture with "tempo" declared by a display as well as by its knob.
juce::String studioText()
{
    return edited (studioDocument(), [] (juce::var& d)
    {
        // The s:tempo restore case relies on a display also declaring tempo: it is still accepted
        // because the knob declares it too.
        auto control = parseJson (R"({"kind":"display","label":"Tempo readout","target":"tempo","page":1})");
        at (d, "studio/controls").getArray()->add (control);
    });
}

// Takes a plain value, converts it to the normalised range and sets it through the host-notifying
// call, as a host automation move would.
void setParameter (Player& player, const char* id, float plainValue)
{
    auto* parameter = player.getParameters().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// A creation kind for the tests: name labels the trace, text builds the creation, and edit applies
// the runtime changes its controls can make.
struct Kind
{
    const char* name;
    std::function<juce::String()> text;
    std::function<void (Player&)> edit;
};

// Every creation kind with the runtime changes its controls can make.
const Kind kinds[] = {
    { "delay", [] { return delayDocument(); }, [] (Player& p) { setParameter (p, "delay.feedback", 0.7f); } },
    { "colour delay", [] { return colourDelayText(); }, [] (Player& p) { setParameter (p, "delay.toneHz", 1234.0f); } },
    { "modular", [] { return modularDocument(); }, [] (Player& p)
      {
          p.setMidiOut (true);
          p.setTempoSync (false);
          // The macro parameter moves the host value only; it is saved as a parameter child, not
          // as a runtime change.
          setParameter (p, "macro.2", 0.9f);
      } },
    { "generative", [] { return generativeDocument(); }, [] (Player& p)
      {
          for (int i = 0; i < 4; ++i)
              p.setGeneratorValue (i, 0.05 + 0.3 * i);
          p.setTempoSync (true);
      } },
    { "studio", [] { return studioText(); }, [] (Player& p)
      {
          p.setStudioTarget ("tempo", 101.5);
          p.setStudioTarget ("scale", 2);
          p.setStudioTarget ("chord.0", 5);
          // A literal with more digits than a double holds, checking that the saved changes keep
          // the full double precision through their JSON text.
          p.setStudioTarget ("a.0.0", 0.123456789012345678);
          p.setStudioTarget ("v1.source", 9);
          p.setStudioTarget ("mod.0.depth", 1.0 / 3.0);
          p.setGeneratorValue (0, 0.25);
          p.setMidiOut (true);
          // The flag is stored directly rather than through an edit call; it is saved as the
          // generatorRunning attribute.
          p.generatorRunning.store (false);
      } },
    { "synth", [] { return synthDocument(); }, [] (Player& p)
      {
          p.setStudioTarget ("synth.1.1", 0.66);
          // Node 3's value 0 sits at nodes/2/values/0 because nodes are counted from 1.
          p.setStudioTarget ("synth.3.0", 0.1);
          p.setTempoSync (true);
      } },
};

// Builds the saved block of a kind after its edits. EXPECT rather than ASSERT lets a failed load
// still return a block, with the kind named in the failure.
juce::MemoryBlock stateOf (const Kind& kind)
{
    Player player;
    EXPECT_TRUE (player.loadCreation (kind.text()).wasOk()) << kind.name;
    kind.edit (player);
    return saveState (player);
}

// A state block built from a valid one with its XML edited.
juce::MemoryBlock editedState (const juce::MemoryBlock& state, const std::function<void (juce::XmlElement&)>& edit)
{
    // Parses the block into XML, edits it, and writes it back as binary XML, so each refused case
    // differs from a valid state by that one edit.
    auto xml = stateXml (state);
    edit (*xml);
    return stateBlock (*xml);
}

// A processor in a state that differs from every state the tests restore, so that a refusal and a
// success are told apart.
struct Restoring : ::testing::Test
{
    // A generative creation with knob 1 at 0.9 and a delay time of 777 ms matches none of the
    // restored states, so a successful restore always shows as a change.
    void SetUp() override
    {
        ASSERT_TRUE (player.loadCreation (generativeDocument()).wasOk());
        player.setGeneratorValue (1, 0.9);
        setParameter (player, "delay.timeMs", 777.0f);
        before = saveState (player);
    }

    // Compares the processor's saved bytes with the bytes saved at set-up.
    bool unchanged() { return sameState (player, before); }

    Player player;
    juce::MemoryBlock before;
};
} // namespace

//==============================================================================
TEST (PlayerStateWriting, HoldsTheTreeCreationChangesVersionAndFlags)
{
    // A new player that has loaded nothing, so the defaults show: empty changes, version 4, no
    // selection, generator running, and the nine parameters at their defaults.
    Player player;
    const auto xml = stateXml (saveState (player));
    ASSERT_NE (xml, nullptr);

    EXPECT_EQ (xml->getTagName(), "ZevrinPlayer");
    EXPECT_EQ (xml->getStringAttribute ("creation"), player.loadedCreation());
    EXPECT_EQ (xml->getStringAttribute ("runtimeChanges"), "{}");
    EXPECT_EQ (xml->getIntAttribute ("playerStateVersion"), 4);
    EXPECT_FALSE (xml->getBoolAttribute ("hasSelection", true));
    EXPECT_TRUE (xml->getBoolAttribute ("generatorRunning", false));
    EXPECT_EQ (xml->getNumChildElements(), 9);
    EXPECT_EQ (xml->getChildByAttribute ("id", "delay.timeMs")->getDoubleAttribute ("value"), 420.0);
    // Parameter values are held as floats, so 0.32 is matched within 1e-7.
    EXPECT_NEAR (xml->getChildByAttribute ("id", "macro.2")->getDoubleAttribute ("value"), 0.32, 1.0e-7);

    // Attribute order: the properties follow the framework's, in the order they are written.
    const auto text = xml->toString (juce::XmlElement::TextFormat().singleLine());
    // indexOf finds each attribute's position in the single-line text, so these checks pin the
    // write order.
    EXPECT_LT (text.indexOf ("creation="), text.indexOf ("runtimeChanges="));
    EXPECT_LT (text.indexOf ("runtimeChanges="), text.indexOf ("playerStateVersion="));
    EXPECT_LT (text.indexOf ("hasSelection="), text.indexOf ("generatorRunning="));

    // The block is the framework's binary XML: magic number, text length, text, one zero byte.
    const auto block = saveState (player);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // The block is 4 bytes of magic number, 4 bytes of text length, the text, and one zero byte,
    // so the length field is the size minus 9. For example, a 100-byte block states 91 bytes of
    // text.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
}

TEST (PlayerStateRoundTrip, EveryKindWithItsChangesSavesRestoresAndSavesTheSameBytes)
{
    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (kind.name);
        Player original;
        ASSERT_TRUE (original.loadCreation (kind.text()).wasOk());
        kind.edit (original);
        const auto saved = saveState (original);

        Player restored;
        restoreState (restored, saved);
        // Byte equality of the two saves covers every attribute and parameter at once; the checks
        // below only name what failed.
        EXPECT_EQ (saveState (restored), saved);
        EXPECT_EQ (restored.workingDocument(), original.workingDocument());
        EXPECT_EQ (restored.exportCreation(), original.exportCreation());
        EXPECT_EQ (restored.hasSelection.load(), original.hasSelection.load());
        EXPECT_EQ (restored.generatorRunning.load(), original.generatorRunning.load());
        // Parameters are matched by index between the two processors.
        for (auto* parameter : original.getParameters().processor.getParameters())
            EXPECT_EQ (restored.getParameters().processor.getParameters()[parameter->getParameterIndex()]->getValue(),
                       parameter->getValue());

        // Restoring onto itself, and a second generation, change nothing either.
        restoreState (original, saved);
        EXPECT_EQ (saveState (original), saved);
        Player second;
        restoreState (second, saveState (restored));
        EXPECT_EQ (saveState (second), saved);
    }
}

TEST (PlayerStateRoundTrip, RestoreRebuildsThePendingConfigurationAndRaisesTheSelection)
{
    Player original;
    ASSERT_TRUE (original.loadCreation (synthDocument()).wasOk());
    original.setStudioTarget ("synth.1.1", 0.4);

    Player restored;
    restoreState (restored, saveState (original));
    // A restore sets the selection flag.
    EXPECT_TRUE (restored.hasSelection.load());
    EXPECT_EQ (toJson (restored.runtimeChanges(), true, 17), R"({"s:synth.1.1": 0.4})");
    EXPECT_EQ (restored.loadedCreation(), original.loadedCreation());

    const juce::ScopedLock sl (restored.getLock());
    // A synth creation's restore leaves a valid pending synth and graph mode for the audio thread.
    // Edit synth.1.1 lands in nodes[0].values[1], since nodes are counted from 1.
    EXPECT_TRUE (restored.pendingSynthUnderLock().valid);
    EXPECT_TRUE (restored.pendingGraphModeUnderLock());
    EXPECT_EQ (restored.pendingSynthUnderLock().nodes[0].values[1], 0.4);
}

TEST (PlayerStateRoundTrip, ARestoreKeepsTheSavedMacroValuesOverTheDocument)
{
    Player original;
    ASSERT_TRUE (original.loadCreation (modularDocument()).wasOk());
    // The macro moves only the host parameter. After the restore the saved 0.875 is kept while the
    // document still holds 0.3, so the restore does not re-derive macros from the document.
    setParameter (original, "macro.1", 0.875f);

    Player restored;
    restoreState (restored, saveState (original));
    EXPECT_EQ (parameterValue (restored, "macro.1"), 0.875f);
    EXPECT_EQ ((double) at (parseJson (restored.workingDocument()), "modules/0/values/0"), 0.3);
}

TEST (PlayerStateRoundTrip, AStoredCreationWithLineBreaksComesBackAsStored)
{
    // The creation is stored as multi-line JSON with CRLF line breaks, which the ASSERT confirms.
    const auto pretty = toJson (parseJson (generativeDocument()), false, 17);
    ASSERT_TRUE (pretty.contains ("\r\n"));

    auto attributes = juce::StringPairArray();
    attributes.set ("creation", pretty);
    attributes.set ("runtimeChanges", R"({"g1": 0.5})");
    attributes.set ("playerStateVersion", "4");
    attributes.set ("hasSelection", "1");

    Player player;
    // handState builds a block from the given attributes and parameter list; nineParameters
    // supplies one value for each of the nine parameters.
    restoreState (player, handState (attributes, nineParameters()));

    // The stored creation comes back verbatim, while the working document is rewritten on one
    // line. The replayed g1 (knob 1) lands on evolution.
    EXPECT_EQ (player.loadedCreation(), pretty);
    EXPECT_FALSE (player.workingDocument().contains ("\n"));
    EXPECT_EQ ((double) at (parseJson (player.workingDocument()), "generator/evolution"), 0.5);
    EXPECT_EQ (stateXml (saveState (player))->getStringAttribute ("creation"), pretty);
}

//==============================================================================
TEST_F (Restoring, OlderVersionsGainTheParametersTheyLacked)
{
    const auto creation = edited (delayDocument(), [] (juce::var& d) { set (d, "parameters/timeMs", 300); });
    auto attributes = juce::StringPairArray();
    attributes.set ("creation", creation);
    attributes.set ("playerStateVersion", "1");
    attributes.set ("runtimeChanges", "not even JSON"); // read only from version 4 on

    // Version 1 supplies only the three plain delay parameters.
    restoreState (player, handState (attributes, { { "delay.timeMs", "300" }, { "delay.feedback", "0.5" }, { "delay.mix", "0.25" } }));

    ASSERT_FALSE (unchanged());
    EXPECT_EQ (parameterValue (player, "delay.timeMs"), 300.0f);
    EXPECT_EQ (parameterValue (player, "delay.feedback"), 0.5f);
    // toneHz 20000, drive 0 and the four macros at 0.5 are the values filled in for parameters a
    // version 1 block lacks.
    EXPECT_EQ (parameterValue (player, "delay.toneHz"), 20000.0f);
    EXPECT_EQ (parameterValue (player, "delay.drive"), 0.0f);
    for (auto* id : { "macro.1", "macro.2", "macro.3", "macro.4" })
        EXPECT_EQ (parameterValue (player, id), 0.5f) << id;
    EXPECT_EQ (player.runtimeChanges().getDynamicObject()->getProperties().size(), 0);
    EXPECT_EQ (player.loadedCreation(), creation);
    EXPECT_TRUE (player.hasSelection.load()); // absent reads as selected

    const auto resaved = stateXml (saveState (player));
    // A resave always writes the current version 4 with all nine children and an empty change
    // record.
    EXPECT_EQ (resaved->getIntAttribute ("playerStateVersion"), 4);
    EXPECT_EQ (resaved->getStringAttribute ("runtimeChanges"), "{}");
    EXPECT_EQ (resaved->getNumChildElements(), 9);
}

TEST_F (Restoring, VersionTwoGainsTheMacrosAndVersionThreeTakesAllNine)
{
    auto attributes = juce::StringPairArray();
    attributes.set ("creation", modularDocument());
    attributes.set ("playerStateVersion", "2");

    // Version 2 carries five parameter children: the five delay parameters, with the four macros
    // filled in at 0.5.
    auto five = nineParameters();
    five.resize (5);
    restoreState (player, handState (attributes, five));
    ASSERT_FALSE (unchanged());
    EXPECT_EQ (parameterValue (player, "delay.toneHz"), 5000.0f);
    EXPECT_EQ (parameterValue (player, "macro.3"), 0.5f);

    attributes.set ("playerStateVersion", "3");
    // From version 3 all nine values are taken from the block, here the macro and drive values
    // nineParameters carries.
    restoreState (player, handState (attributes, nineParameters()));
    EXPECT_EQ (parameterValue (player, "macro.3"), 0.3f);
    EXPECT_EQ (parameterValue (player, "delay.drive"), 0.2f);
}

TEST_F (Restoring, RefusedBlocksLeaveEverythingAsItWas)
{
    // kinds[4] is the studio kind, whose state carries runtime changes, so every attribute has
    // content to corrupt.
    const auto valid = stateOf (kinds[4]); // studio, with changes
    std::vector<std::pair<const char*, juce::MemoryBlock>> cases;

    auto attributeCase = [&] (const char* name, const char* attribute, const juce::String& value)
    {
        cases.emplace_back (name, editedState (valid, [&] (juce::XmlElement& x) { x.setAttribute (attribute, value); }));
    };

    // The accepted versions run from 1 to 4, so 0 and 5 sit just outside.
    attributeCase ("version 0", "playerStateVersion", "0");
    attributeCase ("version 5", "playerStateVersion", "5");
    attributeCase ("creation not an object", "creation", "[1,2]");
    // The creation must be a JSON object that also passes document validation; an empty name fails
    // it.
    attributeCase ("creation failing validation", "creation", edited (studioText(), [] (juce::var& d) { set (d, "name", ""); }));
    // The changes must parse as JSON and must be an object.
    attributeCase ("changes not JSON", "runtimeChanges", "{");
    attributeCase ("changes an array", "runtimeChanges", "[]");
    // At version 4 the version and changes attributes are both required.
    cases.emplace_back ("version absent", editedState (valid, [] (juce::XmlElement& x) { x.removeAttribute ("playerStateVersion"); }));
    cases.emplace_back ("changes absent", editedState (valid, [] (juce::XmlElement& x) { x.removeAttribute ("runtimeChanges"); }));
    cases.emplace_back ("another tree", editedState (valid, [] (juce::XmlElement& x) { x.setTagName ("OtherPlayer"); }));
    // A version 4 block needs exactly nine parameter children, no more and no fewer.
    cases.emplace_back ("ten children", editedState (valid, [] (juce::XmlElement& x)
    {
        x.createNewChildElement ("PARAM")->setAttribute ("id", "extra");
    }));
    cases.emplace_back ("a child missing", editedState (valid, [] (juce::XmlElement& x) { x.removeChildElement (x.getFirstChildElement(), true); }));
    // Five children is the version 2 count; version 1 takes three, so this block is refused.
    cases.emplace_back ("version 1 with five children", editedState (valid, [] (juce::XmlElement& x)
    {
        x.setAttribute ("playerStateVersion", 1);
        while (x.getNumChildElements() > 5)
            x.removeChildElement (x.getChildElement (5), true);
    }));
    cases.emplace_back ("not binary XML", juce::MemoryBlock ("hello world", 11));
    cases.emplace_back ("XML that does not parse", [&]
    {
        auto block = valid;
        // Byte 8 is the first byte of the XML text after the 8-byte header; a '>' there leaves
        // text that does not parse.
        static_cast<char*> (block.getData())[8] = '>';
        return block;
    }());

    for (auto& [name, block] : cases)
    {
        restoreState (player, block);
        EXPECT_TRUE (unchanged()) << name;
    }

    // A zero size with valid data, and a null pointer, are both refused without touching the
    // state.
    player.setStateInformation (valid.getData(), 0);
    EXPECT_TRUE (unchanged());
    player.setStateInformation (nullptr, 0);
    EXPECT_TRUE (unchanged());
}

TEST_F (Restoring, RuntimeChangesEachApplyOrAbandonTheRestore)
{
    struct Case { const char* creationKind; juce::String changes; bool restores; };

    juce::StringArray many;
    // Thirty-three distinct keys of the form s:tempoN, all with the value 100.
    for (int i = 0; i < 33; ++i)
        many.add ("\"s:tempo" + juce::String (i) + "\":100");

    // The change rules: p: values must be the numbers 0 or 1; g: indices must be 0 to 3 with a
    // number from 0 to 1, and only on a creation with a generator; s: targets must be declared by
    // a control other than a display and must lie in range. Tempo 161 is refused here, where a
    // live edit would clamp it. Root 3.4 is accepted because the write rounds it.
    const Case cases[] = {
        { "studio", "{}", true },
        { "studio", R"({"p:midiOut":1,"p:tempoSync":0})", true },
        { "studio", R"({"p:midiOut":true})", false },
        { "studio", R"({"p:midiOut":0.5})", false },
        { "studio", R"({"g0":0.5,"g3":1})", true },
        { "studio", R"({"g4":0.5})", false },
        { "studio", R"({"g0":1.5})", false },
        { "studio", R"({"g0":"0.5"})", false },
        { "modular", R"({"g0":0.5})", false },
        { "studio", R"({"s:tempo":100})", true },     // declared by a display and by a knob
        { "studio", R"({"s:fx.0.0":0.5})", false },   // declared by a display only
        { "studio", R"({"s:v0.gain":0.5})", false },  // not declared
        { "studio", R"({"s:tempo":161})", false },
        { "studio", R"({"s:root":3.4})", true },      // rounded by the write
        { "studio", R"({"s:synth.1.0":0.5})", false },
        { "studio", R"({"x":1})", false },
        { "studio", "{" + many.joinIntoString (",") + "}", false },
        { "synth", R"({"s:synth.1.0":0.5,"s:synth.2.0":1})", true },
        { "synth", R"({"s:synth.1.2":0.5})", false }, // no such control
        { "synth", R"({"s:synth.1.0":1.01})", false },
        { "delay", R"({"p:midiOut":1})", false },    // legacy format takes no performance settings
        { "modular", R"({"p:tempoSync":1})", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.changes);
        // Each kind name picks its document text; any other name falls back to the modular
        // document.
        const auto text = juce::String (c.creationKind) == "studio" ? studioText()
                        : juce::String (c.creationKind) == "synth"  ? synthDocument()
                        : juce::String (c.creationKind) == "delay"  ? delayDocument()
                                                                    : modularDocument();
        auto attributes = juce::StringPairArray();
        attributes.set ("creation", text);
        attributes.set ("runtimeChanges", c.changes);
        attributes.set ("playerStateVersion", "4");

        restoreState (player, handState (attributes, nineParameters()));
        EXPECT_EQ (! unchanged(), c.restores);

        // On success the change record must read back as the given JSON, and the fixture state is
        // restored so the next case again starts from `before`.
        if (c.restores)
        {
            EXPECT_EQ (toJson (player.runtimeChanges(), true, 17), toJson (parseJson (c.changes), true, 17));
            restoreState (player, before);
            ASSERT_TRUE (unchanged());
        }
    }
}

TEST_F (Restoring, ReplayedValuesLandWhereTheLiveEditsPutThem)
{
    auto attributes = juce::StringPairArray();
    attributes.set ("creation", studioText());
    // Root 3.5 and scale 2.6 go through the same rounding as live edits, tempo sync 1 sets the
    // switch, and g2 is knob 2, the tone.
    attributes.set ("runtimeChanges", R"({"s:root":3.5,"s:scale":2.6,"p:tempoSync":1,"g2":0.75})");
    attributes.set ("playerStateVersion", "4");
    restoreState (player, handState (attributes, nineParameters()));

    const auto doc = parseJson (player.workingDocument());
    EXPECT_EQ ((double) at (doc, "generator/root"), 4.0);
    EXPECT_EQ (at (doc, "generator/scale").toString(), "dorian");
    EXPECT_EQ ((double) at (doc, "generator/tone"), 0.75);
    EXPECT_TRUE ((bool) at (doc, "performance/tempoSync"));
    EXPECT_FALSE ((bool) at (doc, "performance/midiOut"));

    Player live;
    ASSERT_TRUE (live.loadCreation (studioText()).wasOk());
    live.setStudioTarget ("root", 3.5);
    live.setStudioTarget ("scale", 2.6);
    live.setTempoSync (true);
    live.setGeneratorValue (2, 0.75);
    // Replaying the same values through the live edit calls must give the same working document
    // text.
    EXPECT_EQ (player.workingDocument(), live.workingDocument());
}

TEST_F (Restoring, ParameterValuesMustBeOneFiniteNumberInRange)
{
    struct Case { const char* id; const char* value; bool restores; };
    // A value must be a whole finite number with nothing after it: "5e-1" parses, while trailing
    // letters, an empty string, nan and inf are refused. It must also lie in its parameter's
    // range: time from above 0.5 up to at least 2000, feedback up to 0.95, tone at least 200,
    // macros from 0 to 1 inclusive.
    const Case cases[] = {
        { "delay.mix", "5e-1", true },
        { "delay.mix", "0.5abc", false },
        { "delay.mix", "", false },
        { "delay.mix", "nan", false },
        { "delay.mix", "inf", false },
        { "delay.mix", "abc", false },
        { "delay.timeMs", "0.5", false },
        { "delay.timeMs", "2000", true },
        { "delay.feedback", "0.95", true },
        { "delay.feedback", "0.96", false },
        { "delay.toneHz", "199", false },
        { "macro.4", "1.0000001", false },
        { "macro.4", "-0.0000001", false },
        { "macro.4", "1", true },
    };

    auto attributes = juce::StringPairArray();
    attributes.set ("creation", modularDocument());
    attributes.set ("runtimeChanges", "{}");
    attributes.set ("playerStateVersion", "4");

    for (const auto& c : cases)
    {
        // Each case changes a single parameter's value and leaves the other eight valid.
        auto params = nineParameters();
        for (auto& p : params)
            if (p.first == c.id)
                p.second = c.value;

        restoreState (player, handState (attributes, params));
        EXPECT_EQ (! unchanged(), c.restores) << c.id << " = '" << c.value << "'";
        // Putting back the fixture state keeps the next case's comparison meaningful.
        restoreState (player, before);
    }

    auto params = nineParameters();
    auto withoutValue = handState (attributes, params);
    auto xml = stateXml (withoutValue);
    // A parameter child with no value attribute is refused as well.
    xml->getChildByAttribute ("id", "macro.2")->removeAttribute ("value");
    restoreState (player, stateBlock (*xml));
    EXPECT_TRUE (unchanged());
}

TEST_F (Restoring, FlagsComeFromTheStateAndAbsentMeansOn)
{
    auto attributes = juce::StringPairArray();
    attributes.set ("creation", modularDocument());
    attributes.set ("runtimeChanges", "{}");
    attributes.set ("playerStateVersion", "4");

    // Cleared beforehand so the restore has to set it; with both flag attributes absent, both read
    // as on.
    player.generatorRunning.store (false);
    restoreState (player, handState (attributes, nineParameters()));
    EXPECT_TRUE (player.hasSelection.load());
    EXPECT_TRUE (player.generatorRunning.load());

    // "0" in the state turns each flag off.
    attributes.set ("hasSelection", "0");
    attributes.set ("generatorRunning", "0");
    restoreState (player, handState (attributes, nineParameters()));
    EXPECT_FALSE (player.hasSelection.load());
    EXPECT_FALSE (player.generatorRunning.load());
}

TEST_F (Restoring, SizeLimitIsInclusive)
{
    // kinds[2] is the modular kind. `expected` is what a new processor saves after restoring this
    // block.
    auto block = stateOf (kinds[2]);
    const auto expected = [&] { Player p; restoreState (p, block); return saveState (p); }();

    // Bytes after the stated text length are not read, so padding keeps the state valid.
    block.ensureSize (1500000, true);
    restoreState (player, block);
    EXPECT_EQ (saveState (player), expected);

    restoreState (player, before);
    ASSERT_TRUE (unchanged());
    block.ensureSize (1500001, true);
    restoreState (player, block);
    EXPECT_TRUE (unchanged());
}

TEST_F (Restoring, HostileXmlIsRefusedWithoutCrashing)
{
    // Writes the binary XML header by hand: the magic number and the text length as little-endian
    // ints, then the text with no trailing zero byte.
    auto raw = [] (const std::string& text)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        out.flush();
        return block;
    };

    std::string deep;
    // 200,000 nested opening tags.
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";

    // An entity that expands into two copies of itself, used in the creation attribute.
    const std::string entities = R"(<?xml version="1.0"?><!DOCTYPE z [<!ENTITY a "&a;&a;">]><ZevrinPlayer creation="&a;"/>)";

    // The framework's reader loops for ever on a processing instruction followed by text, and
    // reads past the end of a cut character reference.
    const std::string instruction = R"(<?xml version="1.0"?><ZevrinPlayer playerStateVersion="4"><?x?>text</ZevrinPlayer>)";
    const std::string cutReference = R"(<ZevrinPlayer creation="&#x)";
    // A character reference above the highest Unicode code point, 0x10FFFF.
    const std::string outOfRange = R"(<ZevrinPlayer creation="&#x110000;"/>)";

    // Each block must be refused, including a well-formed element that carries none of the
    // required attributes.
    for (const auto& block : { raw (deep), raw (entities), raw ("<ZevrinPlayer a=\"x\"/>"), raw (instruction),
                               raw (cutReference), raw (outOfRange) })
    {
        restoreState (player, block);
        EXPECT_TRUE (unchanged());
    }

    // A text that ends inside a multi-byte character, after a tag name.
    restoreState (player, raw ("<ZevrinPlayer\xc9"));
    EXPECT_TRUE (unchanged());
    // The second text ends inside an attribute value instead of after the tag name.
    restoreState (player, raw ("<ZevrinPlayer a=\"\xc9"));
    EXPECT_TRUE (unchanged());
}

//==============================================================================
TEST (PlayerStateConcurrency, RestoreTakesEffectAtTheNextSuccessfulTryLock)
{
    Player player;
    player.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (player.loadCreation (delayDocument()).wasOk());

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    auto block = [&] { buffer.clear(); player.processBlock (buffer, midi); };
    block();
    // While a delay creation is loaded the effect chain is not configured, so its slot count is 0.
    ASSERT_EQ (player.effectChainState().count, 0); // delay mode: the chain is not configured

    Player source;
    ASSERT_TRUE (source.loadCreation (modularDocument()).wasOk());
    source.setMidiOut (true);
    // The restore only stores a pending configuration; the audio thread takes it up in a later
    // block.
    restoreState (player, saveState (source));

    // While another thread holds the lock the audio thread keeps the configuration it had.
    std::atomic<bool> held { false }, release { false };
    // Holds the player's lock until released, yielding while it waits, so the next block's
    // try-lock fails.
    std::thread holder ([&]
    {
        const juce::ScopedLock sl (player.getLock());
        held = true;
        while (! release)
            std::this_thread::yield();
    });
    // Waits until the holder has the lock before running a block.
    while (! held)
        std::this_thread::yield();

    block();
    // With the try-lock failing, the block keeps the delay-mode configuration.
    EXPECT_EQ (player.effectChainState().count, 0);

    release = true;
    holder.join();

    block();
    // The first block after the release takes up the restored modular chain: four slots, with slot
    // 2's target 2 at 0.42.
    EXPECT_EQ (player.effectChainState().count, 4);
    EXPECT_EQ (player.effectChainState().slots[2].target[2], 0.42);
}

TEST (PlayerStateConcurrency, RestoresWhileBlocksRunLeaveAConsistentProcessor)
{
    Player player;
    player.prepareToPlay (48000.0, 128);
    ASSERT_TRUE (player.loadCreation (studioText()).wasOk());

    // One saved state per kind, built before the audio thread starts.
    std::vector<juce::MemoryBlock> states;
    for (const auto& kind : kinds)
        states.push_back (stateOf (kind));

    std::atomic<bool> stop { false };
    // Runs blocks without pause against the restores made on the main thread.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        while (! stop)
        {
            buffer.clear();
            midi.clear();
            player.processBlock (buffer, midi);
        }
    });

    // Three rounds through all six kinds, each restore racing the audio thread's blocks.
    for (int round = 0; round < 3; ++round)
        for (const auto& state : states)
            restoreState (player, state);

    stop = true;
    audio.join();
    // The last restore is the synth kind's state, and it must save back byte for byte despite the
    // concurrent blocks.
    EXPECT_EQ (saveState (player), states.back());
}

//==============================================================================
namespace
{
struct SweepCounts
{
    // Truncations split into refused and whole; flips into refused, restored as the original, and
    // restored as another valid state.
    int truncations = 0, truncationsRefused = 0, truncationsWhole = 0;
    int flips = 0, flipsRefused = 0, flipsSame = 0, flipsOther = 0;
};

// Every shorter block and every single-bit flip of a valid state. Each either leaves the processor
// exactly as it was or restores completely: a truncation only ever as the whole original (the
// framework's reader accepts a text that lacks only the closing tag), a flip possibly as another
// valid state (a flipped letter of a name), which must then save a state that restores to itself.
SweepCounts sweep (const juce::MemoryBlock& valid)
{
    SweepCounts counts;
    Player player;
    // If the generative creation fails to load, the sweep returns all-zero counts.
    if (player.loadCreation (generativeDocument()).failed())
        return counts;

    const auto before = saveState (player);
    // `whole` is what the unaltered block restores to; it must differ from `before`, or a success
    // could not be told from a refusal.
    const auto whole = [&] { Player p; restoreState (p, valid); return saveState (p); }();
    EXPECT_NE (whole, before);

    // Restores raw bytes and returns what the processor then saves. Any change is undone by
    // restoring `before`, so each attempt starts from the same state.
    auto attempt = [&] (const void* data, int size)
    {
        player.setStateInformation (data, size);
        auto after = saveState (player);

        if (after != before)
        {
            restoreState (player, before);
            EXPECT_TRUE (sameState (player, before));
        }

        return after;
    };

    const auto* bytes = static_cast<const char*> (valid.getData());

    // Every size from 0 up to one byte short of the whole block.
    for (int size = 0; size < (int) valid.getSize(); ++size)
    {
        ++counts.truncations;
        const auto after = attempt (bytes, size);

        if (after == before)
            ++counts.truncationsRefused;
        else if (after == whole)
            ++counts.truncationsWhole;
        else
            ADD_FAILURE() << "a truncation to " << size << " bytes restored a partial state";
    }

    juce::MemoryBlock flipped (valid);
    auto* data = static_cast<juce::uint8*> (flipped.getData());

    for (size_t bit = 0; bit < valid.getSize() * 8; ++bit)
    {
        // XOR flips a single bit; the same XOR at the end of the loop flips it back, so every
        // attempt differs from the valid block by exactly one bit.
        data[bit / 8] ^= (juce::uint8) (1u << (bit % 8));
        ++counts.flips;
        const auto after = attempt (data, (int) flipped.getSize());

        if (after == before)
            ++counts.flipsRefused;
        else if (after == whole)
            ++counts.flipsSame;
        else
        {
            ++counts.flipsOther;
            Player again;
            restoreState (again, after);
            // Another valid state must be a fixed point: restoring what it saves gives back the
            // same bytes.
            EXPECT_EQ (saveState (again), after) << "bit " << bit << ": the restored state does not restore to itself";
        }

        data[bit / 8] ^= (juce::uint8) (1u << (bit % 8));
    }

    return counts;
}
} // namespace

TEST (PlayerStateCorruption, EveryTruncationAndBitFlipIsAllOrNothing)
{
    auto attributes = juce::StringPairArray();
    attributes.set ("creation", delayDocument());
    attributes.set ("playerStateVersion", "1");
    // A version 1 state made by hand, so the sweep also covers the path that fills in missing
    // parameters.
    const auto versionOne = handState (attributes, { { "delay.timeMs", "300" }, { "delay.feedback", "0.5" }, { "delay.mix", "0.25" } });

    const std::pair<const char*, juce::MemoryBlock> states[] = {
        { "delay", stateOf (kinds[0]) },
        { "modular with switches", stateOf (kinds[2]) },
        { "synth with controls", stateOf (kinds[5]) },
        { "version 1", versionOne },
    };

    for (const auto& [name, state] : states)
    {
        SCOPED_TRACE (name);
        const auto counts = sweep (state);

        // Cut anywhere before the closing tag, the text is no XML element.
        EXPECT_LE (counts.truncationsWhole, (int) juce::String ("</ZevrinPlayer>").length());
        // Every truncation and every flip falls in exactly one of the counted outcomes.
        EXPECT_EQ (counts.truncationsRefused + counts.truncationsWhole, counts.truncations);
        EXPECT_EQ (counts.flipsRefused + counts.flipsSame + counts.flipsOther, counts.flips);
        // Prints the counts for each state to the test log.
        std::printf ("[state sweep] %s: %d bytes; %d truncations: %d refused, %d whole; "
                     "%d bit flips: %d refused, %d restored as the original, %d restored as another valid state\n",
                     name, (int) state.getSize(), counts.truncations, counts.truncationsRefused, counts.truncationsWhole,
                     counts.flips, counts.flipsRefused, counts.flipsSame, counts.flipsOther);
    }
}
