/*
 * Tests for the Player processor, covering its state at construction, its parameters and bus
 * layouts, loading creation texts, rendering, locking, bypass, sample-rate handling, host tempo
 * and audio-thread allocations. Each test builds a creation text from a fixture document with
 * edited(), hands it to loadCreation, then drives processBlock with fillSignal buffers. It then
 * checks parameter values, the working document, engine state or rendered samples. Rendered
 * samples are compared bit for bit against an untouched copy or a directly driven DelayEngine. The
 * PreparedPlayer fixture gives tests a player prepared at 48 kHz with 512-sample blocks.
 */
#include "tests/player/PlayerTestSupport.h"

#include "documents/Documents.h"
#include "player/FactoryCreations.h"
#include "tests/documents/Fixtures.h"
#include "tests/support/RealtimeCheck.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace zevrin;
using namespace zevrin::test;

namespace
{
// Validates the text and writes the parsed value back out with toJson, giving the form the
// player's working document is compared against. EXPECT_TRUE only records a failure, so an invalid
// text still returns whatever parsed holds.
juce::String canonical (const juce::String& text)
{
    juce::var parsed;
    EXPECT_TRUE (validate (text, parsed).wasOk());
    return toJson (parsed, true, 17);
}

// Copies the delay fixture and overwrites its three delay parameters. Callers pass out-of-range
// values on purpose, for example feedback 0.96 against the 0.95 upper bound, to build a refused
// text.
juce::String delayText (double timeMs, double feedback, double mix)
{
    return edited (delayDocument(), [&] (juce::var& d)
    {
        auto* params = d["parameters"].getDynamicObject();
        params->setProperty ("timeMs", timeMs);
        params->setProperty ("feedback", feedback);
        params->setProperty ("mix", mix);
    });
}

// Switches the fixture to the colour engine and also sets toneHz and drive, the two parameters
// whose version hint is 2.
juce::String colourDelayText()
{
    return edited (delayDocument(), [] (juce::var& d)
    {
        d.getDynamicObject()->setProperty ("engine", "zevrin-delay-colour-v1");
        auto* params = d["parameters"].getDynamicObject();
        params->setProperty ("timeMs", 250.0);
        params->setProperty ("feedback", 0.6);
        params->setProperty ("mix", 0.5);
        params->setProperty ("toneHz", 3000.0);
        params->setProperty ("drive", 0.4);
    });
}

// SetUp runs before every TEST_F body, so each test starts with a prepared player that has loaded
// nothing yet.
struct PreparedPlayer : ::testing::Test
{
    void SetUp() override { player.prepareToPlay (48000.0, 512); }

    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { player.processBlock (buffer, midi); }

    Player player;
};
} // namespace

//==============================================================================
TEST (PlayerConstruction, StartsWithAfterglowPreparedButNothingSelected)
{
    Player player;
    EXPECT_FALSE (player.hasSelection.load());
    EXPECT_TRUE (player.generatorRunning.load());
    // A fresh player already holds Afterglow as both its working and loaded document, yet
    // hasSelection is false.
    EXPECT_EQ (player.workingDocument(), canonical (factoryCreation ("Afterglow")));
    EXPECT_EQ (player.loadedCreation(), player.workingDocument());

    // Nine values, one for every parameter counted in the next test, all taken from the Afterglow
    // defaults.
    const std::pair<const char*, float> expected[] = {
        { "macro.1", 0.3f }, { "macro.2", 0.32f }, { "macro.3", 0.57f }, { "macro.4", 0.3f },
        { "delay.timeMs", 420.0f }, { "delay.feedback", 0.4f }, { "delay.mix", 0.3f },
        { "delay.toneHz", 20000.0f }, { "delay.drive", 0.0f },
    };
    for (const auto& [id, value] : expected)
        EXPECT_NEAR (parameterValue (player, id), value, 1.0e-6) << id;

    EXPECT_EQ (player.getName(), "Zevrin Fendral FX");
    EXPECT_EQ (player.getNumPrograms(), 1);
    // Index 5 is past the single program, yet the name is still Default.
    EXPECT_EQ (player.getProgramName (5), "Default");
    EXPECT_EQ (player.getTailLengthSeconds(), 540.0);
    EXPECT_TRUE (player.acceptsMidi());
    EXPECT_TRUE (player.producesMidi());
}

