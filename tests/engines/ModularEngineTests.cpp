/*
 * Exercises a stereo chain engine whose slots each run a saturation, delay, chorus or reverb
 * module chosen by type number, with four values held to [0, 1] per module. Each test prepares an
 * engine at a sample rate, hands it a ChainConfig through configure and renders float buffers in
 * place with process. Configure glides a slot's values toward new targets unless its type or
 * enabled flag changed, which clears it. Helpers build fixed test material and compare outputs bit
 * for bit, so results must not depend on block size, repeated configuration or machine. Several
 * tests also read slot state directly: target, current, counter, lfoPhase, delayLines and combs.
 */
#include "engines/ModularEngine.h"

#include "tests/support/BlockSplit.h"
#include "tests/support/ChainModules.h"
#include "tests/support/Golden.h"
#include "tests/support/RealtimeCheck.h"

#include <gtest/gtest.h>

#include <numeric>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace
{
using zevrin::ChainConfig;
using zevrin::ModularEngine;
using zevrin::ModuleConfig;

// Non-finite values feed several tests as abusive input: a running module must turn them into
// silence, and nothing may touch them when no module runs.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// Rate-dependent lengths are checked at each of these, so sample counts derived from seconds are
// not tied to one rate.
constexpr double sampleRates[] = { 44100.0, 48000.0, 96000.0 };

using zevrin::test::module;

// Positions are filled from 0 in list order and count ends equal to the list length; later
// positions keep ChainConfig's defaults.
ChainConfig chain (std::initializer_list<ModuleConfig> modules)
{
    ChainConfig c;
    for (const auto& m : modules)
        c.modules[(size_t) c.count++] = m;
    return c;
}

// Two channels of equal length, zero-filled; set writes one value to both, narrowed to float, so
// 1.0e30 stays a finite float while NaN and the infinities carry through.
struct Stereo
{
    explicit Stereo (size_t n) : left (n, 0.0f), right (n, 0.0f) {}

    size_t size() const { return left.size(); }
    void set (size_t i, double v) { left[i] = right[i] = static_cast<float> (v); }

    std::vector<float> left, right;
};

// Processes n samples starting at offset, in place on both channels; offset + n must not exceed
// the buffer, since process only gets raw pointers.
void render (ModularEngine& engine, Stereo& s, size_t offset, size_t n)
{
    engine.process (s.left.data() + offset, s.right.data() + offset, n);
}

void render (ModularEngine& engine, Stereo& s) { render (engine, s, 0, s.size()); }

// Only sample 0 is nonzero, so each echo shows up as a scaled copy of value at its delay.
Stereo impulse (size_t n, double value = 1.0)
{
    Stereo s (n);
    s.set (0, value);
    return s;
}

// Deterministic material with tones, noise and clicks, the same on every machine.
Stereo testSignal (size_t n, double sampleRate)
{
    Stereo s (n);
    uint32_t seed = 12345u;
    for (size_t i = 0; i < n; ++i)
    {
        // Unsigned overflow wraps modulo 2^32, so the sequence is exactly the same on any machine.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits over 2^24 give [0, 1); after centring and scaling the noise lies in
        // [−0.1, 0.1).
        const double noise = (static_cast<double> (seed >> 8) / 16777216.0 - 0.5) * 0.2;
        const double t = static_cast<double> (i) / sampleRate;
        // A 220 Hz sine decaying as exp (−3t): 0.4 at t = 0, about 0.02 after one second.
        const double tone = 0.4 * std::sin (2.0 * 3.141592653589793 * 220.0 * t) * std::exp (-3.0 * t);
        // A click every 2400 samples, 50 ms at 48 kHz; with tone and noise a sample can reach
        // about 1.4.
        const double click = i % 2400 == 0 ? 0.9 : 0.0;
        s.left[i] = static_cast<float> (tone + noise + click);
        // The right channel takes a softer tone and the negated noise, so the channels differ and
        // a swapped channel would show.
        s.right[i] = static_cast<float> (0.7 * tone - noise + click);
    }
    return s;
}

// Byte comparison: NaNs, −0 and +0 count by their bits, so any rounding difference at all fails.
bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

float maxAbs (const std::vector<float>& v)
{
    // Starting at 0 makes an empty vector give 0.
    float m = 0.0f;
    for (auto x : v)
        m = std::max (m, std::abs (x));
    return m;
}

// The part of a slot's line written since its last clear; the rest of its memory reads as 0.
std::vector<float> held (const ModularEngine::Slot& slot, const std::vector<float>& line)
{
    // slot.written (size) gives how many leading samples count as held for a line of that size;
    // the slice is built from that count.
    return { line.begin(), line.begin() + static_cast<std::ptrdiff_t> (slot.written (line.size())) };
}

size_t firstNonZero (const std::vector<float>& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0f)
            return i;
    // Returning the size stands for "all zero" and can never equal a valid index a test expects.
    return v.size();
}

