#include "engines/GenerativeEngine.h"

#include "tests/support/BlockSplit.h"
#include "tests/support/Golden.h"
#include "tests/support/RealtimeCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

namespace
{
using zevrin::GenerativeConfig;
using zevrin::GenerativeEngine;

const char* const modeNames[] = { "ensemble", "loops", "bass", "drift" };
constexpr double sampleRates[] = { 44100.0, 48000.0, 96000.0 };

struct NoteEvent
{
    long position; // block start + offset
    int note, channel;
    double velocity, duration;

    bool operator== (const NoteEvent& o) const
    {
        return position == o.position && note == o.note && channel == o.channel && velocity == o.velocity
            && duration == o.duration;
    }
};

std::ostream& operator<< (std::ostream& os, const NoteEvent& e)
{
    return os << "{" << e.position << " note " << e.note << " ch " << e.channel << " vel " << e.velocity << " dur "
              << e.duration << "}";
}

// Collects emitted notes with their absolute sample positions; never allocates once reserved.
struct NoteRecorder
{
    std::vector<NoteEvent> events;
    long blockStart = 0;

    NoteRecorder() { events.reserve (100000); }

    static void emit (void* context, int offset, int note, int channel, double velocity, double duration)
    {
        auto& self = *static_cast<NoteRecorder*> (context);
        self.events.push_back ({ self.blockStart + offset, note, channel, velocity, duration });
    }

    void attach (GenerativeEngine& engine) { engine.midiEmission = { this, &NoteRecorder::emit }; }
};

struct Render
{
    std::vector<float> left, right;
    std::vector<NoteEvent> notes;
};

GenerativeConfig configFor (int mode, double tempo = 160.0)
{
    GenerativeConfig c;
    c.enabled = true;
    c.mode = mode;
    c.tempo = tempo;
    return c;
}

// Renders a freshly prepared engine in the given block split.
Render render (const GenerativeConfig& config, double sampleRate, const std::vector<size_t>& blocks)
{
    auto engine = std::make_unique<GenerativeEngine>();
    engine->prepare (sampleRate);
    engine->config = config;
    NoteRecorder recorder;
    recorder.attach (*engine);

    size_t total = 0;
    for (auto n : blocks)
        total += n;

    Render r;
    r.left.assign (total, 7.0f);
    r.right.assign (total, 7.0f);
    zevrin::test::renderInBlocks (blocks, [&] (size_t offset, size_t n) {
        recorder.blockStart = (long) offset;
        engine->process (r.left.data() + offset, r.right.data() + offset, n);
    });
    r.notes = recorder.events;
    return r;
}

Render render (const GenerativeConfig& config, double sampleRate, size_t total)
{
    return render (config, sampleRate, std::vector<size_t> { total });
}

int soundingVoices (const GenerativeEngine& engine)
{
    int count = 0;
    for (const auto& v : engine.getVoices())
        count += v.sounding() ? 1 : 0;
    return count;
}

size_t stepLengthSamples (double rate, double tempo) { return (size_t) zevrin::StepClock::stepLength (rate, tempo); }

class GenerativeEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine = std::make_unique<GenerativeEngine>();
        engine->prepare (48000.0);
        recorder.attach (*engine);
    }

    void process (size_t n)
    {
        left.assign (n, 0.0f);
        right.assign (n, 0.0f);
        engine->process (left.data(), right.data(), n);
        recorder.blockStart += (long) n;
    }

    std::unique_ptr<GenerativeEngine> engine;
    NoteRecorder recorder;
    std::vector<float> left, right;
};
} // namespace

TEST (GenerativeConfig, Defaults)
{
    const GenerativeConfig c;
    EXPECT_FALSE (c.enabled);
    EXPECT_EQ (c.mode, 0);
    EXPECT_EQ (c.root, 2);
    EXPECT_EQ (c.scale, 0);
    EXPECT_EQ (c.seed, 1974);
    EXPECT_EQ (c.tempo, 72.0);
    EXPECT_EQ (c.density, 0.55);
    EXPECT_EQ (c.evolution, 0.3);
    EXPECT_EQ (c.tone, 0.4);
    EXPECT_EQ (c.sustain, 0.6);
    EXPECT_EQ (c.laneLevels, (std::array<double, 4> { 0.7, 0.65, 0.55, 0.35 }));

    auto other = c;
    other.laneLevels[3] = 0.0;
    EXPECT_NE (c, other);
}

