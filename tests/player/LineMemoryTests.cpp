// A player holds line and comb memory only for what its creation reaches. Memory for a new creation
// is made on the loading thread and swapped into the engines with the configuration; what comes
// back is freed on the message thread. None of this may change a sample: the engines given their
// lines that way play bit for bit what engines holding every line play, and a player that went
// through loads, restores, live edits and rate changes renders what a new player renders. The
// audio thread never allocates or frees through any of it.

#include "player/LineMemory.h"
#include "player/Player.h"

#include "documents/Documents.h"
#include "tests/documents/Fixtures.h"
#include "tests/player/PlayerTestSupport.h"
#include "tests/support/BlockSplit.h"
#include "tests/support/MessagePump.h"
#include "tests/support/RealtimeCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace zevrin;
using namespace zevrin::test;

namespace
{
bool identical (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

juce::String withModuleType (const juce::String& text, const juce::String& path, const char* type)
{
    return edited (text, [&] (juce::var& d) { set (d, path + "/type", type); });
}

//==============================================================================
// The engines of the graph path, in two sets: one prepared with every line, one whose lines come
// only through LineMemory.

struct Configuration
{
    ChainConfig chain;
    StudioConfig studio;
    SynthConfig synth;
};

/** The pending configuration a player translates a document into. */
Configuration translated (const juce::String& document)
{
    Player player;
    EXPECT_TRUE (player.loadCreation (document).wasOk());
    const juce::ScopedLock sl (player.getLock());
    return { player.pendingChainUnderLock(), player.pendingStudioUnderLock(), player.pendingSynthUnderLock() };
}

struct EngineSet
{
    EngineSet (double rate, bool everyLine)
    {
        const DelayEngine::Parameters p;
        if (everyLine)
        {
            delay.prepare (rate, p);
            chain.prepare (rate);
            studio->prepare (rate);
            synth->prepare (rate);
        }
        else
        {
            delay.prepareWithoutLines (rate, p);
            chain.prepareWithoutLines (rate);
            studio->prepareWithoutLines (rate);
            synth->prepareWithoutLines (rate);
        }
    }

    LineMemory::Engines engines() { return { delay, chain, *studio, *synth }; }

    /** One live step: configure, then n samples of the generator through the chain. */
    void play (const Configuration& c, float* left, float* right, size_t n)
    {
        chain.configure (c.chain);
        if (c.synth.valid)
        {
            synth->configure (c.synth);
            for (const int note : { 50, 57, 62 })
                synth->start (note, 0.8, 0.0);
        }
        else
        {
            studio->configure (c.studio);
        }

        for (size_t done = 0; done < n;)
        {
            const auto block = std::min<size_t> (256, n - done);
            if (c.synth.valid)
                synth->process (left + done, right + done, block, 0);
            else
                studio->process (left + done, right + done, block);
            chain.process (left + done, right + done, block);
            done += block;
        }
    }

    DelayEngine delay;
    ModularEngine chain;
    std::unique_ptr<StudioEngine> studio = std::make_unique<StudioEngine>();
    std::unique_ptr<SynthEngine> synth = std::make_unique<SynthEngine>();
};
} // namespace

TEST (LineMemory, HandedOverLinesPlayLikeEnginesThatHoldEveryLine)
{
    // Live edits: module and node types change and change back while every other tail plays on,
    // with no reset. The reach-sized combs and synth lines must not change a sample either.
    const auto studio = studioDocument();
    const auto synth = synthWithLinesDocument();
    struct Sequence
    {
        const char* name;
        std::vector<juce::String> steps;
    };
    const Sequence sequences[] = {
        { "studio", { studio, withModuleType (studio, "studio/buses/0/0", "reverb"), withModuleType (studio, "modules/1", "delay"),
                      withModuleType (studio, "studio/buses/1/0", "chorus"), studioAtCapsDocument(), studio } },
        { "synth", { synth, withModuleType (synth, "synth/nodes/1", "echo"), withModuleType (synth, "synth/nodes/3", "space"),
                     withModuleType (synth, "synth/nodes/1", "filter"), synth } },
    };

    for (const double rate : { 44100.0, 96000.0 })
        for (const auto& sequence : sequences)
        {
            SCOPED_TRACE (testing::Message() << sequence.name << " at " << rate << " Hz");
            EngineSet reference (rate, true), lean (rate, false);
            LineMemory memory;

            // Kept for the whole sequence, as a player's sample cache keeps the decoded samples, so
            // that the engines never drop a sample's last reference.
            std::vector<Configuration> configurations;
            for (const auto& text : sequence.steps)
                configurations.push_back (translated (text));

            for (size_t s = 0; s < sequence.steps.size(); ++s)
            {
                SCOPED_TRACE (testing::Message() << "step " << s);
                const auto& c = configurations[s];
                memory.plan (lean.engines(), LineMemory::reach (rate, true, c.chain, c.studio, c.synth));

                // The first step fills every line; later ones change with lines part-filled.
                const auto n = (size_t) ((s == 0 ? 2.1 : 0.6) * rate);
                std::vector<float> a (2 * n), b (2 * n);
                reference.play (c, a.data(), a.data() + n, n);
                EXPECT_EQ (allocationsDuring ([&] {
                    memory.handOver (lean.engines());
                    lean.play (c, b.data(), b.data() + n, n);
                }), 0u);
                ASSERT_TRUE (identical (a, b));

                // Exactly what the step reaches is held, in lines the engines can play from.
                const auto need = LineMemory::reach (rate, true, c.chain, c.studio, c.synth);
                for (int p = 0; p < LineMemory::numPositions; ++p)
                    ASSERT_EQ (LineMemory::at (lean.engines(), p).size(), need[(size_t) p]) << "position " << p;
            }
        }
}

TEST (LineMemory, EnginesWithoutTheirLinesStaySilentInsteadOfReadingOutsideThem)
{
    // A configuration handed to engines that lack its memory: nothing is read or written out of
    // bounds (the sanitizer builds check that); the chain passes the signal on, the synth renders
    // nothing.
    const double rate = 48000.0;
    EngineSet lean (rate, false);
    const auto c = translated (synthWithLinesDocument());
    std::vector<float> left (4096, 0.25f), right (4096, -0.25f);
    lean.play (c, left.data(), right.data(), left.size());
    EXPECT_EQ (left.back(), 0.25f);

    const auto studio = translated (studioAtCapsDocument());
    lean.chain.configure (studio.chain);
    lean.chain.process (left.data(), right.data(), left.size());
    EXPECT_EQ (right.back(), -0.25f);

    // Lines from another rate are refused as well.
    LineMemory memory;
    memory.plan (lean.engines(), LineMemory::reach (44100.0, true, studio.chain, studio.studio, studio.synth));
    memory.handOver (lean.engines());
    lean.chain.process (left.data(), right.data(), left.size());
    EXPECT_EQ (right.back(), -0.25f);
}

TEST (LineMemory, ReachSizesEachPositionByWhatItsModuleOrNodeReadsAtTheRate)
{
    // Hand-worked at 48 kHz: a delay line is two seconds and four (96004); a comb one more than the
    // longest comb delay, floor ((2.2 × 0.0437 + 0.0017) × 48000) = floor (4696.32), so 4697; a
    // synth echo line one more than its longest delay, (1.4 + 0.035) × 48000, which in doubles
    // comes to just under 68880 and truncates to 68879, so 68880; a space line one more than
    // floor (floor (0.231 × 48000) × 1.37) = floor (11088 × 1.37) = 15190.
    EXPECT_EQ (ModularEngine::lineLength (48000.0), 96004u);
    EXPECT_EQ (ModularEngine::combReach (48000.0), 4697u);
    EXPECT_EQ (SynthEngine::lineLength (4, 0, 48000.0), 68880u);
    EXPECT_EQ (SynthEngine::lineLength (4, 1, 48000.0), 0u);
    EXPECT_EQ (SynthEngine::lineLength (5, 0, 48000.0), 15191u);
    EXPECT_EQ (SynthEngine::lineLength (5, 1, 48000.0), 15191u);
    EXPECT_EQ (SynthEngine::lineLength (2, 0, 48000.0), 0u);

    const auto studio = translated (studioDocument());
    const auto lengths = LineMemory::reach (48000.0, true, studio.chain, studio.studio, studio.synth);
    size_t total = 0;
    for (auto l : lengths)
        total += l;
    // Chain: chorus and delay lines, reverb combs; bus A a delay, bus B a reverb.
    EXPECT_EQ (total, 3 * 2 * 96004u + 2 * 8 * 4697u);

    const auto none = LineMemory::reach (0.0, true, studio.chain, studio.studio, studio.synth);
    EXPECT_EQ (std::count (none.begin(), none.end(), size_t { 0 }), LineMemory::numPositions);

    const auto delayMode = LineMemory::reach (48000.0, false, studio.chain, studio.studio, studio.synth);
    EXPECT_EQ (delayMode[0] + delayMode[1], 2 * 96002u);
}

//==============================================================================
namespace
{
/** A prepared player and its host: an input signal and a chord every 0.4 s that depend only on
    the sample position since the render began. */
struct Host
{
    explicit Host (double r) { prepare (r); }

