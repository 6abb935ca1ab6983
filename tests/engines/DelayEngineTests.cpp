/*
 * Exercises DelayEngine: which parameter sets valid accepts, which sample rates prepare takes and
 * how long it makes the lines, that a refused prepare or an unservable process call changes
 * nothing, and the exact shape of the repeats under interpolation, feedback, tone filtering and
 * drive. Further tests cover non-finite and extreme input, the glide of current toward target,
 * independence from block size and a golden render. Engines come from prepared; tests then set the
 * public target and current fields directly and call reset or process. Twin engines fed the same
 * input and compared with sameBits expose any hidden change of state. Parameters are positional:
 * time in ms, feedback, mix, tone in Hz, drive.
 */
#include "engines/DelayEngine.h"
#include "tests/support/BlockSplit.h"
#include "tests/support/Golden.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace
{
using zevrin::DelayEngine;
using Params = DelayEngine::Parameters;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
constexpr float finf = std::numeric_limits<float>::infinity();

// Two zero-filled channels of equal length, processed in place.
struct Stereo
{
    explicit Stereo (size_t n) : left (n, 0.0f), right (n, 0.0f) {}
    std::vector<float> left, right;
};

// Plain colourless delay with the given time, feedback and mix.
Params plain (double timeMs, double feedback, double mix) { return { timeMs, feedback, mix, 20000.0, 0.0 }; }

// Returns the engine by value once prepared; prepare throws std::invalid_argument on settings it
// refuses, so bad values passed here end the test with that exception.
DelayEngine prepared (double sampleRate, Params p)
{
    DelayEngine engine;
    engine.prepare (sampleRate, p);
    return engine;
}

void processAll (DelayEngine& engine, Stereo& buffer)
{
    // One process call over the whole buffer; the right channel is taken to be as long as the
    // left.
    engine.process (buffer.left.data(), buffer.right.data(), buffer.left.size());
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    // memcmp compares raw float bits, so unlike == it tells +0 from −0 and counts two identical
    // NaNs as equal; used wherever two renders must be the very same.
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

// Deterministic noise that does not depend on the standard library's distributions.
struct Noise
{
    uint32_t state;
    float next()
    {
        // Linear congruential step, wrapping modulo 2^32 through unsigned overflow.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits over 2^23 give a value in [0, 2), shifted to [−1, 1); state 0x80000000,
        // for instance, yields 1 − 1 = 0.
        return static_cast<float> (state >> 8) / 8388608.0f - 1.0f;
    }
};

// Bursts: the first 600 of every 4000 samples have amplitude 0.6, the rest 0.05; left carries 330
// Hz and right 523 Hz, each mixed 70/30 with noise. One Noise feeds both channels in turn, so the
// seed fixes the whole signal.
Stereo testSignal (size_t n, double sampleRate, uint32_t seed)
{
    Stereo s (n);
    Noise noise { seed };
    for (size_t i = 0; i < n; ++i)
    {
        const auto t = static_cast<double> (i) / sampleRate;
        const auto burst = (i % 4000) < 600 ? 0.6f : 0.05f;
        s.left[i] = burst * (0.7f * static_cast<float> (std::sin (2.0 * M_PI * 330.0 * t)) + 0.3f * noise.next());
        s.right[i] = burst * (0.7f * static_cast<float> (std::sin (2.0 * M_PI * 523.0 * t)) + 0.3f * noise.next());
    }
    return s;
}

//==============================================================================
struct ValidCase
{
    const char* name;
    Params p;
    bool expected;
};

TEST (DelayEngineValid, AcceptsExactlyTheRangesBoundsIncluded)
{
    // Valid ranges, ends included: time 1 to 2000 ms, feedback 0 to 0.95, mix 0 to 1, tone 200 to
    // 20000 Hz, drive 0 to 1. −0.0 passes because it equals 0; one step past a bound, a tiny
    // negative, NaN or infinity fails.
    const ValidCase cases[] = {
        { "lower bounds", { 1, 0, 0, 200, 0 }, true },
        { "upper bounds", { 2000, 0.95, 1, 20000, 1 }, true },
        { "negative zeros", { 1, -0.0, -0.0, 200, -0.0 }, true },
        { "time below 1 ms", { 0.5, 0, 0, 200, 0 }, false },
        { "time just below 1 ms", { std::nextafter (1.0, 0.0), 0, 0, 200, 0 }, false },
        { "time above 2000 ms", { std::nextafter (2000.0, 3000.0), 0, 0, 200, 0 }, false },
        { "feedback 0.951", { 100, 0.951, 0, 200, 0 }, false },
        { "negative feedback", { 100, -1.0e-300, 0, 200, 0 }, false },
        { "mix above 1", { 100, 0, 1.0000001, 200, 0 }, false },
        { "tone 199 Hz", { 100, 0, 0, 199, 0 }, false },
        { "tone above 20 kHz", { 100, 0, 0, 20000.001, 0 }, false },
        { "drive above 1", { 100, 0, 0, 200, 1.0001 }, false },
        { "negative drive", { 100, 0, 0, 200, -0.001 }, false },
        { "NaN time", { nan, 0, 0, 200, 0 }, false },
        { "NaN feedback", { 100, nan, 0, 200, 0 }, false },
        { "NaN mix", { 100, 0, nan, 200, 0 }, false },
        { "NaN tone", { 100, 0, 0, nan, 0 }, false },
        { "NaN drive", { 100, 0, 0, 200, nan }, false },
        { "infinite time", { inf, 0, 0, 200, 0 }, false },
        { "minus infinite tone", { 100, 0, 0, -inf, 0 }, false },
        { "infinite drive", { 100, 0, 0, 200, inf }, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (DelayEngine::valid (c.p), c.expected) << c.name;
}

//==============================================================================
struct PrepareCase
{
    double sampleRate;
    bool accepted;
    size_t lineLength;
};

TEST (DelayEnginePrepare, AcceptsRatesFrom1000To384000AndSizesTheLines)
{
    // Line length is ceil(2 × rate) + 2, room for the longest delay of 2 s plus two samples: 1000
    // Hz gives 2002, and 22050.3 gives 44101 + 2.
    const PrepareCase cases[] = {
        { 999.9, false, 0 },
        { 1000.0, true, 2002 },
        { 22050.3, true, 44103 }, // ceil (44100.6) + 2
        { 44100.0, true, 88202 },
        { 96000.0, true, 192002 },
        { 384000.0, true, 768002 },
        { 384000.1, false, 0 },
        { 0.0, false, 0 },
        { -48000.0, false, 0 },
        { nan, false, 0 },
        { inf, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        DelayEngine engine;
        if (! c.accepted)
        {
            // A refusal throws std::invalid_argument and leaves the engine unprepared.
            EXPECT_THROW (engine.prepare (c.sampleRate, {}), std::invalid_argument);
            EXPECT_FALSE (engine.isPrepared());
            continue;
        }

        engine.prepare (c.sampleRate, plain (1, 0, 1));
        EXPECT_EQ (engine.getLineLength(), c.lineLength);
        EXPECT_EQ (engine.getSampleRate(), c.sampleRate);

        // The longest delay reads from inside the line: an impulse comes back after 2 s.
        engine.target = engine.current = plain (2000, 0, 1);
        engine.reset();
        const auto delay = static_cast<size_t> (2.0 * c.sampleRate);
        // The impulse check runs only where 2 × rate is a whole number of samples and the rate is
        // at most 96000, keeping the buffer within 192002 samples; 22050.3 and 384000 skip it.
        // Exactly 1 at that sample and 0 on both sides means the read is not spread over
        // neighbours.
        if (static_cast<double> (delay) == 2.0 * c.sampleRate && c.sampleRate <= 96000.0)
        {
            Stereo s (delay + 2);
            s.left[0] = 1.0f;
            processAll (engine, s);
            EXPECT_EQ (s.left[delay], 1.0f);
            EXPECT_EQ (s.left[delay - 1], 0.0f);
            EXPECT_EQ (s.left[delay + 1], 0.0f);
        }
    }
}

TEST (DelayEnginePrepare, RefusalNamesTheProblemAndKeepsThePreviousState)
{
    const Params good { 5, 0.6, 0.5, 3000, 0.4 };
    // Three refused parameter sets at a valid rate, then two refused rates with good parameters;
    // each must throw with the exact message.
    const Params bad[] = { { 0.5, 0.6, 0.5, 3000, 0.4 }, { 5, 0.6, nan, 3000, 0.4 }, { 5, 0.96, 0.5, 3000, 0.4 } };

    auto engine = prepared (48000.0, good);
    // The twin never sees a refused prepare; identical input before and after lets sameBits show
    // that every internal state of the engine survived.
    auto twin = prepared (48000.0, good);

    auto first = testSignal (2000, 48000.0, 1);
    auto firstTwin = first;
    processAll (engine, first);
    processAll (twin, firstTwin);

    auto expectRefused = [&] (double rate, Params p)
    {
        try
        {
            engine.prepare (rate, p);
            ADD_FAILURE() << "accepted rate " << rate;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ (e.what(), "Invalid delay preparation settings");
        }
    };

    for (const auto& p : bad)
        expectRefused (96000.0, p);
    expectRefused (384000.1, good);
    expectRefused (nan, good);

    EXPECT_EQ (engine.getSampleRate(), 48000.0);
    // 2 × 48000 + 2, the length from the first prepare.
    EXPECT_EQ (engine.getLineLength(), 96002u);
    EXPECT_EQ (engine.target, good);

    // Lines, filter states, write position and glides all carry on as if nothing had happened.
    auto second = testSignal (3000, 48000.0, 2);
    auto secondTwin = second;
    processAll (engine, second);
    processAll (twin, secondTwin);
    EXPECT_TRUE (sameBits (second.left, secondTwin.left));
    EXPECT_TRUE (sameBits (second.right, secondTwin.right));
}

//==============================================================================
TEST (DelayEngineProcess, IgnoresCallsItCannotServe)
{
    struct Case
    {
        const char* name;
        bool prepare;
        bool nullLeft, nullRight;
        size_t n;
    };
    // Four call shapes process must ignore: unprepared engine, either channel pointer null, or
    // zero samples.
    const Case cases[] = {
        { "before prepare", false, false, false, 64 },
        { "null left", true, true, false, 64 },
        { "null right", true, false, true, 64 },
        { "no samples", true, false, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DelayEngine engine, twin;
        if (c.prepare)
        {
            engine.prepare (48000.0, { 1, 0.9, 1, 500, 1 });
            twin.prepare (48000.0, { 1, 0.9, 1, 500, 1 });
        }
        // Both engines get the same mix target, so an accepted call would step current toward it;
        // equal current afterwards shows no glide step ran.
        engine.target.mix = 0.5;
        twin.target.mix = 0.5;

        auto buffer = testSignal (64, 48000.0, 3);
        // The NaN is why the comparison uses sameBits: it would never equal itself under ==.
        buffer.left[5] = fnan;
        const auto original = buffer;
        engine.process (c.nullLeft ? nullptr : buffer.left.data(), c.nullRight ? nullptr : buffer.right.data(), c.n);

        EXPECT_TRUE (sameBits (buffer.left, original.left));
        EXPECT_TRUE (sameBits (buffer.right, original.right));
        EXPECT_EQ (engine.current, twin.current);

        // A following normal render must still match the twin bit for bit.
        if (c.prepare)
        {
            auto after = testSignal (500, 48000.0, 4);
            auto afterTwin = after;
            processAll (engine, after);
            processAll (twin, afterTwin);
            EXPECT_TRUE (sameBits (after.left, afterTwin.left));
        }
    }
}

TEST (DelayEngineProcess, DryOnlyMixPassesTheInputThrough)
{
    // Mix 0 must return the input exactly across extreme time, feedback, tone and drive, so the
    // dry path is neither scaled nor filtered.
    const Params settings[] = { { 1, 0.95, 0, 200, 1 }, { 2000, 0.95, 0, 20000, 0 }, { 37.3, 0.5, 0, 1234, 0.3 } };

    for (const auto& p : settings)
    {
        auto engine = prepared (44100.0, p);
        auto buffer = testSignal (20000, 44100.0, 5);
        buffer.left[100] = 1.0e30f; // wet path saturates at the line limit, dry stays untouched
        buffer.right[200] = -1.0e30f;
        const auto input = buffer;
        processAll (engine, buffer);
        EXPECT_EQ (buffer.left, input.left);
        EXPECT_EQ (buffer.right, input.right);
    }
}

//==============================================================================
TEST (DelayEngineRepeats, ColourlessRepeatsAreInterpolatedCopiesScaledByFeedback)
{
    // 10 + 1/128 ms at 48 kHz is exactly 480.375 samples: each pass spreads a sample over two
    // neighbours with weights 0.625 and 0.375, and the feedback scales every pass.
    auto engine = prepared (48000.0, plain (10.0078125, 0.5, 1));
    Stereo s (1500);
    s.left[0] = 1.0f;
    s.right[7] = -0.5f;
    processAll (engine, s);

    // The second pass convolves the weights with themselves, 0.625², 2·0.625·0.375 and 0.375²,
    // times feedback 0.5; the third takes the cube terms, times 0.25. All are binary fractions, so
    // exact equality holds.
    std::vector<float> expectedLeft (1500, 0.0f);
    expectedLeft[480] = 0.625f;
    expectedLeft[481] = 0.375f;
    expectedLeft[960] = 0.5f * 0.390625f;
    expectedLeft[961] = 0.5f * 0.46875f;
    expectedLeft[962] = 0.5f * 0.140625f;
    expectedLeft[1440] = 0.25f * 0.244140625f;
    expectedLeft[1441] = 0.25f * 0.439453125f;
    expectedLeft[1442] = 0.25f * 0.263671875f;
    expectedLeft[1443] = 0.25f * 0.052734375f;

    for (size_t i = 0; i < 1500; ++i)
    {
        EXPECT_EQ (s.left[i], expectedLeft[i]) << "left sample " << i;
        // The right impulse of −0.5 at sample 7 must give the same shape shifted by 7 and scaled
        // by −0.5, showing the channels share nothing.
        EXPECT_EQ (s.right[i], i >= 7 ? -0.5f * expectedLeft[i - 7] : 0.0f) << "right sample " << i;
    }
}

TEST (DelayEngineRepeats, WholeSampleDelayRepeatsTheInputExactly)
{
    auto engine = prepared (48000.0, plain (2.5, 0.5, 1)); // 120 samples
    Stereo s (500);
    for (size_t i = 0; i < 10; ++i)
        s.left[i] = 0.1f * static_cast<float> (i + 1);
    processAll (engine, s);

    for (size_t i = 0; i < 500; ++i)
    {
        float expected = 0.0f;
        // The ramp 0.1 to 1.0 fills the first 10 samples; pass k starts at 120·k scaled by
        // 0.5^(k−1): sample 245 is pass 2, ramp index 5, so 0.6 × 0.5 = 0.3.
        if (i >= 120 && (i % 120) < 10)
            expected = 0.1f * static_cast<float> (i % 120 + 1) * std::pow (0.5f, static_cast<float> (i / 120 - 1));
        EXPECT_FLOAT_EQ (s.left[i], expected) << i;
    }
}

struct ToneCase
{
    double sampleRate;
    double toneHz;
    double expectedCutoffHz; // 0: unfiltered
};

TEST (DelayEngineRepeats, ToneFiltersBelowTheBypassWithTheCutoffCapped)
{
    // Tone 20000 and 19999.99 bypass the filter; from 19999.98 down it is a one-pole low-pass with
    // the cutoff capped at 0.45 × rate: 19845 Hz at 44100, 450 Hz at 1000, while 96000 keeps
    // 19999.98.
    const ToneCase cases[] = {
        { 48000.0, 20000.0, 0.0 },
        { 48000.0, 19999.99, 0.0 },
        { 48000.0, 19999.98, 19999.98 },
        { 44100.0, 19999.98, 0.45 * 44100.0 },
        { 96000.0, 19999.98, 19999.98 },
        { 1000.0, 19999.98, 450.0 },
        { 48000.0, 200.0, 200.0 },
        { 1000.0, 400.0, 400.0 },
        { 1000.0, 451.0, 450.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, tone " << c.toneHz);
        // 10 ms is rate / 100 samples, a whole number at every rate listed, e.g. 441 at 44100.
        const auto delay = static_cast<size_t> (c.sampleRate / 100.0); // 10 ms
        auto engine = prepared (c.sampleRate, { 10, 0, 1, c.toneHz, 0 });
        Stereo s (delay + 30);
        s.left[0] = 1.0f;
        s.right[0] = -1.0f;
        processAll (engine, s);

        // k = exp(−2π · cutoff / rate); after the delay the impulse response is (1 − k)·k^n, and k
        // 0 leaves a single 1 at the delay. Tolerance is 1e-6 absolute plus 1e-6 relative.
        const double k = c.expectedCutoffHz > 0.0 ? std::exp (-2.0 * M_PI * c.expectedCutoffHz / c.sampleRate) : 0.0;
        for (size_t i = 0; i < s.left.size(); ++i)
        {
            const double expected = i < delay ? 0.0 : (1.0 - k) * std::pow (k, static_cast<double> (i - delay));
            EXPECT_NEAR (s.left[i], expected, 1.0e-6 + 1.0e-6 * expected) << i;
            EXPECT_EQ (s.right[i], -s.left[i]) << i;
        }
    }
}

TEST (DelayEngineRepeats, DriveSoftClipsTheRepeatsWithUnityGainForSmallSignals)
{
    struct Case
    {
        double drive;
        float input;
        double expected;
    };
    // Drive sets g = 9 · drive + 1 and the repeat becomes tanh(g·x) / g, slope 1 at zero so small
    // signals pass unchanged: drive 1 and input 0.5 give tanh(5) / 10 ≈ 0.09999. At drive 1e-6
    // exactly the clipper is off; 2e-6 turns it on.
    const Case cases[] = {
        { 1.0, 0.5f, std::tanh (5.0) / 10.0 },
        { 1.0, -2.0f, -std::tanh (20.0) / 10.0 },
        { 0.5, 0.3f, std::tanh (5.5 * 0.3) / 5.5 },
        { 1.0e-6, 0.5f, 0.5 }, // at the threshold the clipper is off
        { 2.0e-6, 0.5f, std::tanh ((9.0 * 2.0e-6 + 1.0) * 0.5) / (9.0 * 2.0e-6 + 1.0) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.drive);
        // At 1000 Hz, 5 ms is 5 samples: the first repeat lands on sample 5, the second on 10.
        auto engine = prepared (1000.0, { 5, 0.5, 1, 20000, c.drive });
        Stereo s (11);
        s.left[0] = c.input;
        processAll (engine, s);
        EXPECT_FLOAT_EQ (s.left[5], static_cast<float> (c.expected));
        // The line holds the clipped repeat scaled by the feedback, which is clipped once more.
        const double g = 9.0 * c.drive + 1.0;
        // The second repeat is the first times feedback 0.5, rounded to float, then clipped again
        // unless the clipper is off.
        const double again = c.drive > 1.0e-6 ? std::tanh (g * static_cast<float> (c.expected * 0.5)) / g : c.expected * 0.5;
        EXPECT_FLOAT_EQ (s.left[10], static_cast<float> (again));
    }
}

TEST (DelayEngineRepeats, OneMillisecondAt1000HzReadsThePreviousSample)
{
    // One sample of delay, the shortest at the lowest rate: the ramp 1, 2, 3… must come back one
    // sample late through two wraps of the 2002-sample line.
    auto engine = prepared (1000.0, plain (1, 0, 1));
    Stereo s (5000);
    for (size_t i = 0; i < s.left.size(); ++i)
    {
        s.left[i] = static_cast<float> (i + 1);
        s.right[i] = -static_cast<float> (i + 1);
    }
    processAll (engine, s);
    EXPECT_EQ (s.left[0], 0.0f);
    for (size_t i = 1; i < s.left.size(); ++i)
    {
        ASSERT_EQ (s.left[i], static_cast<float> (i)) << i;
        ASSERT_EQ (s.right[i], -static_cast<float> (i)) << i;
    }
}

TEST (DelayEngineRepeats, ReadPositionRoundingToTheLineLengthWrapsToTheStart)
{
    // A delay a hair above a whole number of samples: when the write position equals that number,
    // the read position is a tiny negative value, and adding the line length rounds to exactly the
    // length. Reading must wrap to index 0 (AddressSanitizer catches a read past the end).
    struct Case
    {
        double sampleRate;
        double timeMs;
    };
    const Case cases[] = { { 1000.0, 1.0 + std::ldexp (1.0, -45) }, { 48000.0, 1.0 + std::ldexp (1.0, -45) },
                           { 1000.0, 7.0 + std::ldexp (1.0, -45) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        auto engine = prepared (c.sampleRate, plain (c.timeMs, 0, 1));
        const auto length = static_cast<double> (engine.getLineLength());
        const auto delay = c.timeMs * c.sampleRate / 1000.0;
        const auto whole = std::floor (delay);
        ASSERT_GT (delay, whole);
        ASSERT_EQ ((whole - delay) + length, length) << "case does not reach the rounding edge";

        // Three line lengths plus 17 samples carry the write position past the end three times;
        // ones at the start and around one line length put signal right where the read position
        // wraps.
        const auto n = 3 * engine.getLineLength() + 17;
        Stereo s (n);
        for (size_t i = 0; i < 40; ++i)
            s.left[i] = s.right[i] = 1.0f;
        for (size_t i = engine.getLineLength() - 20; i < engine.getLineLength() + 20; ++i)
            s.left[i] = s.right[i] = 1.0f;
        processAll (engine, s);

        // Without feedback every output sample is the input from d samples earlier (give or take
        // the hair of extra delay), including where the position rounded.
        const auto d = static_cast<size_t> (whole);
        const auto input = [&] (size_t i) { return (i < 40 || (i >= engine.getLineLength() - 20 && i < engine.getLineLength() + 20)) ? 1.0f : 0.0f; };
        for (size_t i = 0; i < n; ++i)
        {
            ASSERT_NEAR (s.left[i], i < d ? 0.0f : input (i - d), 1.0e-6f) << i;
            ASSERT_EQ (s.right[i], s.left[i]) << i;
        }
    }
}

//==============================================================================
struct NonFiniteCase
{
    const char* name;
    float value;
};

TEST (DelayEngineInput, NonFiniteSamplesCountAsSilence)
{
    const NonFiniteCase cases[] = { { "NaN", fnan }, { "+inf", finf }, { "-inf", -finf } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // 100 samples at 1000 Hz; mix 0.5 and feedback 0.5.
        auto engine = prepared (1000.0, plain (100, 0.5, 0.5));
        Stereo s (350);
        s.left[0] = 1.0f;
        s.left[100] = c.value; // arrives together with the first repeat
        s.left[30] = c.value;  // arrives on its own
        s.right[0] = 1.0f;
        processAll (engine, s);

        // Output is (1 − mix) · dry + mix · wet, so sample 0 is 0.5 × 1; the line takes input plus
        // feedback × wet, halving each pass, so 0.5 written at 100 comes out as 0.25 at 200 and
        // 0.125 at 300.
        EXPECT_EQ (s.left[0], 0.5f);
        EXPECT_EQ (s.left[30], 0.0f);
        EXPECT_EQ (s.left[100], 0.5f);   // dry 0, wet repeat 1 × mix
        EXPECT_EQ (s.left[130], 0.0f);   // nothing was written for the lone bad sample
        EXPECT_EQ (s.left[200], 0.25f);  // only the fed-back repeat 0.5 went into the line
        EXPECT_EQ (s.left[300], 0.125f);
        for (size_t i = 0; i < s.left.size(); ++i)
            ASSERT_TRUE (std::isfinite (s.left[i])) << i;

        // The other channel never sees it.
        EXPECT_EQ (s.right[100], 0.5f);
        // Matching values on the right show the bad left samples did not leak across.
        EXPECT_EQ (s.right[200], 0.25f);
    }
}

struct LimitCase
{
    float input;
    float firstRepeat;
};

TEST (DelayEngineInput, LineValuesAreLimitedAndTinyValuesFlushed)
{
    // Line values are clamped to ±1e12 and magnitudes below 1e-20 become exactly 0; 1e12 and 2e-20
    // pass unchanged, so the limits lie between those cases.
    const LimitCase cases[] = {
        { 1.0e30f, 1.0e12f },   { -1.0e30f, -1.0e12f }, { 3.0e38f, 1.0e12f }, { 1.0e12f, 1.0e12f },
        { 5.0e11f, 5.0e11f },   { 5.0e-21f, 0.0f },     { -5.0e-21f, 0.0f },   { 1.0e-30f, 0.0f },
        { 2.0e-20f, 2.0e-20f }, { -3.0e-20f, -3.0e-20f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        auto engine = prepared (1000.0, plain (10, 0, 1));
        Stereo s (20);
        s.left[0] = c.input;
        // The right channel is offset by 3 samples so its repeat lands at a different time from
        // the left's.
        s.right[3] = c.input;
        processAll (engine, s);
        EXPECT_EQ (s.left[10], c.firstRepeat);
        EXPECT_EQ (s.right[13], c.firstRepeat);
    }
}

TEST (DelayEngineInput, DecayingRepeatsEndInExactZeros)
{
    // Halving every 10 samples, the repeats fall below 1e-20 after 67 passes and are then cut
    // instead of lingering as denormals.
    auto engine = prepared (1000.0, plain (10, 0.5, 1));
    Stereo s (1000);
    s.left[0] = 1.0f;
    processAll (engine, s);

    for (size_t pass = 1; pass < 100; ++pass)
    {
        const auto value = s.left[pass * 10];
        // Pass k reads 2^(1−k): pass 67 is 2^-66 ≈ 1.4e-20 and is kept, pass 68 would be 2^-67 ≈
        // 6.8e-21, below 1e-20, so it and every later pass must be exactly 0.
        if (std::ldexp (1.0, 1 - static_cast<int> (pass)) >= 1.0e-20)
            EXPECT_EQ (value, std::ldexp (1.0f, 1 - static_cast<int> (pass))) << pass;
        else
            EXPECT_EQ (value, 0.0f) << pass;
    }
    // No output sample may be subnormal.
    for (auto v : s.left)
        ASSERT_NE (std::fpclassify (v), FP_SUBNORMAL);
}

TEST (DelayEngineInput, FullFeedbackOnHugeInputStaysBounded)
{
    // Highest feedback, shortest delay and lowest tone with input scaled by 1e20 for a whole
    // second; with mix 1 the output is all wet and must stay finite and within the 1e12 line
    // limit.
    auto engine = prepared (48000.0, { 1, 0.95, 1, 200, 0 });
    auto s = testSignal (48000, 48000.0, 9);
    for (auto& v : s.left)
        v *= 1.0e20f;
    processAll (engine, s);
    for (size_t i = 0; i < s.left.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (s.left[i])) << i;
        ASSERT_LE (std::abs (s.left[i]), 1.0e12f) << i;
    }
}

//==============================================================================
TEST (DelayEngineGlide, TargetsAreApproachedWithATwentyMillisecondTimeConstant)
{
    const Params from { 100, 0.1, 0.0, 400, 0.0 };
    const Params to { 1900, 0.9, 1.0, 15000, 0.8 };

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto engine = prepared (rate, from);
        engine.target = to;

        // Constant input with the line still empty: the output is the dry share 1 - mix.
        const auto n = static_cast<size_t> (0.02 * rate);
        Stereo s (2 * n);
        std::fill (s.left.begin(), s.left.end(), 1.0f);
        engine.process (s.left.data(), s.right.data(), n);

        // Per-sample factor c = exp(−1 / (0.02 · rate)). The first output already equals c, so the
        // glide step is taken before the sample is computed: mix becomes 1 − c, leaving a dry
        // share of c; after n = 0.02 · rate samples that share is c^n = e^-1, after 2n e^-2. Time
        // starts at 100 ms and only grows, so the line stays silent throughout.
        const auto c = std::exp (-1.0 / (0.02 * rate));
        EXPECT_NEAR (s.left[0], c, 1.0e-6);
        EXPECT_NEAR (s.left[n - 1], std::exp (-1.0), 1.0e-6);

        auto expectGlided = [&] (size_t samples)
        {
            const auto remaining = std::pow (c, static_cast<double> (samples));
            // Closed form of repeated one-pole steps: after s samples each field has moved from a
            // to b with c^s of the gap left.
            auto closed = [&] (double a, double b) { return b + (a - b) * remaining; };
            EXPECT_NEAR (engine.current.timeMs, closed (from.timeMs, to.timeMs), 1.0e-8);
            EXPECT_NEAR (engine.current.feedback, closed (from.feedback, to.feedback), 1.0e-12);
            EXPECT_NEAR (engine.current.mix, closed (from.mix, to.mix), 1.0e-12);
            EXPECT_NEAR (engine.current.toneHz, closed (from.toneHz, to.toneHz), 1.0e-7);
            EXPECT_NEAR (engine.current.drive, closed (from.drive, to.drive), 1.0e-12);
        };
        expectGlided (n);

        engine.process (s.left.data() + n, s.right.data() + n, n);
        EXPECT_NEAR (s.left[2 * n - 1], std::exp (-2.0), 1.0e-6);
        expectGlided (2 * n);
        // Gliding moves current only; target stays as set.
        EXPECT_EQ (engine.target, to);
    }
}

TEST (DelayEngineGlide, ResetAppliesTheTargetAtOnceWithEmptyLines)
{
    const Params from { 30, 0.9, 0.2, 900, 0.9 };
    const Params to { 12, 0.3, 0.7, 5000, 0.2 };

    auto engine = prepared (48000.0, from);
    auto busy = testSignal (6000, 48000.0, 11);
    processAll (engine, busy);

    engine.target = to;
    // After busy rendering, reset must set current to target at once and empty the lines, so the
    // output matches a freshly prepared engine bit for bit.
    engine.reset();
    EXPECT_EQ (engine.current, to);

    auto fresh = prepared (48000.0, to);
    auto a = testSignal (4000, 48000.0, 12);
    auto b = a;
    processAll (engine, a);
    processAll (fresh, b);
    EXPECT_TRUE (sameBits (a.left, b.left));
    EXPECT_TRUE (sameBits (a.right, b.right));
}

//==============================================================================
// One block versus random sub-blocks must render the same bits, also while every value glides
// after a change of target.
TEST (DelayEngineBlocks, RenderDoesNotDependOnTheBlockSize)
{
    const Params first { 75, 0.7, 0.6, 2500, 0.6 };
    const Params second { 31.7, 0.85, 0.4, 700, 0.95 };

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        // 0.3 s of signal with the target changed after a third; the reference renders it in two
        // calls split at the change.
        const auto total = static_cast<size_t> (0.3 * rate);
        const auto change = total / 3;
        const auto input = testSignal (total, rate, 21);

        auto whole = input;
        auto engine = prepared (rate, first);
        engine.process (whole.left.data(), whole.right.data(), change);
        engine.target = second;
        engine.process (whole.left.data() + change, whole.right.data() + change, total - change);

        for (unsigned seed : { 1u, 2u, 3u })
        {
            auto split = input;
            auto other = prepared (rate, first);
            auto render = [&] (size_t offset, size_t n) { other.process (split.left.data() + offset, split.right.data() + offset, n); };
            // Each half is cut into sub-blocks from randomBlocks with its own seed, and the target
            // changes at the same sample as in the reference, so only the block boundaries differ.
            zevrin::test::renderInBlocks (zevrin::test::randomBlocks (change, 700, seed), render);
            other.target = second;
            zevrin::test::renderInBlocks (zevrin::test::randomBlocks (total - change, 700, seed + 10),
                                          [&] (size_t offset, size_t n) { render (change + offset, n); });

            EXPECT_TRUE (sameBits (split.left, whole.left)) << "seed " << seed;
            EXPECT_TRUE (sameBits (split.right, whole.right)) << "seed " << seed;
        }
    }
}

//==============================================================================
TEST (DelayEngineGolden, ColouredDelay)
{
    constexpr double rate = 48000.0;
    // 0.25 s at 48 kHz is 12000 samples; input is silenced from sample 2400 (50 ms), the target
    // changes at 6000, and the interleaved result is compared with the stored "delay-colour"
    // render.
    const auto total = static_cast<size_t> (0.25 * rate);
    auto s = testSignal (total, rate, 77);
    // A short burst, then silence so the coloured repeats are heard on their own.
    for (size_t i = 2400; i < total; ++i)
        s.left[i] = s.right[i] = 0.0f;

    auto engine = prepared (rate, { 45, 0.7, 0.5, 2200, 0.7 });
    const auto change = total / 2;
    engine.process (s.left.data(), s.right.data(), change);
    engine.target = { 52, 0.6, 0.6, 1200, 0.9 };
    engine.process (s.left.data() + change, s.right.data() + change, total - change);

    zevrin::test::expectMatchesGolden ("delay-colour", zevrin::test::interleave (s.left, s.right));
}

} // namespace