TEST (GenerativeEngine, PrepareRejectsUnusableRates)
{
    GenerativeEngine engine;
    for (auto rate : { 0.0, -48000.0, 999.0, 400000.0, std::nan ("") })
        EXPECT_THROW (engine.prepare (rate), std::invalid_argument) << rate;
    EXPECT_EQ (engine.getSampleRate(), 48000.0);
    engine.prepare (96000.0);
    EXPECT_EQ (engine.getSampleRate(), 96000.0);
}

TEST_F (GenerativeEngineTest, FirstSampleStartsTheEnsembleWhateverTheSeedAndDensity)
{
    for (auto seed : { 0, 1974, 999999 })
        for (auto density : { 0.0, 1.0 })
        {
            SCOPED_TRACE (testing::Message() << "seed " << seed << " density " << density);
            engine->reset();
            recorder.events.clear();
            recorder.blockStart = 0;
            engine->config = configFor (0);
            engine->config.seed = seed;
            engine->config.density = density;
            process (1);

            EXPECT_EQ (soundingVoices (*engine), 6);
            ASSERT_EQ (recorder.events.size(), 6u);
            const int channels[] = { 0, 0, 0, 1, 2, 3 };
            for (size_t i = 0; i < 6; ++i)
            {
                EXPECT_EQ (recorder.events[i].position, 0);
                EXPECT_EQ (recorder.events[i].channel, channels[i]);
            }

            // Step 0 is bar 0 of chord degree 0 with arpeggio offset 0: D minor pentatonic from 38.
            EXPECT_EQ (recorder.events[0].note, 2 + 36 + 0);
            EXPECT_EQ (recorder.events[1].note, 2 + 36 + 5);  // degree 2
            EXPECT_EQ (recorder.events[2].note, 2 + 36 + 10); // degree 4
            EXPECT_EQ (recorder.events[1].velocity, 0.7 * 0.35);
            EXPECT_EQ (recorder.events[0].duration, 0.6 * 10.0 + 4.0);
            EXPECT_EQ (recorder.events[3].duration, 0.6 * 3.0 + 0.18);
            for (size_t i = 3; i < 6; ++i)
                EXPECT_EQ (recorder.events[i].note, 2 + 36 + 12 * (int) (i - 2));
        }
}

TEST_F (GenerativeEngineTest, OutputFadesInAfterReset)
{
    engine->config = configFor (0);
    engine->config.laneLevels = { 1.0, 1.0, 1.0, 1.0 };
    process (4800);
    const auto fadeLength = 0.03 * 48000.0;
    EXPECT_EQ (left[0], 0.0f);
    EXPECT_EQ (right[0], 0.0f);
    for (size_t i = 0; i < (size_t) fadeLength; ++i)
    {
        ASSERT_LE (std::abs (left[i]), (float) (i / fadeLength) + 1.0e-7f) << i;
        ASSERT_LE (std::abs (right[i]), (float) (i / fadeLength) + 1.0e-7f) << i;
    }

    float peak = 0.0f;
    for (auto s : left)
        peak = std::max (peak, std::abs (s));
    EXPECT_GT (peak, 0.05f);
    EXPECT_LT (peak, 1.0f);
}

TEST_F (GenerativeEngineTest, SameSettingsAndSeedPlayTheSameMusic)
{
    for (int mode = 0; mode < 4; ++mode)
    {
        SCOPED_TRACE (modeNames[mode]);
        auto config = configFor (mode);
        const auto a = render (config, 48000.0, 48000);
        const auto b = render (config, 48000.0, 48000);
        EXPECT_EQ (a.left, b.left);
        EXPECT_EQ (a.right, b.right);
        EXPECT_EQ (a.notes, b.notes);
        EXPECT_GE (a.notes.size(), 4u); // drift plays only step 0 within a second

        config.seed = 4242;
        const auto c = render (config, 48000.0, 48000);
        EXPECT_NE (a.notes, c.notes);
    }
}

TEST (GenerativeEngine, BlockSizeDoesNotChangeTheResult)
{
    for (auto rate : sampleRates)
        for (int mode = 0; mode < 4; ++mode)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz " << modeNames[mode]);
            const auto config = configFor (mode);
            const auto total = (size_t) (rate * 0.6);
            const auto whole = render (config, rate, total);
            const auto split = render (config, rate, zevrin::test::randomBlocks (total, 700, (unsigned) (rate + mode)));

            // The output is produced sample by sample, so the split changes nothing at all.
            EXPECT_EQ (whole.left, split.left);
            EXPECT_EQ (whole.right, split.right);
            EXPECT_EQ (whole.notes, split.notes);
            EXPECT_FALSE (whole.notes.empty());
        }
}