TEST (PlayerConstruction, ParametersHaveTheirIdentifiersNamesAndRanges)
{
    Player player;
    struct Case { const char* id; const char* name; float lo, hi; int version; };
    const Case cases[] = {
        { "delay.timeMs", "Delay time", 1.0f, 2000.0f, 1 },
        { "delay.feedback", "Feedback", 0.0f, 0.95f, 1 },
        { "delay.mix", "Mix", 0.0f, 1.0f, 1 },
        { "delay.toneHz", "Tone", 200.0f, 20000.0f, 2 },
        { "delay.drive", "Drive", 0.0f, 1.0f, 2 },
        { "macro.1", "Macro 1", 0.0f, 1.0f, 3 },
        { "macro.4", "Macro 4", 0.0f, 1.0f, 3 },
    };
    EXPECT_EQ (player.getParameters().state.getType().toString(), "ZevrinPlayer");
    // Only seven of the nine parameters are checked below; macro.2 and macro.3 are left out of the
    // cases.
    EXPECT_EQ (player.getParameters().processor.getParameters().size(), 9);
    for (const auto& c : cases)
    {
        // A null result means the id is missing or not a float parameter, and the ASSERT then ends
        // the test.
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (player.getParameters().getParameter (c.id));
        ASSERT_NE (p, nullptr) << c.id;
        EXPECT_EQ (p->getName (100), c.name);
        EXPECT_EQ (p->range.start, c.lo);
        EXPECT_EQ (p->range.end, c.hi);
        EXPECT_EQ (p->getVersionHint(), c.version);
    }
}

