#include "engines/StudioEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zevrin
{

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double sampleFramesPerSecond = 16000.0;
constexpr double sampleRecordedHz = 261.6255653;
constexpr int arpeggioTriad[3] = { 0, 2, 4 };

// The detune of the six saws of the supersaw source, in cents, as frequency ratios. Made once per
// process (thread-safe local static); prepare touches it so the audio thread never pays for it.
const std::array<double, 6>& detuneRatios() noexcept
{
    static const std::array<double, 6> ratios = [] {
        constexpr double cents[6] = { -16.0, -9.0, -4.0, 4.0, 9.0, 16.0 };
        std::array<double, 6> r {};
        for (size_t j = 0; j < r.size(); ++j)
            r[j] = std::pow (2.0, cents[j] / 1200.0);
        return r;
    }();
    return ratios;
}

inline int floorDiv (int a, int b) noexcept
{
    const int q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

inline int positiveMod (int a, int b) noexcept
{
    return ((a % b) + b) % b;
}

inline int clampInt (int v, int lo, int hi) noexcept
{
    return std::min (std::max (v, lo), hi);
}

// Moves a note by whole octaves into the MIDI range.
inline int foldIntoMidiRange (int note) noexcept
{
    while (note < 0)
        note += 12;
    while (note > 127)
        note -= 12;
    return note;
}

inline int drumNote (int source) noexcept
{
    switch (source)
    {
        case StudioEngine::snare: return 38;
        case StudioEngine::hiHat: return 42;
        default: return 36; // the kick, and any source that is no drum
    }
}

// Band-limited step correction of a saw at phase t (cycles) with increment dt.
inline double stepCorrection (double t, double dt) noexcept
{
    if (t < dt)
    {
        const auto x = t / dt;
        return 2.0 * x - x * x - 1.0;
    }
    if (t > 1.0 - dt)
    {
        const auto x = (t - 1.0) / dt;
        return x * x + 2.0 * x + 1.0;
    }
    return 0.0;
}

// The pitch shift's frequency ratio and the tone low-pass coefficient (150 Hz to 15 kHz, kept below
// the Nyquist region at low rates).
inline double pitchRatioOf (double shift) noexcept
{
    return std::pow (2.0, shift / 12.0);
}

inline double toneCoefficientOf (double tone, double sr) noexcept
{
    const double cutoff = std::min (tone < 0.0 ? 150.0 : 150.0 * std::pow (100.0, std::min (tone, 1.0)), 0.45 * sr);
    return std::exp (-twoPi * cutoff / sr);
}

inline double fractionalPart (double x) noexcept
{
    // Phases step from [0, 1) by less than one cycle, so the floor is 0 or 1 almost always; those
    // two cases give the same bits as the general form without its rounding sequence.
    if (x > 0.0 && x < 2.0) // zeros take the general form, which turns -0 into +0
        return x < 1.0 ? x : x - 1.0;
    return x - std::floor (x);
}

// The supersaw's six saws in SSE2 pairs, for the usual sample where no saw is near its step: then
// every correction is zero and every phase wraps by at most one cycle. Produces exactly the values
// of the per-saw loop (terms summed in the same order) and returns true; returns false, changing
// nothing, when any saw needs the full treatment.
inline bool superSawPlain (std::array<double, 6>& phases, const std::array<double, 6>& ratios, double dt, double& sum) noexcept
{
    // With dt positive and normal every step is positive, so a phase in [dtj, 1 - dtj] steps to
    // (0, 1]: the wrap subtracts 0 or 1.
#if defined(__SSE2__)
    if (! (dt >= std::numeric_limits<double>::min()))
        return false;

    const __m128d step = _mm_set1_pd (dt), one = _mm_set1_pd (1.0);
    __m128d terms[3], next[3];
    __m128d unusual = _mm_setzero_pd();
#pragma GCC unroll 3
    for (size_t h = 0; h < 3; ++h)
    {
        const __m128d phi = _mm_loadu_pd (phases.data() + 2 * h);
        const __m128d dtj = _mm_mul_pd (_mm_loadu_pd (ratios.data() + 2 * h), step);
        unusual = _mm_or_pd (unusual, _mm_or_pd (_mm_cmplt_pd (phi, dtj), _mm_cmpgt_pd (phi, _mm_sub_pd (one, dtj))));
        terms[h] = _mm_sub_pd (_mm_add_pd (phi, phi), one); // 2 phi - 1, minus a zero correction: the same bits
        const __m128d x = _mm_add_pd (phi, dtj);
        next[h] = _mm_sub_pd (x, _mm_and_pd (_mm_cmpge_pd (x, one), one));
    }
    if (_mm_movemask_pd (unusual) != 0)
        return false;

    double total = 0.0;
#pragma GCC unroll 3
    for (size_t h = 0; h < 3; ++h)
    {
        total += _mm_cvtsd_f64 (terms[h]);
        total += _mm_cvtsd_f64 (_mm_unpackhi_pd (terms[h], terms[h]));
        _mm_storeu_pd (phases.data() + 2 * h, next[h]);
    }
    sum = total;
    return true;
#else
    return false;
#endif
}

// The sum of the supersaw's six saws, stepping their phases.
__attribute__ ((always_inline)) inline double superSaw (std::array<double, 6>& phases, double dt) noexcept
{
    const auto& ratios = detuneRatios();
    double sum = 0.0;
    if (! superSawPlain (phases, ratios, dt, sum))
    {
        for (size_t j = 0; j < ratios.size(); ++j)
        {
            const double dtj = ratios[j] * dt;
            const double phi = phases[j];
            sum += (2.0 * phi - 1.0) - stepCorrection (phi, dtj);
            phases[j] = fractionalPart (phi + dtj);
        }
    }
    return sum;
}

// Envelope: linear rise, then a squared linear fall (after the hold for chords).
inline double envelopeAt (double t, double attack, double release, double hold, int role) noexcept
{
    if (t < attack)
        return t / attack;
    if (role == StudioEngine::drone)
        return 1.0;
    if (role == StudioEngine::chords)
    {
        const auto r = std::max (1.0 - std::max (t - hold, 0.0) / release, 0.0);
        return r * r;
    }
    const auto r = std::max (1.0 - (t - attack) / release, 0.0);
    return r * r;
}

// Voices side by side in the lanes of one register: two in SSE2, four where the processor has
// 256-bit registers (chosen at run time; the build's baseline has only SSE2). Every operation on
// them is the scalar one lane by lane (IEEE arithmetic gives the same bits at either width).
using DoublePairLanes = double __attribute__ ((vector_size (16)));
using DoubleQuadLanes = double __attribute__ ((vector_size (32)));

const bool wideLanes = [] {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
#else
    return false;
#endif
}();

const bool manyRegisters = [] {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("avx512f") != 0
        && __builtin_cpu_supports ("avx512vl") != 0;
#else
    return false;
#endif
}();

int widestVoicePath() noexcept
{
    return manyRegisters ? StudioEngine::quadsInRegisters : wideLanes ? StudioEngine::quads : StudioEngine::pairs;
}

int voicePath = widestVoicePath();

// Square roots of count (even) values in place, two at a time; for values that are not negative
// the same bits as std::sqrt.
inline void squareRoots (double* values, size_t count) noexcept
{
#if defined(__SSE2__)
    for (size_t i = 0; i + 1 < count; i += 2)
        _mm_storeu_pd (values + i, _mm_sqrt_pd (_mm_loadu_pd (values + i)));
#else
    for (size_t i = 0; i < count; ++i)
        values[i] = std::sqrt (values[i]);
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same four at a time, for the four-lane voice groups.
__attribute__ ((target ("avx2"), noinline)) void squareRootsByFour (double* values, size_t count) noexcept
{
    using Quad = double __attribute__ ((vector_size (32)));
    size_t i = 0;
    for (; i + 3 < count; i += 4)
    {
        Quad x;
        __builtin_memcpy (&x, values + i, sizeof x);
        x = __builtin_ia32_sqrtpd256 (x);
        __builtin_memcpy (values + i, &x, sizeof x);
    }
    squareRoots (values + i, count - i);
}
#endif

// The records come from validated documents; these clamps only keep a stray value from dividing
// by zero or indexing past an array, and change nothing for values in range.
inline int scaleIndex (int scale) noexcept { return clampInt (scale, 0, 3); }
inline uint32_t rateOf (const StudioLayer& layer) noexcept { return static_cast<uint32_t> (clampInt (layer.rate, 0, 4)); }
inline uint32_t lengthOf (const StudioLayer& layer) noexcept { return static_cast<uint32_t> (clampInt (layer.length, 1, StudioLayer::maxSteps)); }

// root + base + interval of degree d + its octave (floor division, so negative degrees fall into
// lower octaves) + the layer's octave shift.
inline int noteOfDegree (int d, int base, int root, int scale, int octave) noexcept
{
    const int perOctave = degreesPerOctave (scale);
    return root + base + scaleIntervals[scale][positiveMod (d, perOctave)] + (floorDiv (d, perOctave) + octave) * 12;
}
} // namespace

int StudioEngine::useVoicePath (int path) noexcept
{
    voicePath = std::min (std::max (path, (int) alone), widestVoicePath());
    return voicePath;
}

void StudioEngine::prepare (double newSampleRate)
{
    if (! (newSampleRate >= 1000.0 && newSampleRate <= 384000.0))
        throw std::invalid_argument ("StudioEngine: sample rate out of range");

    busA.prepare (newSampleRate);
    busB.prepare (newSampleRate);
    prepareWithoutLines (newSampleRate); // the rest; it leaves the memory just sized as it is
}

void StudioEngine::prepareWithoutLines (double newSampleRate)
{
    if (! (newSampleRate >= 1000.0 && newSampleRate <= 384000.0))
        throw std::invalid_argument ("StudioEngine: sample rate out of range");

    detuneRatios();
    busA.prepareWithoutLines (newSampleRate);
    busB.prepareWithoutLines (newSampleRate);
    sampleRate = newSampleRate;
    memos = {}; // the tone coefficients depend on the rate
    reset();
}

void StudioEngine::configure (const StudioConfig& newConfig) noexcept
{
    int previousRoles[numLayers];
    for (int k = 0; k < numLayers; ++k)
        previousRoles[k] = config.layers[(size_t) k].role;

    config = newConfig;

    bool roleChanged = false;
    for (int k = 0; k < numLayers; ++k)
        roleChanged = roleChanged || config.layers[(size_t) k].role != previousRoles[k];

    if (roleChanged)
        reset();

    busA.configure (config.busA);
    busB.configure (config.busB);
}

void StudioEngine::reset() noexcept
{
    for (auto& voice : voices)
        voice.length = 0.0;

    clock.reset();
    sampleCounter = 0;
    busA.reset();
    busB.reset();
}

void StudioEngine::timeline (double ppq, bool resetFirst) noexcept
{
    if (resetFirst)
    {
        reset();
        droneRetrigger = true;
    }

    clock.timeline (ppq, sampleRate, config.generator.tempo);
}

double StudioEngine::layerStepSeconds (const StudioLayer& layer) const noexcept
{
    return (60.0 * static_cast<double> (1u << rateOf (layer))) / config.generator.tempo * 0.25;
}

void StudioEngine::schedule() noexcept
{
    const uint32_t s = clock.step;
    const auto& generator = config.generator;
    const auto seed = static_cast<uint32_t> (generator.seed);
    const int scale = scaleIndex (generator.scale);
    const int perOctave = degreesPerOctave (scale);

    const auto chordSpan = static_cast<uint32_t> (std::max (config.chordBars, 1)) * 16u;
    const auto chordCount = static_cast<uint32_t> (clampInt (config.chordCount, 1, StudioConfig::maxChords));
    const int chordDegree = config.chords[(s / chordSpan) % chordCount];

    for (int k = 0; k < numLayers; ++k)
    {
        const auto& layer = config.layers[(size_t) k];
        const auto lane = static_cast<uint32_t> (k);

        if (layer.role == drone)
        {
            // A drone starts once and then holds; its mute acts on its sound and MIDI, not here.
            if (s == 0 || droneRetrigger)
                trigger (k, generator.root + layer.octave * 12 + 36, 0.8, -1);
            continue;
        }

        const auto rate = rateOf (layer);
        if (layer.mute != 0 || (s & ((1u << rate) - 1u)) != 0)
            continue;

        const uint32_t t = s >> rate;
        const auto length = lengthOf (layer);
        const uint32_t cycle = t / length;
        const uint32_t index = t % length;

        const uint32_t varied = musicalRandom::draw (seed, lane, cycle, musicalRandom::purpose::studioVariation) < layer.evolution
                                  ? cycle : 0u;

        const auto& step = layer.steps[index];
        if (! step.on
            || musicalRandom::draw (seed, lane, varied * 37u + index, musicalRandom::purpose::studioStepPlays)
                   > step.probability * layer.probability)
            continue;

        int d = 0;
        if (layer.role == arpeggiator)
        {
            const auto octaves = static_cast<uint32_t> (clampInt (layer.arpOctaves, 1, 3));
            const uint32_t n = 3u * octaves;
            uint32_t a = 0;
            if (layer.direction == 2)
            {
                const uint32_t period = 6u * octaves - 2u;
                const uint32_t m = t % period;
                a = m < n ? m : period - m;
            }
            else
            {
                a = t % n;
                if (layer.direction == 1)
                    a = n - 1u - a;
            }
            d = static_cast<int> (a / 3u) * perOctave + arpeggioTriad[a % 3u] + chordDegree;
        }
        else
        {
            d = step.degree + chordDegree;
        }

        if (varied != 0)
            d += static_cast<int> (std::floor (musicalRandom::draw (seed, lane, varied, musicalRandom::purpose::studioDegreeShift) * 5.0)) - 2;

        const int base = layer.role == bass ? 36 : 48;
        const int note = foldIntoMidiRange (noteOfDegree (d, base, generator.root, scale, layer.octave));

        int sourceOverride = -1;
        if (layer.role == beats && (layer.source == kick || layer.source == snare || layer.source == hiHat))
            sourceOverride = kick + positiveMod (step.degree, 3);

        trigger (k, note, step.velocity, sourceOverride);

        if (layer.role == chords)
            for (int j : { 2, 4 })
                trigger (k, foldIntoMidiRange (noteOfDegree (d + j, 48, generator.root, scale, layer.octave)), step.velocity, -1);
    }
}

void StudioEngine::trigger (int k, int note, double velocity, int sourceOverride) noexcept
{
    k = clampInt (k, 0, numLayers - 1);
    const auto& layer = config.layers[(size_t) k];

    const double stepSeconds = layerStepSeconds (layer);
    const double duration = layer.role == drone    ? infinity
                          : layer.role == chords ? stepSeconds + layer.release
                                                 : layer.attack + layer.release;

    const int source = sourceOverride >= 0 ? sourceOverride : layer.source;

    if (layer.mute == 0 && layer.gain > 0.0 && midiEmission.function != nullptr)
    {
        const int number = clampInt (layer.role == beats ? drumNote (source) : note + layer.pitch, 0, 127);
        const int channel = layer.role == beats ? 9 : clampInt (k, 0, 15);
        midiEmission.emit (sampleOffset, number, channel, velocity, duration);
    }

    // A free voice, else the one nearest its end (drones count as just started).
    size_t chosen = voices.size();
    for (size_t v = 0; v < voices.size(); ++v)
    {
        if (voices[v].length <= voices[v].age)
        {
            chosen = v;
            break;
        }
    }

    if (chosen == voices.size())
    {
        chosen = 0;
        double bestRatio = voices[0].age / voices[0].length;
        for (size_t v = 1; v < voices.size(); ++v)
        {
            const double ratio = voices[v].age / voices[v].length;
            if (ratio > bestRatio)
            {
                bestRatio = ratio;
                chosen = v;
            }
        }
    }

    auto& voice = voices[chosen];
    voice = Voice {};
    voice.length = layer.role == drone ? infinity : duration * sampleRate;
    voice.frequency = 440.0 * std::pow (2.0, (note - 69) / 12.0);
    voice.amplitude = velocity * 0.15;
    voice.layer = k;
    voice.sourceOverride = sourceOverride;
    voice.hold = layer.role == chords ? stepSeconds : 0.0;
}

int StudioEngine::midiNoteOfVoice (const Voice& voice) const noexcept
{
    const auto& layer = config.layers[(size_t) voice.layer];

    if (layer.role == drone)
        return clampInt (config.generator.root + layer.octave * 12 + 36 + layer.pitch, 0, 127);

    if (layer.role == beats)
        return drumNote (voice.sourceOverride >= 0 ? voice.sourceOverride : layer.source);

    const auto note = std::round (12.0 * std::log2 (voice.frequency / 440.0) + 69.0);
    return clampInt (static_cast<int> (note) + layer.pitch, 0, 127);
}

void StudioEngine::emitActiveMidi() noexcept
{
    if (midiEmission.function == nullptr)
        return;

    for (const auto& voice : voices)
    {
        if (! voice.sounding())
            continue;

        const auto& layer = config.layers[(size_t) voice.layer];
        if (layer.mute != 0 || ! (layer.gain > 0.0))
            continue;

        const int channel = layer.role == beats ? 9 : clampInt (voice.layer, 0, 15);
        midiEmission.emit (0, midiNoteOfVoice (voice), channel, voice.amplitude / 0.15,
                           (voice.length - voice.age) / sampleRate);
    }
}

double StudioEngine::sharedModulation (const StudioModulation& modulation) const noexcept
{
    if (modulation.source == 0)
        return std::sin (static_cast<double> (sampleCounter) * twoPi / sampleRate * modulation.rate) * modulation.depth;

    if (modulation.source == 2)
    {
        // A new random level every 1/rate seconds.
        const auto period = std::floor (static_cast<double> (sampleCounter) / sampleRate * modulation.rate);
        const auto level = musicalRandom::draw (static_cast<uint32_t> (config.generator.seed), static_cast<uint32_t> (modulation.layer),
                                                static_cast<uint32_t> (period), musicalRandom::purpose::studioRandomModulation);
        return (2.0 * level - 1.0) * modulation.depth;
    }

    return 0.0; // the envelope source depends on the voice
}

// Voice v over samples from to to (stopping when it ends), writing its parts of each sample;
// returns where it stopped. A layer's values that no envelope moves come from the sample's frame.
size_t StudioEngine::renderVoice (size_t v, size_t from, size_t to) noexcept
{
    auto& voice = voices[v];
    const auto& layer = config.layers[(size_t) voice.layer];
    const auto& generator = config.generator;
    const double sr = sampleRate;
    const auto& own = layerModulations[(size_t) voice.layer];
    auto& memo = memos[(size_t) voice.layer];
    const int source = voice.sourceOverride >= 0 ? voice.sourceOverride : layer.source;

    // What stays put over the stretch, and the voice's running state, in locals: the stores of the
    // parts could otherwise alias them and force a reload or a store every sample.
    const double attack = layer.attack, release = layer.release, hold = voice.hold, length = voice.length;
    const double amplitude = voice.amplitude, audible = layer.mute != 0 ? 0.0 : 1.0;
    const int role = layer.role;
    double* const outLeft = partLeft[v].data();
    double* const outRight = partRight[v].data();
    double age = voice.age, phase = voice.phase, filterState = voice.filterState;
    auto saws = voice.oscillatorPhases;
    double frequency = voice.frequency;
    const auto k = (size_t) voice.layer;

    size_t at = from;
    for (; at < to && age < length; ++at)
    {
        auto& frame = frames[at];
        const double t = age / sr;

        const double e = envelopeAt (t, attack, release, hold, role);

        const auto& values = frame.values[k];
        double g = values[0], p = values[1], b = values[2], q = values[3];

        // Only the values an envelope modulation moves are finished per voice, with all their terms in
        // configuration order.
        for (int o = 0; o < own.perVoiceCount; ++o)
        {
            const int i = own.perVoiceIndex[(size_t) o];
            const auto& modulation = config.modulations[(size_t) i];
            const double m = modulation.source == 1 ? e * modulation.depth : frame.shared[(size_t) i];

            switch (modulation.parameter)
            {
                case 0: g += m * 0.5; break;
                case 1: p += m; break;
                case 2: b += m * 0.5; break;
                default: q += m * 12.0; break;
            }
        }

        // Drones follow root and octave changes while they sound.
        if (role == drone)
            frequency = voice.frequency = memo.droneFrequency ((double) (generator.root + layer.octave * 12 - 33),
                                                   [] (double semitones) { return 440.0 * std::pow (2.0, semitones / 12.0); });

        const double pitchRatio = own.perVoice[3] ? frame.pitchMemo[k] (q, pitchRatioOf) : frame.pitchRatio[k];
        const double f = std::min (frequency * pitchRatio, 0.4 * sr);
        const double dt = f / sr;

        phase = fractionalPart (phase + dt);
        const double theta = twoPi * phase;
        const double n = frame.noise[k];

        double x = 0.0;
        switch (source)
        {
            case sine:
                x = std::sin (theta);
                break;
            case triangle:
                x = std::asin (std::sin (theta)) * 2.0 / 3.141592653589793;
                break;
            case saw:
                x = (2.0 * phase - 1.0) - stepCorrection (phase, dt);
                break;
            case fmBell:
            {
                const double index = b < 0.0 ? 0.0 : 2.0 * std::min (b, 1.0);
                x = std::sin (theta + std::exp (-3.0 * t) * index * std::sin (2.0 * theta));
                break;
            }
            case samplePlayer:
            {
                const auto* frames = layer.sample.get();
                const double count = frames != nullptr ? static_cast<double> (frames->size()) : 0.0;

                // Drones loop the sample; other roles play it once and fall silent after its end.
                if (role == drone && count >= 2.0)
                    voice.samplePosition = std::fmod (voice.samplePosition, count - 1.0);

                const double r = std::floor (voice.samplePosition);
                if (frames != nullptr && r >= 0.0 && r + 1.0 < count)
                {
                    const auto i = static_cast<size_t> (r);
                    const double a0 = (*frames)[i], a1 = (*frames)[i + 1];
                    x = a0 + (voice.samplePosition - r) * (a1 - a0);
                }

                voice.samplePosition += (sampleFramesPerSecond / sr) * f / sampleRecordedHz;
                break;
            }
            case noise:
                x = n;
                break;
            case airTexture:
                x = 0.45 * n + 0.35 * std::sin (theta);
                break;
            case kick:
                x = std::sin (twoPi * (48.0 * t + 3.15 * (1.0 - std::exp (-t / 0.035)))) * std::exp (-12.0 * t);
                break;
            case snare:
                x = (0.8 * n + 0.2 * std::sin (theta)) * std::exp (-18.0 * t);
                break;
            case hiHat:
                x = n * std::exp (-55.0 * t);
                break;
            case ostrelSuper:
            {
                x = superSaw (saws, dt) * 4.0 / 9.0;
                break;
            }
            default:
                x = n;
                break;
        }

        const double a = own.perVoice[2] ? frame.toneMemo[k] (b, [sr] (double tone) { return toneCoefficientOf (tone, sr); })
                                         : frame.toneCoefficient[k];
        filterState = a * filterState + (1.0 - a) * x;
        const double y = filterState;

        const double level = std::min (std::max (g, 0.0), 1.0) * e * y * amplitude * audible;
        double panLeft = frame.panLeft[k], panRight = frame.panRight[k];
        if (own.perVoice[1])
        {
            const double pan = std::min (std::max (p, -1.0), 1.0);
            panLeft = std::sqrt ((1.0 - pan) * 0.5);
            panRight = std::sqrt ((1.0 + pan) * 0.5);
        }
        outLeft[at] = panLeft * level;
        outRight[at] = panRight * level;

        age += 1.0;
    }

    voice.age = age;
    voice.phase = phase;
    voice.filterState = filterState;
    voice.oscillatorPhases = saws;
    return at;
}

// Voices of one layer on the supersaw (the bulk of a busy chord layer) side by side in the lanes
// of one register, two or four: lane by lane the operations of renderVoice, so every grouping and
// width gives the same bits. The first `used` lanes are voices; the others repeat one of them and
// their results are dropped. Stops where any voice ends and returns that position; the caller
// finishes the others alone.
//
// Two passes over the stretch: first the envelope and what the layer's values make per sample
// (the memos and square roots are calls, which would otherwise force the registers of the second
// pass out to memory every sample), then the oscillators, the filter and the parts.
template <typename Lanes>
__attribute__ ((always_inline)) inline size_t StudioEngine::renderVoiceLanes (const uint8_t* members, int used, size_t from, size_t to) noexcept
{
    using V = Lanes;
    using M = decltype (V {} < V {});
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));

    const auto k = (size_t) voices[members[0]].layer;
    const auto& layer = config.layers[k];
    const auto& own = layerModulations[k];
    const double sr = sampleRate;
    const double attack = layer.attack, release = layer.release;
    const int role = layer.role;
    const auto& ratios = detuneRatios();

    V hold, amplitude, frequency, age, phase, filterState, saws[6], one, zero, rate, audible;
    size_t end = to;
    for (int i = 0; i < lanes; ++i)
    {
        const auto& voice = voices[members[i]];
        hold[i] = voice.hold;
        amplitude[i] = voice.amplitude;
        frequency[i] = voice.frequency;
        age[i] = voice.age;
        phase[i] = voice.phase;
        filterState[i] = voice.filterState;
        for (size_t j = 0; j < 6; ++j)
            saws[j][i] = voice.oscillatorPhases[j];
        one[i] = 1.0;
        zero[i] = 0.0;
        rate[i] = sr;
        audible[i] = layer.mute != 0 ? 0.0 : 1.0;

        // Where this voice ends: the ages step by exactly one, and most voices sound on past the
        // stretch.
        if (i < used && ! (from < end && voice.age + (double) (end - from - 1) < voice.length))
        {
            size_t at = from;
            for (double a = voice.age; at < end && a < voice.length; a += 1.0)
                ++at;
            end = at;
        }
    }

    // Whether any lane of a mask is set: the halves folded onto the low pair first.
    auto any = [] (M m) __attribute__ ((always_inline)) {
        if constexpr (lanes == 4)
            m |= __builtin_shufflevector (m, m, 2, 3, 0, 1);
        return (m[0] | m[1]) != 0;
    };
    // x in every lane: x - (+0) is x for every x, signed zeros included.
#define splat(x) ((x) - zero)
#define load(p) ({ V loaded; __builtin_memcpy (&loaded, (p), sizeof loaded); loaded; })
    auto tone = [sr] (double b) { return toneCoefficientOf (b, sr); };

    // Per sample of the stretch and lane: the envelope, the clamped gain and, where an envelope
    // moves them, the pitch ratio, the tone coefficient and the pan gains (else the frame has them).
    double* const envelopes = laneScratch[0].data();
    double* const gains = laneScratch[1].data();
    double* const pitchRatios = laneScratch[2].data();
    double* const coefficients = laneScratch[3].data();
    double* const pansLeft = laneScratch[4].data();
    double* const pansRight = laneScratch[5].data();

    for (size_t at = from; at < end; ++at)
    {
        auto& frame = frames[at];
        const size_t row = at * (size_t) lanes;
        const V t = age / rate;

        V e;
        if (any (t < splat (attack)))
        {
            for (int i = 0; i < lanes; ++i)
                e[i] = envelopeAt (t[i], attack, release, hold[i], role);
        }
        else
        {
            // std::max (a, b) is a < b ? b : a.
            const V held = role == chords ? t - hold : t - splat (attack);
            const V past = role == chords ? (held < zero ? zero : held) : held;
            const V fall = one - past / splat (release);
            const V r = fall < zero ? zero : fall;
            e = r * r;
        }
        __builtin_memcpy (envelopes + row, &e, sizeof e);

        const auto& values = frame.values[k];
        V g = splat (values[0]), p = splat (values[1]), b = splat (values[2]), q = splat (values[3]);
        for (int o = 0; o < own.perVoiceCount; ++o)
        {
            const int i = own.perVoiceIndex[(size_t) o];
            const auto& modulation = config.modulations[(size_t) i];
            const V m = modulation.source == 1 ? e * modulation.depth : splat (frame.shared[(size_t) i]);

            switch (modulation.parameter)
            {
                case 0: g += m * 0.5; break;
                case 1: p += m; break;
                case 2: b += m * 0.5; break;
                default: q += m * 12.0; break;
            }
        }

        // std::min (a, b) is b < a ? b : a.
        const V above = g < zero ? zero : g;
        const V gain = one < above ? one : above;
        __builtin_memcpy (gains + row, &gain, sizeof gain);

        if (own.perVoice[3])
        {
            auto& memo = frame.pitchMemo[k];
            for (int i = 0; i < lanes; ++i)
                pitchRatios[row + (size_t) i] = memo (q[i], pitchRatioOf);
        }

        if (own.perVoice[2])
        {
            auto& memo = frame.toneMemo[k];
            for (int i = 0; i < lanes; ++i)
                coefficients[row + (size_t) i] = memo (b[i], tone);
        }

        if (own.perVoice[1])
        {
            const V atLeast = p < splat (-1.0) ? splat (-1.0) : p;
            const V pan = one < atLeast ? one : atLeast;
            // Square roots after the loop, two at a time.
            const V leftSquare = (one - pan) * 0.5, rightSquare = (one + pan) * 0.5;
            __builtin_memcpy (pansLeft + row, &leftSquare, sizeof leftSquare);
            __builtin_memcpy (pansRight + row, &rightSquare, sizeof rightSquare);
        }

        age += one;
    }

    // The pan's squares lie in [0, 1], where the square root instruction gives std::sqrt's bits.
    if (own.perVoice[1])
    {
        for (double* squares : { pansLeft, pansRight })
        {
#if defined(__x86_64__) && defined(__GNUC__)
            if constexpr (lanes == 4)
            {
                squareRootsByFour (squares + from * (size_t) lanes, (end - from) * (size_t) lanes);
                continue;
            }
#endif
            squareRoots (squares + from * (size_t) lanes, (end - from) * (size_t) lanes);
        }
    }

    double* outLeft[lanes];
    double* outRight[lanes];
    for (int i = 0; i < lanes; ++i)
    {
        outLeft[i] = i < used ? partLeft[members[i]].data() : discardedParts.data();
        outRight[i] = i < used ? partRight[members[i]].data() : discardedParts.data();
    }
    const V limit = splat (0.4 * sr);
    V dtRatios[6];
    for (size_t j = 0; j < 6; ++j)
        dtRatios[j] = splat (ratios[j]);

    // Where no modulation moves the pitch, or a random one holds it, the step stays put over many
    // samples: the same quotient then needs no new division.
    V f = zero - one, dt = zero;
    bool oddStep = true;
    for (size_t at = from; at < end; ++at)
    {
        const size_t row = at * (size_t) lanes;
        const auto& frame = frames[at];
        const V unlimited = frequency * (own.perVoice[3] ? load (pitchRatios + row) : splat (frame.pitchRatio[k]));
        const V limited = limit < unlimited ? limit : unlimited;
        if (any (limited != f))
        {
            f = limited;
            dt = f / rate;
            oddStep = any (~(dt >= splat (std::numeric_limits<double>::min())));
        }

        // The main phase and the six saws of every lane, each lane as superSaw does them: the step
        // correction (zero away from the step, and a - 0 is a) and the wrap by at most one cycle,
        // which holds for phases in [0, 1) and a step of at most 0.4 cycles. Most samples have no
        // saw near its step: one test for all of them, then the plain sums.
        const V stepped = phase + dt;
        const M phaseUnusual = ~((stepped > zero) & (stepped < splat (2.0)));
        M unusual = phaseUnusual;
#pragma GCC unroll 6
        for (size_t j = 0; j < 6; ++j)
        {
            const V dtj = dtRatios[j] * dt;
            unusual |= (saws[j] < dtj) | (saws[j] > one - dtj);
        }

        V sum = zero;
        if (! oddStep && ! any (unusual))
        {
            phase = stepped - (V) ((stepped >= one) & (M) one);
#pragma GCC unroll 6
            for (size_t j = 0; j < 6; ++j)
            {
                const V phi = saws[j];
                sum += (phi + phi) - one;
                const V next = phi + dtRatios[j] * dt;
                saws[j] = next - (V) ((next >= one) & (M) one);
            }
        }
        else
        {
            if (any (phaseUnusual))
            {
                for (int i = 0; i < lanes; ++i)
                    phase[i] = fractionalPart (stepped[i]);
            }
            else
            {
                phase = stepped - (V) ((stepped >= one) & (M) one);
            }

            // A step that is not a positive normal number sends every lane through superSaw.
            if (oddStep)
            {
                for (int i = 0; i < lanes; ++i)
                {
                    std::array<double, 6> single;
                    for (size_t j = 0; j < 6; ++j)
                        single[j] = saws[j][i];
                    sum[i] = superSaw (single, dt[i]);
                    for (size_t j = 0; j < 6; ++j)
                        saws[j][i] = single[j];
                }
            }
            else
            {
                for (size_t j = 0; j < 6; ++j)
                {
                    const V phi = saws[j];
                    const V dtj = dtRatios[j] * dt;
                    const M low = phi < dtj;
                    const M high = ~low & (phi > one - dtj);
                    V term = (phi + phi) - one;
                    if (any (low | high))
                    {
                        const V x = (low ? phi : phi - one) / dtj;
                        const V rising = ((x + x) - x * x) - one;
                        const V falling = (x * x + (x + x)) + one;
                        term -= low ? rising : (high ? falling : zero);
                    }
                    sum += term;
                    const V next = phi + dtj;
                    saws[j] = next - (V) ((next >= one) & (M) one);
                }
            }
        }
        const V x = sum * 4.0 / 9.0;

        const V a = own.perVoice[2] ? load (coefficients + row) : splat (frame.toneCoefficient[k]);
        filterState = a * filterState + (one - a) * x;

        const V level = load (gains + row) * load (envelopes + row) * filterState * amplitude * audible;
        const V leftPart = (own.perVoice[1] ? load (pansLeft + row) : splat (frame.panLeft[k])) * level;
        const V rightPart = (own.perVoice[1] ? load (pansRight + row) : splat (frame.panRight[k])) * level;
        for (int i = 0; i < lanes; ++i)
        {
            outLeft[i][at] = leftPart[i];
            outRight[i][at] = rightPart[i];
        }
    }
#undef splat
#undef load

    for (int i = 0; i < used; ++i)
    {
        auto& voice = voices[members[i]];
        voice.age = age[i];
        voice.phase = phase[i];
        voice.filterState = filterState[i];
        for (size_t j = 0; j < 6; ++j)
            voice.oscillatorPhases[j] = saws[j][i];
    }
    return end;
}