TEST (GenerativeEngine, SampleRateChangesOnlyWhereNotesFall)
{
    for (int mode = 0; mode < 4; ++mode)
    {
        SCOPED_TRACE (modeNames[mode]);
        std::vector<std::vector<NoteEvent>> byRate;
        for (auto rate : sampleRates)
        {
            auto notes = render (configFor (mode), rate, (size_t) (rate * 1.5)).notes;
            const auto length = zevrin::StepClock::stepLength (rate, 160.0);
            for (auto& e : notes)
            {
                // Map the position back to a step number, so every rate can be compared.
                const auto step = std::round ((double) e.position / length);
                EXPECT_NEAR ((double) e.position, std::ceil (step * length), 1.0);
                e.position = (long) step;
            }
            byRate.push_back (notes);
        }
        EXPECT_EQ (byRate[0], byRate[1]);
        EXPECT_EQ (byRate[1], byRate[2]);
    }
}

TEST (GenerativeEngine, EveryMode)
{
    // Channels, note ranges, velocities and lane-1 durations per mode over 4 bars at full density.
    struct Case
    {
        int mode;
        std::set<int> channels;
        double duration; // of the notes on lane 1
    };
    const Case cases[] = {
        { 0, { 0, 1, 2, 3 }, 0.6 * 3.0 + 0.18 },
        { 1, { 0, 1, 2, 3 }, 0.6 * 2.0 + 0.18 },
        { 2, { 0, 1 }, 0.6 * 3.0 + 0.18 },
        { 3, { 0, 1, 2, 3 }, 0.6 * 28.0 + 12.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (modeNames[c.mode]);
        auto config = configFor (c.mode, 960.0); // a fast clock keeps the render short
        config.density = 1.0;
        config.laneLevels = { 0.5, 0.5, 0.5, 0.5 }; // bass mode ignores lanes 2 and 3 whatever their level
        const auto rate = 48000.0;
        const auto steps = 64u;
        const auto notes = render (config, rate, steps * stepLengthSamples (rate, 960.0)).notes;

        std::set<int> channels;
        for (const auto& e : notes)
        {
            channels.insert (e.channel);
            if (e.channel == 1)
            {
                EXPECT_EQ (e.duration, c.duration);
            }
            EXPECT_GE (e.velocity, 0.5 * 0.35);
            EXPECT_LE (e.velocity, 0.5);
            // Within three octaves above the lane's base note (36, 48, 60, 72 in every mode).
            const auto base = 36 + 12 * e.channel;
            EXPECT_GE (e.note, 2 + base);
            EXPECT_LT (e.note, 2 + base + 36);
        }
        EXPECT_EQ (channels, c.channels);
    }
}

TEST (GenerativeEngine, EveryScaleGivesItsIntervalsAndWrapsIntoTheNextOctave)
{
    // Ensemble mode at full density, root C: lane 2 (period 2, base 60) plays degree c + arpeggio
    // offset on every even step, lane 0 (base 36) a triad on every bar's first step, c being the
    // chord of the four-bar phrase (0, 3, 4, 2). The degrees below were picked to reach every
    // interval past the third and the octave wrap; the notes are worked out from each scale's table.
    struct Probe
    {
        long step;
        int channel;
        int degree;
    };
    const Probe probes[] = {
        { 6, 2, 2 },    // chord 0, offset 2
        { 2, 2, 4 },    // chord 0, offset 4
        { 70, 2, 5 },   // chord 3, offset 2
        { 134, 2, 6 },  // chord 4, offset 2
        { 66, 2, 7 },   // chord 3, offset 4
        { 130, 2, 8 },  // chord 4, offset 4
        { 194, 2, 6 },  // chord 2, offset 4
        { 128, 0, 4 },  // bar start of chord 4, with its triad of degrees 6 and 8 below
    };

    struct Case
    {
        int scale;
        int notes[8];        // for the probes above, in order
        int triad[2];        // lane 0 at step 128: degrees 6 and 8
    };
    const Case cases[] = {
        { 0, { 65, 70, 72, 75, 77, 79, 75, 46 }, { 51, 55 } }, // minor pentatonic 0 3 5 7 10
        { 1, { 64, 67, 69, 71, 72, 74, 71, 43 }, { 47, 50 } }, // major 0 2 4 5 7 9 11
        { 2, { 63, 67, 68, 70, 72, 74, 70, 43 }, { 46, 50 } }, // minor 0 2 3 5 7 8 10
        { 3, { 63, 67, 69, 70, 72, 74, 70, 43 }, { 46, 50 } }, // dorian 0 2 3 5 7 9 10
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "scale " << c.scale);
        auto config = configFor (0, 960.0); // 750 samples per step at 48 kHz
        config.scale = c.scale;
        config.root = 0;
        config.density = 1.0;
        config.laneLevels = { 0.5, 0.5, 0.5, 0.5 };
        const auto notes = render (config, 48000.0, 195 * 750).notes;

        auto notesAt = [&notes] (long step, int channel)
        {
            std::vector<int> found;
            for (const auto& e : notes)
                if (e.position == step * 750 && e.channel == channel)
                    found.push_back (e.note);
            return found;
        };

        for (size_t i = 0; i < std::size (probes); ++i)
        {
            const auto& p = probes[i];
            const auto found = notesAt (p.step, p.channel);
            ASSERT_FALSE (found.empty()) << "step " << p.step << " lane " << p.channel;
            EXPECT_EQ (found.front(), c.notes[i]) << "degree " << p.degree << " at step " << p.step;
        }

        const auto bar = notesAt (128, 0);
        ASSERT_EQ (bar.size(), 3u);
        EXPECT_EQ (bar[1], c.triad[0]) << "degree 6";
        EXPECT_EQ (bar[2], c.triad[1]) << "degree 8";
    }
}