    void prepare (double r)
    {
        rate = r;
        player->setRateAndBufferSizeDetails (rate, 1024);
        player->prepareToPlay (rate, 1024);
    }

    std::vector<float> render (double seconds, unsigned seed)
    {
        const auto total = (size_t) (seconds * rate);
        std::vector<float> out;
        out.reserve (2 * total);
        juce::AudioBuffer<float> buffer (2, 1024);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        size_t done = 0;
        for (const auto n : randomBlocks (total, 1024, seed))
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, (int) n);
            fillSignal (view, (int64_t) done);
            midi.clear();
            const auto period = (size_t) (0.4 * rate);
            for (size_t i = done; i < done + n; ++i)
                for (int note : { 48, 55, 60, 64 })
                {
                    if (i % period == 0)
                        midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), (int) (i - done));
                    if (i % period == (size_t) (0.3 * rate))
                        midi.addEvent (juce::MidiMessage::noteOff (1, note), (int) (i - done));
                }
            // Only the processor's own work runs as the audio thread would.
            allocations += allocationsDuring ([&] { player->processBlock (view, midi); });
            for (int ch = 0; ch < 2; ++ch)
                out.insert (out.end(), view.getReadPointer (ch), view.getReadPointer (ch) + n);
            done += n;
        }
        return out;
    }

    double rate = 0.0;
    std::unique_ptr<Player> player = std::make_unique<Player>();
    size_t allocations = 0; // made inside processBlock, across every render
};