// One module of each type, everything moving, a disabled slot and an unknown type in between.
ChainConfig fullChain()
{
    // In order: saturation, delay, disabled delay, chorus, unknown type 9 and reverb, so every
    // kind of slot runs together in one chain of count 6.
    return chain ({ module (0, { 0.4, 0.5, 0.6, 0.6 }),
                    module (1, { 0.01, 0.7, 0.6, 0.5 }),
                    module (1, { 0.2, 0.9, 1.0, 1.0 }, false),
                    module (2, { 0.5, 0.6, 1.0, 0.5 }),
                    module (9, { 0.0, 0.0, 0.0, 0.0 }),
                    module (3, { 0.4, 0.7, 0.3, 0.4 }) });
}

ChainConfig fullChainMoved()
{
    // Only the enabled, known modules (positions 0, 1, 3 and 5) get new values; types and flags
    // stay, so moving from fullChain to this glides rather than clears.
    auto c = fullChain();
    c.modules[0].values = { 0.7, 0.2, 0.9, 0.5 };
    c.modules[1].values = { 0.02, 0.5, 0.3, 0.6 };
    c.modules[3].values = { 0.8, 0.9, 0.5, 0.7 };
    c.modules[5].values = { 0.7, 0.9, 0.6, 0.5 };
    return c;
}

//==============================================================================
TEST (ModularEngine, LeavesTheBufferUntouchedWhenNothingRuns)
{
    // Each case leaves nothing to run: no prepare yet, a zero-sample call, an empty chain, or only
    // disabled slots.
    struct Case
    {
        const char* name;
        bool prepared;
        ChainConfig config;
        size_t n;
    };
    const Case cases[] = {
        { "before prepare", false, chain ({ module (1, { 0, 0, 1, 1 }) }), 64 },
        { "n = 0", true, chain ({ module (0, { 1, 1, 1, 1 }) }), 0 },
        { "count 0", true, ChainConfig {}, 64 },
        { "all disabled", true, chain ({ module (0, { 1, 1, 1, 1 }, false), module (3, { 1, 1, 1, 1 }, false) }), 64 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ModularEngine engine;
        if (c.prepared)
            engine.prepare (48000.0);
        engine.configure (c.config);

        Stereo s (64);
        // Any running module would clamp or zero these samples, so bit equality proves process did
        // no work at all.
        const double inputs[] = { 10.0, -10.0, nan, inf, -inf, 0.5, 1.0e30 };
        for (size_t i = 0; i < s.size(); ++i)
            s.set (i, inputs[i % 7]);
        const auto original = s;

        // The buffer is always 64 long; only c.n samples of it are offered.
        render (engine, s, 0, c.n);
        EXPECT_TRUE (sameBits (s.left, original.left));
        EXPECT_TRUE (sameBits (s.right, original.right));
    }
}

TEST (ModularEngine, DryModulesPassTheLimitedInput)
{
    // d = 0 leaves only the dry path; saturation with c = 0 and d = 0.6 is unity gain.
    struct Case
    {
        const char* name;
        ModuleConfig module;
        float tolerance;
    };
    // Each module is set so only its dry path is heard, the unknown type passes through, and
    // saturation alone gets a tolerance for its gain arithmetic.
    const Case cases[] = {
        { "delay", module (1, { 0.0, 0.9, 0.5, 0.0 }), 0.0f },
        { "chorus", module (2, { 1.0, 1.0, 1.0, 0.0 }), 0.0f },
        { "reverb", module (3, { 0.0, 1.0, 0.5, 0.0 }), 0.0f },
        { "unknown type", module (7, { 0.3, 0.3, 0.3, 0.3 }), 0.0f },
        { "saturation", module (0, { 1.0, 0.5, 0.0, 0.6 }), 1.0e-6f },
    };
    const double inputs[] = { 10.0, -10.0, nan, inf, -inf, 0.5, -8.0, 1.0e30 };
    // Worked from the inputs: finite values are held to [−8, 8] (10 → 8, 1.0e30 → 8, −8 stays) and
    // NaN and both infinities become 0, in both channels.
    const float expected[] = { 8.0f, -8.0f, 0.0f, 0.0f, 0.0f, 0.5f, -8.0f, 8.0f };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ModularEngine engine;
        engine.prepare (48000.0);
        engine.configure (chain ({ c.module }));

        // 400 samples cycle through the eight inputs fifty times, so state kept across samples
        // would show up later in the run.
        Stereo s (400);
        for (size_t i = 0; i < s.size(); ++i)
            s.set (i, inputs[i % 8]);
        render (engine, s);

        for (size_t i = 0; i < s.size(); ++i)
        {
            ASSERT_NEAR (s.left[i], expected[i % 8], c.tolerance) << "sample " << i;
            ASSERT_NEAR (s.right[i], expected[i % 8], c.tolerance) << "sample " << i;
        }
    }
}