TEST (GenerativeEngine, LoopsLaneZeroPlaysOnEvenLoopPositions)
{
    auto config = configFor (1, 120.0); // 6000 samples per step at 48 kHz
    config.density = 1.0;
    config.laneLevels = { 0.8, 0.0, 0.0, 0.0 };
    const auto notes = render (config, 48000.0, 60 * 6000).notes;

    std::vector<long> steps, expected;
    for (const auto& e : notes)
    {
        EXPECT_EQ (e.position % 6000, 0);
        EXPECT_EQ (e.channel, 0);
        steps.push_back (e.position / 6000);
    }
    for (long s = 0; s < 60; ++s)
        if ((s % 7) % 2 == 0)
            expected.push_back (s);
    EXPECT_EQ (steps, expected); // 0, 2, 4, 6, 7, 9, 11, 13, 14, ...
}

TEST (GenerativeEngine, DensityDecidesHowOftenLanesRest)
{
    // In bass mode lane 0 has a period of one step: at full density it plays every step.
    auto config = configFor (2, 960.0); // 750 samples per step
    config.laneLevels = { 0.8, 0.0, 0.0, 0.0 };
    config.sustain = 0.0;
    config.density = 1.0;
    EXPECT_EQ (render (config, 48000.0, 200 * 750).notes.size(), 200u);

    // At density 0 only the 0.12 threshold remains (and step 0, which never rests).
    config.density = 0.0;
    config.evolution = 1.0; // fresh draws every phrase so the share is not one phrase repeated
    const auto sparse = render (config, 48000.0, 2000 * 750).notes.size();
    EXPECT_GT (sparse, 120u);
    EXPECT_LT (sparse, 360u);
}

TEST (GenerativeEngine, PhrasesRepeatWithoutEvolution)
{
    // Loops mode draws its degrees; with evolution 0 every cycle of a loop repeats its draws.
    auto config = configFor (1, 120.0);
    config.evolution = 0.0;
    config.density = 1.0;
    config.laneLevels = { 0.6, 0.0, 0.0, 0.0 }; // period 7: positions 0, 2, 4, 6
    auto notes = render (config, 48000.0, 70 * 6000).notes;
    ASSERT_EQ (notes.size(), 40u);
    for (size_t i = 4; i < notes.size(); ++i)
    {
        EXPECT_EQ (notes[i].note, notes[i % 4].note) << i;
        EXPECT_EQ (notes[i].velocity, notes[i % 4].velocity) << i;
    }

    config.evolution = 1.0;
    notes = render (config, 48000.0, 70 * 6000).notes;
    bool varied = false;
    for (size_t i = 4; i < notes.size(); ++i)
        varied = varied || notes[i].note != notes[i % 4].note || notes[i].velocity != notes[i % 4].velocity;
    EXPECT_TRUE (varied);
}