juce::MemoryBlock savedState (const juce::String& creation, bool selected)
{
    Player source;
    EXPECT_TRUE (source.loadCreation (creation).wasOk());
    source.hasSelection.store (selected);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    return block;
}

/** Serves as the message thread until the player has freed what its audio thread handed back
    (its timer does that), or for at most two seconds. */
void settle (Player& player)
{
    // Players built before this test's message thread existed may have left the framework's timer
    // thread unstarted; this starts it.
    juce::Timer::callPendingTimersSynchronously();
    for (int i = 0; i < 40 && player.lineMemoryInUse().waiting != 0; ++i)
        pumpMessages (std::chrono::milliseconds (50));
}
} // namespace

TEST (PlayerLineMemory, LoadsRestoresAndRateChangesRenderLikeANewPlayerAndHoldOnlyWhatTheyReach)
{
    MessageThread messageThread;

    struct Step
    {
        enum Action { load, restore, restoreUnselected, prepare } action;
        juce::String creation;
        double rate = 48000.0;
    };
    using S = Step;
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        { "larger over smaller and back", { { S::load, delayDocument() }, { S::load, studioAtCapsDocument() }, { S::load, delayDocument() },
                                            { S::load, synthWithLinesDocument() }, { S::load, modularDocument() } } },
        { "restores", { { S::load, synthDocument() }, { S::restore, studioAtCapsDocument() }, { S::restoreUnselected, studioDocument() },
                        { S::restore, delayDocument() } } },
        { "rates", { { S::load, studioDocument() }, { S::prepare, studioDocument(), 96000.0 }, { S::load, synthWithLinesDocument(), 96000.0 },
                     { S::prepare, synthWithLinesDocument(), 44100.0 }, { S::prepare, synthWithLinesDocument(), 1000.0 } } },
    };

    for (const auto& c : cases)
    {
        Host used (48000.0);
        for (size_t s = 0; s < c.steps.size(); ++s)
        {
            const auto& step = c.steps[s];
            SCOPED_TRACE (testing::Message() << c.name << ", step " << s);

            auto apply = [&step] (Host& host)
            {
                if (step.action == S::load)
                    ASSERT_TRUE (host.player->loadCreation (step.creation).wasOk());
                else if (step.action == S::prepare)
                    host.prepare (step.rate);
                else
                {
                    const auto state = savedState (step.creation, step.action == S::restore);
                    host.player->setStateInformation (state.getData(), (int) state.getSize());
                }
            };
            apply (used);

            // A new player at the step's rate with the same creation, as the step leaves it.
            Host fresh (step.rate);
            if (step.action == S::prepare)
                ASSERT_TRUE (fresh.player->loadCreation (step.creation).wasOk());
            else
                apply (fresh);

            const auto a = used.render (2.2, (unsigned) s);
            const auto b = fresh.render (2.2, (unsigned) s);
            EXPECT_EQ (used.allocations, 0u);
            EXPECT_TRUE (identical (a, b));

            settle (*used.player);
            const auto usedMemory = used.player->lineMemoryInUse();
            const auto freshMemory = fresh.player->lineMemoryInUse();
            EXPECT_EQ (usedMemory.held, freshMemory.held);
            EXPECT_EQ (usedMemory.waiting, 0u);
            EXPECT_EQ (freshMemory.waiting, 0u);
        }
    }
}