size_t StudioEngine::renderVoicePair (const uint8_t* members, size_t from, size_t to) noexcept
{
    return renderVoiceLanes<DoublePairLanes> (members, 2, from, to);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__ ((target ("avx2")))
#endif
size_t StudioEngine::renderVoiceQuad (const uint8_t* members, int used, size_t from, size_t to) noexcept
{
    return renderVoiceLanes<DoubleQuadLanes> (members, used, from, to);
}

// The same four lanes where the processor also has AVX-512's 32 vector registers: the six saws,
// the states and the constants then stay in registers.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__ ((target ("avx512f,avx512vl")))
#endif
size_t StudioEngine::renderVoiceQuadInRegisters (const uint8_t* members, int used, size_t from, size_t to) noexcept
{
    return renderVoiceLanes<DoubleQuadLanes> (members, used, from, to);
}

bool StudioEngine::groupable (const Voice& voice) const noexcept
{
    if (! (voice.sounding() && voice.sourceOverride < 0 && voice.layer >= 0 && voice.layer < numLayers))
        return false;
    const auto& layer = config.layers[(size_t) voice.layer];
    return layer.source == ostrelSuper && layer.role != drone;
}

// Every voice over samples from to to: the supersaw voices of each layer in groups of four (where
// the processor has 256-bit registers, the last group with two or three) or two, the rest alone,
// each into its own parts; then the parts summed into the mix in voice order.
void StudioEngine::renderVoices (size_t from, size_t to) noexcept
{
    std::array<std::array<uint8_t, numVoices>, numLayers> members;
    std::array<int, numLayers> count {};
    for (size_t v = 0; v < voices.size(); ++v)
    {
        partEnd[v] = from;
        const auto& voice = voices[v];
        if (groupable (voice))
        {
            const auto k = (size_t) voice.layer;
            members[k][(size_t) count[k]++] = static_cast<uint8_t> (v);
        }
        else if (voice.sounding())
        {
            partEnd[v] = renderVoice (v, from, to);
        }
    }

    for (size_t k = 0; k < members.size(); ++k)
    {
        const uint8_t* group = members[k].data();
        int left = count[k];
        auto finish = [&] (int size, size_t at) {
            for (int i = 0; i < size; ++i)
                partEnd[group[i]] = renderVoice (group[i], at, to);
            group += size;
            left -= size;
        };
        if (voicePath >= quads)
        {
            auto quad = [this, from, to] (const uint8_t* lanes, int used) {
                return voicePath == quadsInRegisters ? renderVoiceQuadInRegisters (lanes, used, from, to)
                                                     : renderVoiceQuad (lanes, used, from, to);
            };
            while (left >= 4)
                finish (4, quad (group, 4));
            if (left >= 2)
            {
                // Unused lanes repeat the last voice, so its memos answer them.
                const uint8_t padded[4] = { group[0], group[1], group[left > 2 ? 2 : 1], group[left - 1] };
                finish (left, quad (padded, left));
            }
        }
        while (voicePath >= pairs && left >= 2)
            finish (2, renderVoicePair (group, from, to));
        while (left >= 1)
            finish (1, from);
    }

    for (size_t v = 0; v < voices.size(); ++v)
    {
        const size_t end = partEnd[v];
        if (end <= from)
            continue;
        const int bus = config.layers[(size_t) voices[v].layer].bus;
        const size_t d = bus == 0 ? busALeft : bus == 1 ? busBLeft : dryLeft;
        double* const left = mix[d].data();
        double* const right = mix[d + 1].data();
        const double* const partL = partLeft[v].data();
        const double* const partR = partRight[v].data();
        size_t j = from;
#if defined(__SSE2__)
        for (; j + 1 < end; j += 2)
        {
            _mm_storeu_pd (left + j, _mm_add_pd (_mm_loadu_pd (left + j), _mm_loadu_pd (partL + j)));
            _mm_storeu_pd (right + j, _mm_add_pd (_mm_loadu_pd (right + j), _mm_loadu_pd (partR + j)));
        }
#endif
        for (; j < end; ++j)
        {
            left[j] += partL[j];
            right[j] += partR[j];
        }
    }
}

void StudioEngine::process (float* left, float* right, size_t n) noexcept
{
    const auto seed = static_cast<uint32_t> (config.generator.seed);
    const int modulationCount = clampInt (config.modulationCount, 0, StudioConfig::maxModulations);

    for (auto& own : layerModulations)
        own.count = 0;
    for (int m = 0; m < modulationCount; ++m)
    {
        const int layer = config.modulations[(size_t) m].layer;
        if (layer >= 0 && layer < numLayers)
        {
            auto& own = layerModulations[(size_t) layer];
            own.index[(size_t) own.count++] = m;
        }
    }

    // A value that an envelope modulation moves differs per voice; every other value of a layer is
    // the same for all its voices in a sample and is worked out once per sample (same terms, same
    // order, so the same bits).
    for (auto& own : layerModulations)
    {
        own.perVoice.fill (false);
        for (int o = 0; o < own.count; ++o)
        {
            const auto& modulation = config.modulations[(size_t) own.index[(size_t) o]];
            if (modulation.source == 1 && modulation.parameter >= 0 && modulation.parameter <= 3)
                own.perVoice[(size_t) modulation.parameter] = true;
        }
        own.perVoiceCount = 0;
        for (int o = 0; o < own.count; ++o)
        {
            const auto& modulation = config.modulations[(size_t) own.index[(size_t) o]];
            const bool known = modulation.source >= 0 && modulation.source <= 2 && modulation.parameter >= 0
                            && modulation.parameter <= 3;
            if (known && own.perVoice[(size_t) modulation.parameter])
                own.perVoiceIndex[(size_t) own.perVoiceCount++] = own.index[(size_t) o];
        }
    }

    for (size_t start = 0; start < n; start += chunkSize)
    {
        const auto length = std::min (n - start, chunkSize);

        // Voices run over the stretches between step starts: a step's notes are decided before the
        // voices of its first sample, so the stretch before it is rendered first.
        size_t stretch = 0;
        for (auto& sums : mix)
            std::fill (sums.begin(), sums.begin() + (std::ptrdiff_t) length, 0.0);

        for (size_t j = 0; j < length; ++j)
        {
            const auto i = start + j;
            sampleOffset = static_cast<int> (i);

            clock.advance (sampleRate, config.generator.tempo, [&] (uint32_t) {
                renderVoices (stretch, j);
                stretch = j;
                schedule();
                droneRetrigger = false;
            });

            auto& frame = frames[j];
            for (int k = 0; k < numLayers; ++k)
                frame.noise[(size_t) k] = 2.0 * musicalRandom::draw (seed, static_cast<uint32_t> (k), sampleCounter, musicalRandom::purpose::studioNoise) - 1.0;

            for (int m = 0; m < modulationCount; ++m)
                frame.shared[(size_t) m] = sharedModulation (config.modulations[(size_t) m]);

            for (int k = 0; k < numLayers; ++k)
            {
                const auto& layer = config.layers[(size_t) k];
                const auto& own = layerModulations[(size_t) k];
                double g = layer.gain, p = layer.pan, b = layer.tone, q = static_cast<double> (layer.pitch);
                for (int o = 0; o < own.count; ++o)
                {
                    const int index = own.index[(size_t) o];
                    const auto& modulation = config.modulations[(size_t) index];
                    if (! (modulation.source == 0 || modulation.source == 2) || modulation.parameter < 0
                        || modulation.parameter > 3 || own.perVoice[(size_t) modulation.parameter])
                        continue;

                    const double m = frame.shared[(size_t) index];
                    switch (modulation.parameter)
                    {
                        case 0: g += m * 0.5; break;
                        case 1: p += m; break;
                        case 2: b += m * 0.5; break;
                        default: q += m * 12.0; break;
                    }
                }
                frame.values[(size_t) k] = { g, p, b, q };

                // What the voices make of those values, worked out once for the sample.
                auto& memo = memos[(size_t) k];
                if (! own.perVoice[3])
                    frame.pitchRatio[(size_t) k] = memo.pitchRatio (q, pitchRatioOf);
                if (! own.perVoice[2])
                    frame.toneCoefficient[(size_t) k] = memo.toneCoefficient (b, [this] (double tone) { return toneCoefficientOf (tone, sampleRate); });
                if (! own.perVoice[1])
                {
                    const double pan = std::min (std::max (p, -1.0), 1.0);
                    if (! (memo.pan == pan))
                    {
                        memo.pan = pan;
                        memo.panLeft = std::sqrt ((1.0 - pan) * 0.5);
                        memo.panRight = std::sqrt ((1.0 + pan) * 0.5);
                    }
                    frame.panLeft[(size_t) k] = memo.panLeft;
                    frame.panRight[(size_t) k] = memo.panRight;
                }
            }

            // Voices of a chord start together and share their envelope, so a value moved by the
            // envelope often repeats across the voices of one sample.
            frame.pitchMemo.fill (Memo {});
            frame.toneMemo.fill (Memo {});
            ++sampleCounter;
        }
        renderVoices (stretch, length);

        for (size_t j = 0; j < length; ++j)
        {
            left[start + j] = static_cast<float> (mix[dryLeft][j]);
            right[start + j] = static_cast<float> (mix[dryLeft + 1][j]);
            busBuffers[0][j] = static_cast<float> (mix[busALeft][j]);
            busBuffers[1][j] = static_cast<float> (mix[busALeft + 1][j]);
            busBuffers[2][j] = static_cast<float> (mix[busBLeft][j]);
            busBuffers[3][j] = static_cast<float> (mix[busBLeft + 1][j]);
        }

        busA.process (busBuffers[0].data(), busBuffers[1].data(), length);
        for (size_t j = 0; j < length; ++j)
        {
            left[start + j] += busBuffers[0][j];
            right[start + j] += busBuffers[1][j];
        }

        busB.process (busBuffers[2].data(), busBuffers[3].data(), length);
        for (size_t j = 0; j < length; ++j)
        {
            left[start + j] += busBuffers[2][j];
            right[start + j] += busBuffers[3][j];
        }

        for (size_t j = 0; j < length; ++j)
        {
            left[start + j] = std::tanh (left[start + j]);
            right[start + j] = std::tanh (right[start + j]);
        }
    }
}

} // namespace zevrin