TEST_F (GenerativeEngineTest, TimelineAlignsStepsAndRestartsTheFade)
{
    engine->config = configFor (0, 120.0);
    engine->config.density = 1.0;
    process (30000);
    EXPECT_GT (soundingVoices (*engine), 0);

    // On the boundary of step 8: lanes 1 to 3 (periods 4, 2, 8) play on the first sample.
    recorder.events.clear();
    recorder.blockStart = 0;
    engine->timeline (2.0, true);
    EXPECT_EQ (soundingVoices (*engine), 0);
    EXPECT_EQ (engine->getSampleCounter(), 0u);
    EXPECT_EQ (engine->getClock().step, 8u);
    process (6000);
    ASSERT_EQ (recorder.events.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (recorder.events[i].position, 0);
        EXPECT_EQ (recorder.events[i].channel, (int) i + 1);
    }
    EXPECT_EQ (left[0], 0.0f);
    const auto fadeLength = 0.03 * 48000.0;
    for (size_t i = 0; i < (size_t) fadeLength; ++i)
        ASSERT_LE (std::abs (left[i]), (float) (i / fadeLength) + 1.0e-7f) << i;

    // Inside a step without reset: the voices keep sounding and step 10 fires where it falls
    // (9 − 8.4 of a step ahead for step 9, which is odd and empty in ensemble mode).
    const auto sounding = soundingVoices (*engine);
    recorder.events.clear();
    recorder.blockStart = 0;
    engine->timeline (2.1, false);
    EXPECT_EQ (soundingVoices (*engine), sounding);
    EXPECT_EQ (engine->getClock().step, 9u);
    process (12000);
    ASSERT_FALSE (recorder.events.empty());
    for (const auto& e : recorder.events)
        EXPECT_EQ (e.position, 9600); // step 10: lane 2
}

TEST_F (GenerativeEngineTest, EmitActiveMidiRepeatsSoundingNotes)
{
    engine->config = configFor (0);
    process (20000);
    const auto originals = recorder.events;

    recorder.events.clear();
    engine->emitActiveMidi();
    ASSERT_EQ ((int) recorder.events.size(), soundingVoices (*engine));
    ASSERT_GT (recorder.events.size(), 0u);

    size_t i = 0;
    for (const auto& v : engine->getVoices())
    {
        if (! v.sounding())
            continue;
        const auto& e = recorder.events[i++];
        EXPECT_EQ (e.position, recorder.blockStart); // offset 0
        EXPECT_EQ (e.channel, v.lane);
        EXPECT_DOUBLE_EQ (e.duration, (v.length - v.age) / 48000.0);
        // The same note, channel and velocity as when it started.
        const auto match = std::find_if (originals.begin(), originals.end(), [&] (const NoteEvent& o) {
            return o.note == e.note && o.channel == e.channel && std::abs (o.velocity - e.velocity) < 1.0e-12;
        });
        EXPECT_NE (match, originals.end()) << e;
    }

    // A lane turned down to 0 goes silent at once, keeps its voices, and is not re-announced.
    const auto before = soundingVoices (*engine);
    engine->config.laneLevels = { 0.0, 0.0, 0.0, 0.0 };
    recorder.events.clear();
    engine->emitActiveMidi();
    EXPECT_TRUE (recorder.events.empty());
    process (100);
    EXPECT_EQ (soundingVoices (*engine), before);
    for (size_t k = 0; k < left.size(); ++k)
    {
        ASSERT_EQ (left[k], 0.0f);
        ASSERT_EQ (right[k], 0.0f);
    }

    // Without a function nothing is sent (and nothing crashes).
    engine->config.laneLevels = { 1.0, 1.0, 1.0, 1.0 };
    engine->midiEmission = {};
    engine->emitActiveMidi();
    EXPECT_TRUE (recorder.events.empty());
}