TEST (ModularEngine, DelayTimeCoversOneMillisecondToTwoSeconds)
{
    // Unfiltered (c = 1), no feedback, fully wet: the impulse comes back once, at the delay time.
    struct Case
    {
        double sampleRate, a;
        size_t index;
        float at, after;
    };
    // a sets the time as 1 + 1999 a milliseconds: a = 0 gives 1 ms, 48 samples at 48 kHz and one
    // sample at 1 kHz; a = 1 gives 2000 ms, 96000 samples at 48 kHz. at and after are the expected
    // levels at the echo sample and the next.
    const Case cases[] = {
        { 48000.0, 0.0, 48, 1.0f, 0.0f },
        { 48000.0, 1.0, 96000, 1.0f, 0.0f },
        { 1000.0, 0.0, 1, 1.0f, 0.0f },
        // 44.1 samples: the impulse is split between samples 44 and 45 by linear interpolation.
        { 44100.0, 0.0, 44, 0.9f, 0.1f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, a = " << c.a);
        ModularEngine engine;
        engine.prepare (c.sampleRate);
        engine.configure (chain ({ module (1, { c.a, 0.0, 1.0, 1.0 }) }));

        // Three samples past the echo leave room to check the echo, its neighbour and one silent
        // sample; b = 0, so no repeat follows.
        auto s = impulse (c.index + 3);
        render (engine, s);

        EXPECT_EQ (firstNonZero (s.left), c.index);
        EXPECT_NEAR (s.left[c.index], c.at, 1.0e-6);
        EXPECT_NEAR (s.left[c.index + 1], c.after, 1.0e-6);
        EXPECT_NEAR (s.right[c.index], c.at, 1.0e-6);
        EXPECT_EQ (s.left[c.index + 2], 0.0f);
    }
}

TEST (ModularEngine, DelayRepeatsAreScaledByFeedbackAndDarkenedByBrightness)
{
    // Renders a fully wet delay at a = 0 (1 ms) with feedback b and brightness c, and returns the
    // left channel of a 200-sample impulse response.
    auto repeats = [] (double sr, double b, double c)
    {
        ModularEngine engine;
        engine.prepare (sr);
        engine.configure (chain ({ module (1, { 0.0, b, c, 1.0 }) }));
        auto s = impulse (200);
        render (engine, s);
        return s.left;
    };

    const auto bright = repeats (48000.0, 1.0, 1.0);
    // At b = 1 each repeat is 0.95 of the last, 48 samples apart at 48 kHz; with c = 1 the filter
    // is bypassed, so sample 97 beside a repeat stays exactly 0.
    EXPECT_FLOAT_EQ (bright[48], 1.0f);
    EXPECT_FLOAT_EQ (bright[96], 0.95f);
    EXPECT_FLOAT_EQ (bright[144], 0.95f * 0.95f);
    EXPECT_EQ (bright[97], 0.0f);

    // Just below the bypass the low-pass runs, its cut-off held at 0.45 of the rate (one-sample
    // delay at 1 kHz, no feedback: the output is the filter's impulse response).
    const auto nearlyBright = repeats (1000.0, 0.0, 0.999999);
    // One-pole coefficient for 0.45 of the rate: k = exp (−2π · 0.45) ≈ 0.059, so the response is
    // 1 − k, then k (1 − k).
    const double k = std::exp (-2.0 * 3.141592653589793 * 0.45);
    EXPECT_NEAR (nearlyBright[1], 1.0 - k, 1.0e-6);
    EXPECT_NEAR (nearlyBright[2], k * (1.0 - k), 1.0e-6);

    // At c = 0 the cut-off is 200 Hz: the first echo is 1 − exp (−2π · 200 / 48000) ≈ 0.026, and
    // the filter's decay leaves sample 49 above 0.
    const auto dark = repeats (48000.0, 0.0, 0.0);
    EXPECT_NEAR (dark[48], 1.0 - std::exp (-2.0 * 3.141592653589793 * 200.0 / 48000.0), 1.0e-6);
    EXPECT_GT (dark[49], 0.0f);
}

TEST (ModularEngine, TempoSyncedValueSettlesOnTheSyncedTime)
{
    constexpr double sr = 48000.0;
    ModularEngine engine;
    engine.prepare (sr);
    engine.configure (chain ({ module (1, { 0.0, 0.0, 1.0, 1.0 }) }));
    // One second of silence at a = 0 before the change; the delay line holds only zeros.
    Stereo silence (static_cast<size_t> (sr));
    render (engine, silence);

    // The owner writes (T - 1) / 1999 for a synced time of T ms; the value glides there.
    engine.configure (chain ({ module (1, { (500.0 - 1.0) / 1999.0, 0.0, 1.0, 1.0 }) }));
    // Two seconds is 100 time constants of the 20 ms glide, leaving about e^−100 of the distance.
    Stereo settle (static_cast<size_t> (2.0 * sr));
    render (engine, settle);

    // 500 ms at 48 kHz is 24000 samples; with no feedback the single echo must land there, and
    // every other sample must stay below 1e-5.
    auto s = impulse (24010);
    render (engine, s);
    EXPECT_NEAR (s.left[24000], 1.0, 1.0e-5);
    s.left[24000] = 0.0f;
    EXPECT_LT (maxAbs (s.left), 1.0e-5f);
}

TEST (ModularEngine, SaturationSettlesOnTheScaledCurve)
{
    // Fully saturated blend, unity output gain: a constant input settles on tanh(g x) / sqrt(g).
    struct Case
    {
        double drive, x;
    };
    // g = 20 · drive + 1, so drive 0 gives tanh (x) and drive 1 gives g = 21; x = 20 is first held
    // to 8, expecting tanh (168) / sqrt (21) ≈ 0.218.
    const Case cases[] = { { 0.0, 0.5 }, { 1.0, 0.5 }, { 0.5, -2.0 }, { 1.0, 20.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "drive " << c.drive << ", x " << c.x);
        ModularEngine engine;
        engine.prepare (48000.0);
        engine.configure (chain ({ module (0, { c.drive, 1.0, 1.0, 0.6 }) }));

        // Only the last of 2000 samples, about 42 ms in, is checked.
        Stereo s (2000);
        for (size_t i = 0; i < s.size(); ++i)
            s.set (i, c.x);
        render (engine, s);

        const double g = 20.0 * c.drive + 1.0;
        const double x = std::min (std::max (c.x, -8.0), 8.0);
        EXPECT_NEAR (s.left.back(), std::tanh (g * x) / std::sqrt (g), 1.0e-5);
        EXPECT_NEAR (s.right.back(), s.left.back(), 1.0e-7);
    }
}

TEST (ModularEngine, ChorusDelaysAroundFifteenMillisecondsWithWidthOnTheRight)
{
    constexpr double sr = 48000.0;

    // Without depth the chorus is a plain 15 ms delay on both channels.
    {
        ModularEngine engine;
        engine.prepare (sr);
        // With the second value 0 the delay is fixed at 15 ms: 720 samples at 48 kHz, at full
        // level on both channels.
        engine.configure (chain ({ module (2, { 0.5, 0.0, 1.0, 1.0 }) }));
        auto s = impulse (800);
        render (engine, s);
        EXPECT_EQ (firstNonZero (s.left), 720u);
        EXPECT_FLOAT_EQ (s.left[720], 1.0f);
        EXPECT_FLOAT_EQ (s.right[720], 1.0f);
    }

    // Full depth and width: the LFO starts at 0 on the left and a quarter turn ahead on the right,
    // so the left reads about 15 ms back and the right about 25 ms.
    {
        ModularEngine engine;
        engine.prepare (sr);
        engine.configure (chain ({ module (2, { 0.0, 1.0, 1.0, 1.0 }) }));
        auto s = impulse (1400);
        render (engine, s);

        // Index of the largest magnitude; ties keep the earliest sample.
        const auto peak = [] (const std::vector<float>& v)
        {
            size_t best = 0;
            for (size_t i = 0; i < v.size(); ++i)
                if (std::abs (v[i]) > std::abs (v[best]))
                    best = i;
            return best;
        };
        // 1200 samples is 25 ms at 48 kHz; both peaks may be off by one sample.
        EXPECT_NEAR (static_cast<double> (peak (s.left)), 722.0, 1.0);
        EXPECT_NEAR (static_cast<double> (peak (s.right)), 1200.0, 1.0);
    }
}

TEST (ModularEngine, RightReverbCombsAreLongerThanTheLeft)
{
    for (auto sr : sampleRates)
    {
        SCOPED_TRACE (sr);
        ModularEngine engine;
        engine.prepare (sr);
        engine.configure (chain ({ module (3, { 0.0, 0.0, 0.0, 1.0 }) }));
        auto s = impulse (static_cast<size_t> (0.05 * sr));
        render (engine, s);

        // The shortest comb answers first with the quarter-level input written into it.
        const auto left = static_cast<size_t> (std::floor (0.6 * 0.0297 * sr));
        const auto right = static_cast<size_t> (std::floor ((0.6 * 0.0297 + 0.0017) * sr));
        EXPECT_EQ (firstNonZero (s.left), left);
        EXPECT_EQ (firstNonZero (s.right), right);
        EXPECT_FLOAT_EQ (s.left[left], 0.25f);
        EXPECT_FLOAT_EQ (s.right[right], 0.25f);
        EXPECT_NEAR (static_cast<double> (right - left), 0.0017 * sr, 1.0);
    }
}

TEST (ModularEngine, ReverbWetPathUsesRawCombReads)
{
    // Heavy damping softens what is fed back, not the first echo of each comb.
    for (double damping : { 0.0, 1.0 })
    {
        SCOPED_TRACE (damping);
        ModularEngine engine;
        engine.prepare (48000.0);
        engine.configure (chain ({ module (3, { 0.0, 1.0, damping, 1.0 }) }));
        auto s = impulse (4000);
        render (engine, s);

        // At 48 kHz the four combs first answer at samples 855, 1068, 1183 and 1258, each at 0.25
        // whether damping is 0 or 1.
        for (double factor : { 0.0297, 0.0371, 0.0411, 0.0437 })
            EXPECT_FLOAT_EQ (s.left[(size_t) std::floor (0.6 * factor * 48000.0)], 0.25f) << factor;
    }
}

//==============================================================================
TEST (ModularEngine, ConfigureClearsChangedSlotsAndGlidesTheRest)
{
    // Slot 0 starts as a delay with feedback 0.9 holding the impulse's tail; the next configure
    // either glides (target changes, current, counter and line content kept) or clears (current
    // jumps to the new values, counter 0, line silent).
    const auto start = module (1, { 0.0, 0.9, 1.0, 1.0 });
    struct Case
    {
        const char* name;
        ModuleConfig next;
        bool cleared;
    };
    const Case cases[] = {
        { "new values", module (1, { 0.5, 0.2, 0.3, 0.4 }), false },
        { "identical", start, false },
        { "type change", module (2, { 0.5, 0.2, 0.3, 0.4 }), true },
        { "switched off", module (1, { 0.5, 0.2, 0.3, 0.4 }, false), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ModularEngine engine;
        engine.prepare (48000.0);
        engine.configure (chain ({ start }));
        auto s = impulse (100);
        render (engine, s);
        // A snapshot of slot 0 before the second configure, to compare what was kept.
        const auto before = engine.slots[0];

        engine.configure (chain ({ c.next }));
        const auto& slot = engine.slots[0];
        EXPECT_EQ (slot.type, c.next.type);
        EXPECT_EQ (slot.enabled, c.next.enabled);
        EXPECT_EQ (slot.target, c.next.values);
        EXPECT_EQ (slot.current, c.cleared ? c.next.values : before.current);
        EXPECT_EQ (slot.counter, c.cleared ? 0u : before.counter);
        // The comparison covers only the part of the line written since the last clear.
        EXPECT_EQ (maxAbs (held (slot, slot.delayLines[0])), c.cleared ? 0.0f : maxAbs (held (before, before.delayLines[0])));
    }

    // Switching back on is a change too.
    ModularEngine engine;
    engine.prepare (48000.0);
    // The slot is disabled first, so enabling it with start's settings makes current take start's
    // values at once.
    engine.configure (chain ({ module (1, { 0.1, 0.1, 0.1, 0.1 }, false) }));
    engine.configure (chain ({ start }));
    EXPECT_EQ (engine.slots[0].current, start.values);
}

TEST (ModularEngine, ValuesGlideWithTwentyMillisecondTimeConstant)
{
    constexpr double sr = 48000.0;
    ModularEngine engine;
    engine.prepare (sr);
    engine.configure (chain ({ module (1, { 0.0, 0.0, 0.0, 0.0 }) }));
    // The first configure is a change from the prepared state, so current starts at all zeros; the
    // second, same type, only moves targets.
    engine.configure (chain ({ module (1, { 1.0, 0.5, 0.25, 1.0 }) }));

    // 0.02 s at 48 kHz is 960 samples, one time constant.
    Stereo s (static_cast<size_t> (0.02 * sr));
    render (engine, s);

    // After one time constant 1/e of each distance remains, and nothing has arrived.
    const auto& slot = engine.slots[0];
    const double remaining = std::exp (-1.0);
    // With 1/e ≈ 0.368 remaining, values reach 0.632, 0.316 and 0.158; the 1e-9 tolerance leaves
    // little room for any other curve.
    EXPECT_NEAR (slot.current[0], 1.0 - remaining, 1.0e-9);
    EXPECT_NEAR (slot.current[1], 0.5 * (1.0 - remaining), 1.0e-9);
    EXPECT_NEAR (slot.current[2], 0.25 * (1.0 - remaining), 1.0e-9);
    EXPECT_LT (slot.current[3], 1.0);
}

TEST (ModularEngine, DelayTimeChangeBendsAnExistingTail)
{
    // A running echo keeps sounding while its time glides; a type change starts silent.
    constexpr double sr = 48000.0;
    // Feeds 2000 samples of sine into a delay of a = 0.05, about 101 ms, with feedback 0.9,
    // renders 4800 samples, applies next and renders 4800 more of silent input; only that second
    // half is returned.
    auto run = [] (const ModuleConfig& next)
    {
        ModularEngine engine;
        engine.prepare (sr);
        engine.configure (chain ({ module (1, { 0.05, 0.9, 1.0, 1.0 }) }));
        Stereo s (9600);
        for (size_t i = 0; i < 2000; ++i)
            s.set (i, std::sin (0.05 * static_cast<double> (i)));
        render (engine, s, 0, 4800);
        engine.configure (chain ({ next }));
        render (engine, s, 4800, 4800);
        return std::vector<float> (s.left.begin() + 4800, s.left.end());
    };

    const auto same = run (module (1, { 0.05, 0.9, 1.0, 1.0 }));
    const auto bent = run (module (1, { 0.06, 0.9, 1.0, 1.0 }));
    const auto changed = run (module (2, { 0.05, 0.9, 1.0, 1.0 }));

    EXPECT_GT (maxAbs (same), 0.1f);
    EXPECT_GT (maxAbs (bent), 0.1f);
    EXPECT_FALSE (sameBits (same, bent));
    // A type change clears the slot and the input there is silent, so the chorus can output
    // nothing but 0.
    EXPECT_EQ (maxAbs (changed), 0.0f);
}

TEST (ModularEngine, RepeatedConfigurationKeepsTheTail)
{
    const auto config = fullChain();
    ModularEngine once, everyBlock;
    once.prepare (48000.0);
    everyBlock.prepare (48000.0);
    once.configure (config);

    auto a = testSignal (4800, 48000.0);
    auto b = a;
    render (once, a);
    // Reconfiguring with the identical chain every 480 samples, 10 ms at 48 kHz, must not disturb
    // any state: the output matches one configure bit for bit.
    for (size_t offset = 0; offset < b.size(); offset += 480)
    {
        everyBlock.configure (config);
        render (everyBlock, b, offset, 480);
    }
    EXPECT_TRUE (sameBits (a.left, b.left));
    EXPECT_TRUE (sameBits (a.right, b.right));
}

TEST (ModularEngine, PositionsBeyondCountAreKept)
{
    ModularEngine engine;
    engine.prepare (48000.0);
    const auto two = chain ({ module (0, { 0.2, 0.2, 0.2, 0.2 }), module (1, { 0.0, 0.9, 1.0, 1.0 }) });
    engine.configure (two);
    auto s = impulse (100);
    render (engine, s);
    const auto before = engine.slots[1];

    // Count drops to 1 and position 1 becomes a reverb; beyond count the engine must neither take
    // the new module nor advance slot 1, as its kept counter shows after rendering again.
    auto one = two;
    one.count = 1;
    one.modules[1] = module (3, { 1.0, 1.0, 1.0, 1.0 });
    engine.configure (one);
    render (engine, s);

    EXPECT_EQ (engine.count, 1);
    EXPECT_EQ (engine.slots[1].type, before.type);
    EXPECT_EQ (engine.slots[1].counter, before.counter);
    EXPECT_EQ (engine.slots[1].target, before.target);
}

TEST (ModularEngine, PrepareForcesACleanStart)
{
    ModularEngine engine;
    engine.prepare (48000.0);
    engine.configure (chain ({ module (1, { 0.0, 0.9, 1.0, 1.0 }) }));
    auto s = impulse (100);
    render (engine, s);
    engine.configure (chain ({ module (1, { 1.0, 0.9, 1.0, 1.0 }) })); // gliding, not arrived

    engine.prepare (96000.0);
    EXPECT_EQ (engine.slots[0].type, -1);
    EXPECT_EQ (engine.slots[0].counter, 0u);
    EXPECT_EQ (engine.slots[0].delayLines[1].size(), 192004u);
    EXPECT_EQ (engine.slots[5].combs[7].size(), 24004u);
    EXPECT_EQ (engine.count, 1);

    // The same settings again still count as a change after prepare: values apply at once.
    engine.configure (chain ({ module (1, { 1.0, 0.9, 1.0, 1.0 }) }));
    EXPECT_EQ (engine.slots[0].current[0], 1.0);

    // A zero or NaN rate throws std::invalid_argument and leaves the previous rate in place.
    EXPECT_THROW (engine.prepare (0.0), std::invalid_argument);
    EXPECT_THROW (engine.prepare (nan), std::invalid_argument);
    EXPECT_EQ (engine.sampleRate, 96000.0);
}

TEST (ModularEngine, ResetClearsTailsAndJumpsToTargets)
{
    ModularEngine engine;
    engine.prepare (48000.0);
    engine.configure (fullChain());
    auto s = testSignal (2400, 48000.0);
    render (engine, s);
    engine.configure (fullChainMoved());

    engine.reset();
    const auto moved = fullChainMoved();
    for (size_t i = 0; i < 6; ++i)
    {
        const auto& slot = engine.slots[i];
        EXPECT_EQ (slot.current, moved.modules[i].values) << i;
        EXPECT_EQ (slot.counter, 0u) << i;
        EXPECT_EQ (slot.lfoPhase, 0.0) << i;
        EXPECT_EQ (maxAbs (held (slot, slot.combs[3])), 0.0f) << i;
        EXPECT_EQ (maxAbs (held (slot, slot.delayLines[1])), 0.0f) << i;
    }

    // After a reset, silence in gives silence out: no tail survives.
    Stereo quiet (4800);
    render (engine, quiet);
    EXPECT_EQ (maxAbs (quiet.left), 0.0f);
    EXPECT_EQ (maxAbs (quiet.right), 0.0f);
}

TEST (ModularEngine, DisabledSlotsDoNotAdvance)
{
    ModularEngine engine;
    engine.prepare (48000.0);
    // Two identical chorus modules, the second disabled, over one second of silence.
    engine.configure (chain ({ module (2, { 1.0, 0.5, 0.5, 0.5 }), module (2, { 1.0, 0.5, 0.5, 0.5 }, false) }));
    Stereo s (48000);
    render (engine, s);

    // The enabled slot counts every sample; the disabled one neither counts nor turns its LFO.
    EXPECT_EQ (engine.slots[0].counter, 48000u);
    EXPECT_EQ (engine.slots[1].counter, 0u);
    EXPECT_EQ (engine.slots[1].lfoPhase, 0.0);
    // 3.05 Hz for one second: just over three turns, kept inside one turn.
    EXPECT_NEAR (engine.slots[0].lfoPhase, 0.05 * 2.0 * 3.141592653589793, 1.0e-6);
}

TEST (ModularEngine, OutOfRangeSettingsAreHeldInsideTheLines)
{
    ModularEngine engine;
    engine.prepare (48000.0);
    // Slot 0 gets {5, −1, NaN, inf} and becomes {1, 0, 0, 0}; slot 1 gets {1e9, 2, −inf, 1} and
    // becomes {1, 1, 0, 1}: finite values are held to [0, 1] and every non-finite one, even +inf,
    // becomes 0.
    ChainConfig config = chain ({ module (3, { 5.0, -1.0, nan, inf }), module (1, { 1.0e9, 2.0, -inf, 1.0 }),
                                  module (2, { 1.0, 40.0, 1.0, 1.0 }) });
    // Count 9 is held to 6, so positions 3 to 5 run with ChainConfig's default modules; count −3
    // later gives 0.
    config.count = 9;
    engine.configure (config);

    EXPECT_EQ (engine.count, 6);
    EXPECT_EQ (engine.slots[0].target, (std::array<double, 4> { 1.0, 0.0, 0.0, 0.0 }));
    EXPECT_EQ (engine.slots[1].target, (std::array<double, 4> { 1.0, 1.0, 0.0, 1.0 }));

    auto s = testSignal (9600, 48000.0);
    render (engine, s);
    for (auto v : s.left)
        ASSERT_TRUE (std::isfinite (v));

    config.count = -3;
    engine.configure (config);
    EXPECT_EQ (engine.count, 0);
}

TEST (ModularEngine, FeedbackPathsStayBoundedUnderAbuse)
{
    // Loud noise with non-finite spikes at maximum feedback: every line holds ±8 and every output
    // stays finite within what the module's wet path can add up to.
    struct Case
    {
        const char* name;
        ModuleConfig module;
        float outputLimit;
    };
    // Output limits differ by module: 8 for delay and chorus, 12 for saturation and 32 for reverb,
    // while every delay line and comb must stay within ±8.
    const Case cases[] = {
        { "saturation", module (0, { 1.0, 1.0, 0.5, 1.0 }), 12.0f },
        { "delay", module (1, { 0.0, 1.0, 1.0, 1.0 }), 8.0f },
        { "chorus", module (2, { 1.0, 1.0, 1.0, 1.0 }), 8.0f },
        { "reverb", module (3, { 0.0, 1.0, 0.0, 1.0 }), 32.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ModularEngine engine;
        engine.prepare (48000.0);
        engine.configure (chain ({ c.module }));

        auto s = testSignal (48000, 48000.0);
        // Both channels are scaled by 1000, the right inverted; every 97th sample both become NaN
        // at even indices and −inf at odd ones.
        for (size_t i = 0; i < s.size(); ++i)
        {
            s.left[i] *= 1000.0f;
            s.right[i] *= -1000.0f;
            if (i % 97 == 0)
                s.set (i, i % 2 == 0 ? nan : -inf);
        }
        render (engine, s);

        for (size_t i = 0; i < s.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (s.left[i]) && std::isfinite (s.right[i])) << "sample " << i;
            ASSERT_LE (std::abs (s.left[i]), c.outputLimit) << "sample " << i;
        }
        const auto& slot = engine.slots[0];
        for (const auto& line : slot.delayLines)
            EXPECT_LE (maxAbs (line), 8.0f);
        for (const auto& comb : slot.combs)
            EXPECT_LE (maxAbs (comb), 8.0f);
    }
}

TEST (ModularEngine, NonFiniteSampleEntersTheDelayAsSilence)
{
    ModularEngine engine;
    engine.prepare (48000.0);
    // d = 0.5 mixes half wet; b = 0.5 gives a repeat gain of 0.475.
    engine.configure (chain ({ module (1, { 0.0, 0.5, 1.0, 0.5 }) }));

    auto s = impulse (200);
    s.set (10, nan);
    s.set (20, inf);
    render (engine, s);

    // The non-finite samples come out as 0, and 48 samples later their echoes are 0 too.
    EXPECT_EQ (s.left[10], 0.0f);
    EXPECT_EQ (s.right[20], 0.0f);
    EXPECT_FLOAT_EQ (s.left[48], 0.5f);   // the echo of the impulse, half wet
    EXPECT_EQ (s.left[58], 0.0f);         // nothing of the NaN was written
    EXPECT_EQ (s.left[68], 0.0f);
    // The second repeat, at 96 samples: 0.5 mix times 0.475 feedback.
    EXPECT_FLOAT_EQ (s.left[96], 0.5f * 0.475f);
}

//==============================================================================
TEST (ModularEngine, RealtimeOperationsDoNotAllocate)
{
    ModularEngine engine;
    engine.prepare (48000.0);
    const auto a = fullChain();
    const auto b = fullChainMoved();
    auto s = testSignal (512, 48000.0);

    // Counts allocations made inside the lambda; copying a config, configuring, processing, reset
    // and clear must together make none.
    const auto allocations = zevrin::test::allocationsDuring ([&]
    {
        ChainConfig copy = a;  // the owner copies pending into active on the audio thread
        engine.configure (copy);
        engine.process (s.left.data(), s.right.data(), s.size());
        engine.configure (b);
        engine.process (s.left.data(), s.right.data(), s.size());
        engine.reset();
        ModularEngine::clear (engine.slots[2]);
        engine.process (s.left.data(), s.right.data(), s.size());
    });
    EXPECT_EQ (allocations, 0u);
}

TEST (ModularEngine, OutputDoesNotDependOnBlockSize)
{
    for (auto sr : sampleRates)
    {
        SCOPED_TRACE (sr);
        // 0.3 s of material; both engines start from the same glide, so any difference can only
        // come from the block split.
        const auto length = static_cast<size_t> (0.3 * sr);
        auto whole = testSignal (length, sr);
        auto split = whole;

        ModularEngine one, many;
        for (auto* engine : { &one, &many })
        {
            engine->prepare (sr);
            engine->configure (fullChain());
            engine->configure (fullChainMoved()); // everything glides during the render
        }

        render (one, whole);
        // Renders the same input in the block lengths randomBlocks produces, each call continuing
        // at its offset.
        zevrin::test::renderInBlocks (zevrin::test::randomBlocks (length, 700, static_cast<unsigned> (sr)),
                                      [&] (size_t offset, size_t n) { render (many, split, offset, n); });

        EXPECT_TRUE (sameBits (whole.left, split.left));
        EXPECT_TRUE (sameBits (whole.right, split.right));
        EXPECT_GT (maxAbs (whole.left), 0.01f);
    }
}

// With its values settled the chorus takes its LFO from a rotor that is set afresh from std::sin
// every 32 samples; the two differ by about 1e-14, enough to move a float output by one step now
// and then. The fresh starts follow the slot's own sample count, so single-sample blocks and
// random ones must give the very bits of one whole block.
TEST (ModularEngine, SettledChorusDoesNotDependOnBlockSize)
{
    for (auto sr : sampleRates)
    {
        SCOPED_TRACE (sr);
        const auto length = static_cast<size_t> (3.0 * sr);
        const auto signal = testSignal (length, sr);
        const auto settled = chain ({ module (2, { 0.6, 0.7, 1.0, 0.5 }) });

        const auto renderWith = [&] (const std::vector<size_t>& blocks)
        {
            ModularEngine engine;
            engine.prepare (sr);
            engine.configure (settled);
            engine.reset(); // values at their targets from the first sample
            auto s = signal;
            zevrin::test::renderInBlocks (blocks, [&] (size_t offset, size_t n) { render (engine, s, offset, n); });
            return s;
        };

        const auto whole = renderWith ({ length });
        EXPECT_GT (maxAbs (whole.left), 0.01f);

        for (const auto& blocks : { std::vector<size_t> (length, 1), zevrin::test::randomBlocks (length, 700, static_cast<unsigned> (sr)),
                                    std::vector<size_t> (length / 64, 64) })
        {
            const auto split = renderWith (blocks);
            // Blocks of 64 can fall short: 3 s at 44.1 kHz is 132300 samples, but 2067 blocks of
            // 64 cover 132288, so only the rendered prefix is compared.
            const auto rendered = std::min (length, std::accumulate (blocks.begin(), blocks.end(), size_t (0)));
            EXPECT_TRUE (sameBits ({ whole.left.begin(), whole.left.begin() + (std::ptrdiff_t) rendered },
                                   { split.left.begin(), split.left.begin() + (std::ptrdiff_t) rendered })) << blocks.size() << " blocks";
            EXPECT_TRUE (sameBits ({ whole.right.begin(), whole.right.begin() + (std::ptrdiff_t) rendered },
                                   { split.right.begin(), split.right.begin() + (std::ptrdiff_t) rendered })) << blocks.size() << " blocks";
        }
    }
}

TEST (ModularEngine, GoldenRenders)
{
    constexpr double sr = 48000.0;
    struct Case
    {
        const char* name;
        ChainConfig first, second;
    };
    // Each case switches settings halfway, so the stored reference also covers gliding and, for
    // the full chain, every enabled module moving at once.
    const Case cases[] = {
        { "modular-saturation", chain ({ module (0, { 0.6, 0.3, 0.8, 0.5 }) }),
          chain ({ module (0, { 0.2, 0.8, 0.5, 0.7 }) }) },
        { "modular-delay", chain ({ module (1, { 0.02, 0.6, 0.5, 0.5 }) }),
          chain ({ module (1, { 0.03, 0.8, 0.9, 0.6 }) }) },
        { "modular-chorus", chain ({ module (2, { 0.6, 0.7, 1.0, 0.5 }) }),
          chain ({ module (2, { 0.9, 0.4, 0.3, 0.7 }) }) },
        { "modular-reverb", chain ({ module (3, { 0.3, 0.7, 0.4, 0.5 }) }),
          chain ({ module (3, { 0.5, 0.9, 0.2, 0.6 }) }) },
        { "modular-chain", fullChain(), fullChainMoved() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ModularEngine engine;
        engine.prepare (sr);
        auto s = testSignal (static_cast<size_t> (0.2 * sr), sr);
        // 0.2 s at 48 kHz is 9600 samples; the second configure takes effect at sample 4800.
        const auto half = s.size() / 2;

        engine.configure (c.first);
        render (engine, s, 0, half);
        engine.configure (c.second);
        render (engine, s, half, s.size() - half);

        // Interleaved left and right samples are compared against the reference stored under the
        // case name.
        zevrin::test::expectMatchesGolden (c.name, zevrin::test::interleave (s.left, s.right));
    }
}

} // namespace