TEST (PlayerConstruction, BusLayouts)
{
    Player player;
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool supported; };
    // Only mono or stereo input into stereo output is accepted; a disabled input, a mono output
    // and 5.1 on either side are refused.
    const Case cases[] = {
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::create5point1(), Set::stereo(), false },
        { Set::stereo(), Set::create5point1(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (player.checkBusesLayoutSupported (layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

//==============================================================================
TEST_F (PreparedPlayer, PassesAudioAndMidiThroughBeforeAnySelection)
{
    juce::AudioBuffer<float> buffer (2, 256);
    fillSignal (buffer, 0);
    juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);

    // With nothing selected, the block must leave every sample bit-identical and keep the note-on
    // event.
    process (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), original.getSample (ch, i));
    ASSERT_EQ (midi.getNumEvents(), 1);
}

TEST (PlayerPassThrough, MonoInputIsCopiedToBothChannels)
{
    Player player;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (player.setBusesLayout (layout));
    player.prepareToPlay (44100.0, 128);

    juce::AudioBuffer<float> buffer (2, 128);
    fillSignal (buffer, 0);
    // Channel 1 is zeroed, so the equality below holds only if the player copies channel 0 into
    // channel 1.
    buffer.clear (1, 0, 128);
    juce::MidiBuffer midi;
    player.processBlock (buffer, midi);

    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (buffer.getSample (1, i), buffer.getSample (0, i));
}

//==============================================================================
TEST_F (PreparedPlayer, DelayDocumentMovesTheFiveDelayParameters)
{
    // Captured before the load to show that a delay document leaves the macros untouched.
    const auto macroBefore = parameterValue (player, "macro.2");
    ASSERT_TRUE (player.loadCreation (delayText (300.0, 0.5, 0.25)).wasOk());

    EXPECT_TRUE (player.hasSelection.load());
    EXPECT_NEAR (parameterValue (player, "delay.timeMs"), 300.0f, 0.05f);
    EXPECT_NEAR (parameterValue (player, "delay.feedback"), 0.5f, 1.0e-6f);
    EXPECT_NEAR (parameterValue (player, "delay.mix"), 0.25f, 1.0e-6f);
    // A v1 delay document carries no tone or drive, so these keep the Afterglow values 20000 and
    // 0.
    EXPECT_EQ (parameterValue (player, "delay.toneHz"), 20000.0f);
    EXPECT_EQ (parameterValue (player, "delay.drive"), 0.0f);
    EXPECT_EQ (parameterValue (player, "macro.2"), macroBefore);

    // The colour document then fills in the two v2 parameters as well.
    ASSERT_TRUE (player.loadCreation (colourDelayText()).wasOk());
    EXPECT_NEAR (parameterValue (player, "delay.toneHz"), 3000.0f, 0.5f);
    EXPECT_NEAR (parameterValue (player, "delay.drive"), 0.4f, 1.0e-6f);
}

TEST_F (PreparedPlayer, LoadedDelayIsRenderedFromTheNextBlock)
{
    ASSERT_TRUE (player.loadCreation (colourDelayText()).wasOk());

    // The processor's own render must equal the engine driven directly with the parameters.
    DelayEngine reference;
    // The reference engine is set from the player's stored parameter values, not from the
    // document, so both renders use identical numbers.
    DelayEngine::Parameters p;
    p.timeMs = parameterValue (player, "delay.timeMs");
    p.feedback = parameterValue (player, "delay.feedback");
    p.mix = parameterValue (player, "delay.mix");
    p.toneHz = parameterValue (player, "delay.toneHz");
    p.drive = parameterValue (player, "delay.drive");
    reference.prepare (48000.0, p);

    int64_t position = 0;
    // 40 blocks of 512 samples make 20480 samples, about 0.43 s at 48 kHz. That exceeds the 250 ms
    // delay, so the echoes are compared too, not only the dry start.
    for (int block = 0; block < 40; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        fillSignal (buffer, position);
        juce::AudioBuffer<float> expected (buffer);
        // The reference renders in place on the copy, which then holds the expected output for
        // this block.
        reference.process (expected.getWritePointer (0), expected.getWritePointer (1), 512);

        juce::MidiBuffer midi;
        process (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), expected.getSample (ch, i)) << "block " << block << " sample " << i;
        position += 512;
    }
}

TEST_F (PreparedPlayer, RefusedTextsChangeNothing)
{
    ASSERT_TRUE (player.loadCreation (delayText (300.0, 0.5, 0.25)).wasOk());
    const auto working = player.workingDocument();
    const auto time = parameterValue (player, "delay.timeMs");

    struct Case { juce::String text; const char* message; };
    // The 500001 spaces are one past 500000 characters. The 0.96 feedback is above the 0.95
    // maximum. The v1 wrapper lacks its document field, and the v2 format is not accepted.
    const Case cases[] = {
        { "hello", "Invalid JSON creation file." },
        { juce::String::repeatedString (" ", 500001), "Creation exceeds 500 KB." },
        { delayText (300.0, 0.96, 0.25), "Delay parameters are out of range." },
        { R"({"format": "zevrin-licensed-v1"})", "Invalid JSON creation file." },
        { R"({"format": "zevrin-licensed-v2", "document": "{}"})", "Creation contains missing or unsupported fields." },
    };
    for (const auto& c : cases)
    {
        const auto result = player.loadCreation (c.text);
        ASSERT_TRUE (result.failed());
        EXPECT_EQ (result.getErrorMessage(), c.message);
        // A refused text must leave both the working document and the parameters exactly as the
        // earlier successful load set them.
        EXPECT_EQ (player.workingDocument(), working);
        EXPECT_EQ (parameterValue (player, "delay.timeMs"), time);
    }
}

TEST_F (PreparedPlayer, CreationFileLoadsLikeItsDocument)
{
    const auto document = colourDelayText();
    auto file = juce::var (new juce::DynamicObject());
    file.getDynamicObject()->setProperty ("format", "zevrin-licensed-v1");
    file.getDynamicObject()->setProperty ("document", document);
    // The checksum is given a dummy value; the test expects the wrapper to load the same as its
    // inner document.
    file.getDynamicObject()->setProperty ("checksum", "ignored");

    ASSERT_TRUE (player.loadCreation (toJson (file, false, 15)).wasOk());
    const auto fromFile = player.workingDocument();
    ASSERT_TRUE (player.loadCreation (document).wasOk());
    EXPECT_EQ (player.workingDocument(), fromFile);
}

TEST_F (PreparedPlayer, WorkingDocumentIsCanonicalAndReloadsToItself)
{
    // Whitespace, doubles that JUCE's own writer would round, and key order must all survive.
    const juce::String text = "{\n  \"schemaVersion\": 1,\n \"engine\": \"zevrin-delay-v1\", \"id\": \"x\", \"name\": \"X\",\n"
                              "\"parameters\": {\"mix\": 0.30000000000000004, \"timeMs\": 123.456789012345, \"feedback\": 0.1},\n"
                              "\"appearance\": {\"accent\": \"#50d6c2\"}}";
    ASSERT_TRUE (player.loadCreation (text).wasOk());
    const auto working = player.workingDocument();
    // The working document is written on one line, keeps the 17-digit double unchanged and keeps
    // the input key order.
    EXPECT_FALSE (working.containsChar ('\n'));
    EXPECT_TRUE (working.contains ("0.30000000000000004"));
    EXPECT_LT (working.indexOf ("\"mix\""), working.indexOf ("\"timeMs\""));
    // Loading the working document again must give exactly the same text, and runtimeChanges must
    // stay empty.
    ASSERT_TRUE (player.loadCreation (working).wasOk());
    EXPECT_EQ (player.workingDocument(), working);
    EXPECT_EQ (player.loadedCreation(), working);
    EXPECT_EQ (player.runtimeChanges().getDynamicObject()->getProperties().size(), 0);
}

//==============================================================================
TEST_F (PreparedPlayer, AHeldLockDefersTheNewCreationToTheNextBlock)
{
    // A 10 ms fully wet delay with zero feedback; one block is rendered so the player is running
    // in delay mode.
    ASSERT_TRUE (player.loadCreation (delayText (10.0, 0.0, 1.0)).wasOk());
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    fillSignal (buffer, 0);
    process (buffer, midi);

    // The modular creation is accepted here, but the audio thread only takes it up in a later
    // block.
    ASSERT_TRUE (player.loadCreation (modularDocument()).wasOk());

    // A handshake: the main thread waits until the editor thread holds the player's lock, and the
    // editor holds it until release is set.
    std::mutex m;
    std::condition_variable cv;
    bool locked = false, release = false;
    std::thread editor ([&]
    {
        const juce::ScopedLock sl (player.getLock());
        { std::lock_guard<std::mutex> g (m); locked = true; }
        cv.notify_all();
        std::unique_lock<std::mutex> g (m);
        cv.wait (g, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> g (m);
        cv.wait (g, [&] { return locked; });
    }

    // Still delay mode: a 10 ms, fully wet delay of silence after a reset is silence.
    buffer.clear();
    // The editor still holds the lock and only lets go after this call returns. processBlock must
    // therefore skip the switch rather than wait for the lock, or the test would deadlock.
    process (buffer, midi);
    EXPECT_EQ (player.effectChainState().count, 0);

    { std::lock_guard<std::mutex> g (m); release = true; }
    cv.notify_all();
    editor.join();

    // The lock is free again, so this block installs the modular chain with its four effects.
    process (buffer, midi);
    EXPECT_EQ (player.effectChainState().count, 4);
}

TEST_F (PreparedPlayer, BypassLeavesAudioAndMakesTheNextBlockReset)
{
    // A 5 ms delay with 0.9 feedback fills the line with a long-ringing echo during the first
    // block.
    ASSERT_TRUE (player.loadCreation (delayText (5.0, 0.9, 1.0)).wasOk());
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    fillSignal (buffer, 0);
    process (buffer, midi);

    fillSignal (buffer, 512);
    juce::AudioBuffer<float> original (buffer);
    // Bypass must leave the input untouched, and it also marks the delay line to be cleared before
    // the next processed block.
    player.processBlockBypassed (buffer, midi);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (buffer.getSample (0, i), original.getSample (0, i));

    // After the reset the line is empty: a fully wet delay of silence gives silence.
    buffer.clear();
    process (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
}

TEST (PlayerPrepare, UnsupportedRatesAreRefusedWithoutThrowingAndPassAudioThrough)
{
    // The rates lie below 1000 Hz or above 384000 Hz, or are NaN. The bounds 1000 and 384000
    // themselves are accepted in the next test.
    for (double rate : { 500.0, 999.9, 384000.5, 1.0e9, std::numeric_limits<double>::quiet_NaN() })
    {
        Player player;
        ASSERT_NO_THROW (player.prepareToPlay (rate, 512));
        EXPECT_FALSE (player.isPreparedForAudio());
        // Loading still succeeds while unprepared, but the block below must pass the audio through
        // unchanged.
        ASSERT_TRUE (player.loadCreation (delayText (5.0, 0.5, 1.0)).wasOk());

        juce::AudioBuffer<float> buffer (2, 64);
        fillSignal (buffer, 0);
        juce::AudioBuffer<float> original (buffer);
        juce::MidiBuffer midi;
        player.processBlock (buffer, midi);
        EXPECT_EQ (buffer.getSample (1, 10), original.getSample (1, 10));

        // A supported rate afterwards renders again.
        player.prepareToPlay (48000.0, 64);
        EXPECT_TRUE (player.isPreparedForAudio());
        // 96002 is ceil(2.0 * 48000) + 2, the same line-length rule the next test checks for each
        // rate.
        EXPECT_EQ (player.delayEngineState().getLineLength(), 96002u);
    }
}

TEST (PlayerPrepare, EachRateSizesTheEnginesAndRaisesReconfigure)
{
    Player player;
    for (double rate : { 44100.0, 96000.0, 1000.0, 384000.0 })
    {
        player.prepareToPlay (rate, 256);
        EXPECT_TRUE (player.isPreparedForAudio());
        // For example, 1000 Hz gives a line of 2002 samples and 384000 Hz gives 768002.
        EXPECT_EQ (player.delayEngineState().getLineLength(), (size_t) std::ceil (2.0 * rate) + 2);
    }
}

//==============================================================================
TEST (PlayerTempo, HostTempoIsLimitedAndDelayModulesFollowTheDivision)
{
    struct Case { double hostBpm; double division; double expectedBpm; double expectedValue0; };
    // Values are delay times normalised over the 1 to 2000 ms range as (ms - 1) / 1999. At 120 BPM
    // a beat lasts 500 ms, so division 0.5 gives 250 ms. A host tempo of 10 BPM is raised to 20,
    // so 3000 ms times 0.5 gives 1500 ms. A host tempo of 1000 BPM is lowered to 400, giving 150
    // ms.
    const Case cases[] = {
        { 120.0, 0.5, 120.0, (250.0 - 1.0) / 1999.0 },
        { 120.0, 4.0, 120.0, 1.0 },
        { 60.0, 4.0, 60.0, 1.0 },      // 4000 ms halves to 2000 ms
        { 10.0, 0.5, 20.0, (1500.0 - 1.0) / 1999.0 },
        { 1000.0, 1.0, 400.0, (150.0 - 1.0) / 1999.0 },
    };
    for (const auto& c : cases)
    {
        Player player;
        FakePlayHead head;
        // The override makes the player read positions from this fake head instead of a host.
        player.setPlayHeadOverride (&head);
        player.prepareToPlay (48000.0, 512);
        const auto text = edited (modularDocument(), [&] (juce::var& d)
        {
            auto perf = juce::var (new juce::DynamicObject());
            perf.getDynamicObject()->setProperty ("midiOut", false);
            perf.getDynamicObject()->setProperty ("tempoSync", true);
            // The document's own tempo is 120; the cases show that the host tempo from the play
            // head overrides it.
            perf.getDynamicObject()->setProperty ("tempo", 120);
            perf.getDynamicObject()->setProperty ("division", c.division);
            d.getDynamicObject()->setProperty ("performance", perf);
        });
        ASSERT_TRUE (player.loadCreation (text).wasOk());

        // The position is set before the block, since processBlock reads the host tempo while it
        // renders.
        head.set (c.hostBpm, 0.0, true);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        player.processBlock (buffer, midi);

        // hostTempo holds the tempo after limiting, not the raw value from the host.
        EXPECT_EQ (player.hostTempo.load(), c.expectedBpm);
        // Afterglow's module 2 is its delay.
        EXPECT_NEAR (player.effectChainState().slots[2].target[0], c.expectedValue0, 1.0e-12) << c.hostBpm;
    }
}

TEST (PlayerTempo, PlayHeadWithoutTempoLeavesHostTempoAlone)
{
    Player player;
    FakePlayHead head;
    head.position = juce::AudioPlayHead::PositionInfo {}; // only sample time, like the standalone wrapper
    player.setPlayHeadOverride (&head);
    player.prepareToPlay (48000.0, 512);
    const auto text = edited (modularDocument(), [] (juce::var& d)
    {
        auto perf = juce::var (new juce::DynamicObject());
        perf.getDynamicObject()->setProperty ("midiOut", false);
        perf.getDynamicObject()->setProperty ("tempoSync", true);
        perf.getDynamicObject()->setProperty ("tempo", 60);
        perf.getDynamicObject()->setProperty ("division", 1);
        d.getDynamicObject()->setProperty ("performance", perf);
    });
    ASSERT_TRUE (player.loadCreation (text).wasOk());
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    player.processBlock (buffer, midi);
    // With no BPM in the position, hostTempo keeps its initial 0 and the performance tempo of 60
    // applies.
    EXPECT_EQ (player.hostTempo.load(), 0.0);
    // The modular creation follows its performance tempo: a quarter at 60 BPM is 1000 ms.
    EXPECT_NEAR (player.effectChainState().slots[2].target[0], 999.0 / 1999.0, 1.0e-12);
}

//==============================================================================
TEST (PlayerRealtime, BlocksAllocateNothingInEveryDelayAndPassThroughPath)
{
    Player player;
    player.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // MIDI storage is reserved here so that clearing and filling the buffer inside the measured
    // blocks needs no allocation of its own.
    midi.ensureSize (4096);

    // Eight blocks per measurement, with a fresh signal for each block and the MIDI buffer cleared
    // before it.
    auto runBlocks = [&]
    {
        for (int b = 0; b < 8; ++b)
        {
            fillSignal (buffer, b * 512);
            midi.clear();
            player.processBlock (buffer, midi);
        }
    };

    EXPECT_EQ (allocationsDuring (runBlocks), 0u) << "pass-through";

    ASSERT_TRUE (player.loadCreation (colourDelayText()).wasOk());
    // Measured twice after the load, so both the first blocks that take up the new creation and
    // the steady state are covered.
    EXPECT_EQ (allocationsDuring (runBlocks), 0u) << "delay mode, first blocks after a load";
    EXPECT_EQ (allocationsDuring (runBlocks), 0u) << "delay mode";

    ASSERT_TRUE (player.loadCreation (modularDocument()).wasOk());
    EXPECT_EQ (allocationsDuring (runBlocks), 0u) << "modular chain";

    // Bypass is measured on its own, since it takes a different path that resets the delay.
    EXPECT_EQ (allocationsDuring ([&] { player.processBlockBypassed (buffer, midi); }), 0u) << "bypassed";
}