TEST_F (GenerativeEngineTest, TriggerClampsMidiAndStealsTheVoiceNearestItsEnd)
{
    engine->config = configFor (0);
    engine->config.laneLevels = { 0.0, 0.0, 0.0, 0.0 }; // no scheduled notes
    process (1);
    EXPECT_TRUE (recorder.events.empty());
    engine->config.laneLevels = { 0.5, 0.5, 0.5, 0.5 };

    struct Case
    {
        int note, lane, midiNote, channel;
    };
    const Case cases[] = { { 130, 20, 127, 15 }, { -5, -1, 0, 0 }, { 60, 3, 60, 3 } };
    for (const auto& c : cases)
    {
        recorder.events.clear();
        engine->trigger (c.note, c.lane, 1.0, 0.4, 0);
        ASSERT_EQ (recorder.events.size(), 1u);
        EXPECT_EQ (recorder.events[0].note, c.midiNote);
        EXPECT_EQ (recorder.events[0].channel, c.channel);
        EXPECT_EQ (recorder.events[0].velocity, 0.4);
        EXPECT_EQ (recorder.events[0].duration, 1.0);
    }
    for (const auto& v : engine->getVoices())
        EXPECT_TRUE (v.lane >= 0 && v.lane <= 3);

    // Fill the remaining 45 voices with 10 s notes: after rendering, the three 1 s voices (0 to 2) are
    // nearest their end, tied, so the lowest index goes first.
    for (int i = 3; i < GenerativeEngine::numVoices; ++i)
        engine->trigger (50, 1, 10.0, 0.4, 1);
    process (4800);
    EXPECT_EQ (soundingVoices (*engine), GenerativeEngine::numVoices);

    recorder.events.clear();
    engine->trigger (72, 2, 5.0, 0.3, 1);
    ASSERT_EQ (recorder.events.size(), 1u); // still announced
    const auto& stolen = engine->getVoices()[0];
    EXPECT_EQ (stolen.age, 0.0);
    EXPECT_EQ (stolen.lane, 2);
    EXPECT_EQ (stolen.length, 5.0 * 48000.0);
    EXPECT_NEAR (stolen.frequency, 523.2511306011972, 1.0e-9);

    // Now voice 1 is the oldest relative to its length.
    engine->trigger (73, 2, 5.0, 0.3, 1);
    EXPECT_EQ (engine->getVoices()[1].length, 5.0 * 48000.0);
    EXPECT_EQ (engine->getVoices()[1].lane, 2);
}

TEST_F (GenerativeEngineTest, NotesStartInsideTheBlockAtTheirSample)
{
    engine->config = configFor (2, 120.0); // bass lane 0 plays every step at full density
    engine->config.density = 1.0;
    engine->config.laneLevels = { 0.5, 0.0, 0.0, 0.0 };
    process (1000); // step 0 at sample 0; step 1 falls at 6000
    recorder.events.clear();
    process (10000);
    ASSERT_EQ (recorder.events.size(), 1u);
    EXPECT_EQ (recorder.events[0].position, 6000); // offset 5000 in the second block
}

TEST_F (GenerativeEngineTest, EmptyBlockChangesNothing)
{
    engine->config = configFor (0);
    engine->process (nullptr, nullptr, 0);
    float l = 3.0f, r = 4.0f;
    engine->process (&l, &r, 0);
    EXPECT_EQ (l, 3.0f);
    EXPECT_EQ (r, 4.0f);
    EXPECT_TRUE (recorder.events.empty());
    EXPECT_EQ (engine->getSampleCounter(), 0u);
    EXPECT_EQ (engine->getClock().step, 0u);
    EXPECT_EQ (soundingVoices (*engine), 0);
}

TEST_F (GenerativeEngineTest, ProcessDoesNotAllocate)
{
    for (int mode = 0; mode < 4; ++mode)
    {
        engine->reset();
        engine->config = configFor (mode);
        left.assign (512, 0.0f);
        right.assign (512, 0.0f);
        recorder.events.clear();
        const auto allocations = zevrin::test::allocationsDuring ([&] {
            for (int block = 0; block < 60; ++block)
            {
                engine->process (left.data(), right.data(), 512);
                engine->emitActiveMidi();
            }
            engine->timeline (3.3, true);
            engine->process (left.data(), right.data(), 512);
        });
        EXPECT_EQ (allocations, 0u) << modeNames[mode];
        EXPECT_FALSE (recorder.events.empty());
    }
}

TEST (GenerativeEngine, GoldenRenders)
{
    for (int mode = 0; mode < 4; ++mode)
    {
        // Short notes so even drift's swells rise audibly within half a second; strong partials and
        // vibrato so the tone and evolution paths leave a mark.
        auto config = configFor (mode);
        config.sustain = 0.05;
        config.tone = 0.9;
        config.evolution = 0.9;
        const auto r = render (config, 48000.0, 24000);
        zevrin::test::expectMatchesGolden (std::string ("generative-") + modeNames[mode],
                                           zevrin::test::interleave (r.left, r.right));
    }
}