TEST (PlayerLineMemory, LiveRoleAndTypeChangesGetTheirLinesWithoutTheAudioThreadAllocating)
{
    MessageThread messageThread;
    Host used (48000.0);
    ASSERT_TRUE (used.player->loadCreation (studioDocument()).wasOk());
    used.render (1.0, 1);

    auto translate = [&] (const juce::String& text)
    {
        const juce::ScopedLock sl (used.player->getLock());
        used.player->readGraph (parseJson (text));
    };
    auto heldByANewPlayerWith = [] (const juce::String& text)
    {
        Host fresh (48000.0);
        EXPECT_TRUE (fresh.player->loadCreation (text).wasOk());
        fresh.render (0.01, 0);
        return fresh.player->lineMemoryInUse().held;
    };

    // A layer's role from the page: the engine resets, and the memory stays as it was.
    const auto before = used.player->lineMemoryInUse().held;
    used.player->setStudioTarget ("v1.role", 0.0);
    used.render (0.5, 2);
    EXPECT_EQ (used.allocations, 0u);
    EXPECT_EQ (used.player->lineMemoryInUse().held, before);

    // Module types handed over as a translated document (no page control changes a type): bus A's
    // delay becomes a reverb and the chain's saturation a delay, then both go back.
    const auto edited = withModuleType (withModuleType (used.player->workingDocument(), "studio/buses/0/0", "reverb"), "modules/0", "delay");
    const auto original = used.player->workingDocument();
    for (const auto& text : { edited, original, edited })
    {
        translate (text);
        used.render (0.5, 3);
        EXPECT_EQ (used.allocations, 0u);
        settle (*used.player);
        EXPECT_EQ (used.player->lineMemoryInUse().held, heldByANewPlayerWith (text));
        EXPECT_EQ (used.player->lineMemoryInUse().waiting, 0u);
    }

    // After the edits the player starts over like a new one with the edited creation.
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    used.player->processBlockBypassed (buffer, midi);
    Host fresh (48000.0);
    ASSERT_TRUE (fresh.player->loadCreation (edited).wasOk());
    EXPECT_TRUE (identical (used.render (2.2, 4), fresh.render (2.2, 4)));
}
