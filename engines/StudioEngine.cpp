// The studio engine, in the order a block runs (process): the layers' modulations sorted once
// (sortModulations), then per chunk of up to 128 samples: the step clock, whose steps decide and
// start notes (schedule, trigger); each sample's frame of what every voice shares (fillFrame);
// the voices over the stretches between step starts (renderVoices: each layer's supersaw voices in
// registers of two or four through renderVoiceLanes and its stages gatherLanes, laneValues and
// laneOscillators; every other voice alone through renderVoice and sourceSample), their parts
// summed in voice order; the buses and the output stage (finishChunk). The formulas both voice
// paths use (supersaw, envelope fall, modulation fold, pan law) are written once, for one voice
// or a register of voices, so every path gives the same bits.

#include "engines/StudioEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

// The voice kernels pass 256-bit vectors by value between functions that are always inlined into
// ones built for those registers, so the calling convention GCC warns about is never used.
#pragma GCC diagnostic ignored "-Wpsabi"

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

// The toolkit's formulas, for one voice and for a register of voices alike.
using lanes::blep;
using lanes::fractional;
using lanes::panGains;
using lanes::panSquares;
using lanes::splat;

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

// One saw of the supersaw (or a register of saws, each lane stepping by its own step) in the
// general form: gives its term, (2 phi − 1) minus the step correction, and wraps its phase.
template <typename V>
ZEVRIN_ALWAYS_INLINE V sawTerm (V& phi, V step) noexcept
{
    const V term = ((phi + phi) - 1.0) - blep (phi, step);
    phi = fractional (phi + step);
    return term;
}

// The same for registers of saws on the usual sample, where no saw is near its step and no lane
// of odd is set (the lanes whose voice step is not a positive normal number): there every
// correction is zero and, with a positive normal step and phases in [0, 1), the wrap subtracts
// exactly 0 or 1, so these plain terms have the general form's bits. One test for all the saws;
// returns false, changing nothing, where any of them needs the general form.
template <typename V, size_t N>
ZEVRIN_ALWAYS_INLINE bool plainSawTerms (std::array<V, N>& saws, const std::array<V, N>& dtj,
                                         lanes::MaskOf<V> odd, std::array<V, N>& terms) noexcept
{
    auto unusual = odd;
#pragma GCC unroll 6
    for (size_t h = 0; h < N; ++h)
    {
        unusual = lanes::either (unusual, saws[h] < dtj[h]);
        unusual = lanes::either (unusual, saws[h] > 1.0 - dtj[h]);
    }
    if (lanes::any (unusual))
        return false;

#pragma GCC unroll 6
    for (size_t h = 0; h < N; ++h)
    {
        const V phi = saws[h];
        terms[h] = (phi + phi) - 1.0;
        const V next = phi + dtj[h];
        saws[h] = next - lanes::oneWhere<V> (next >= 1.0);
    }
    return true;
}

// Whether a voice step is not a positive normal number, lane by lane.
template <typename V>
ZEVRIN_ALWAYS_INLINE lanes::MaskOf<V> oddStep (V dt) noexcept
{
    return lanes::invert (dt >= std::numeric_limits<double>::min());
}

// One voice's supersaw for one sample: the sum of its six saws, in saw order, stepping their
// phases. The usual sample takes the saws as three registers of two; near a step (few saws are)
// they go one by one, straight on the phases, which the plain test left as they were.
inline double voiceSuperSaw (std::array<double, 6>& phases, double dt) noexcept
{
    using lanes::Pair;
    const auto& ratios = detuneRatios();
    std::array<Pair, 3> saws, dtj, terms;
#pragma GCC unroll 3
    for (size_t h = 0; h < 3; ++h)
    {
        saws[h] = lanes::load<Pair> (phases.data() + 2 * h);
        dtj[h] = lanes::load<Pair> (ratios.data() + 2 * h) * dt;
    }

    double sum = 0.0;
    if (! oddStep (dt) && plainSawTerms (saws, dtj, lanes::PairMask {}, terms))
    {
#pragma GCC unroll 3
        for (size_t h = 0; h < 3; ++h)
        {
            sum += terms[h][0];
            sum += terms[h][1];
            lanes::store (phases.data() + 2 * h, saws[h]);
        }
        return sum;
    }

    for (size_t j = 0; j < phases.size(); ++j)
        sum += sawTerm (phases[j], ratios[j] * dt);
    return sum;
}

// The same for a register of voices: each of the six saws is a register, one voice to a lane;
// ratios holds the detune ratios in every lane.
template <typename V>
ZEVRIN_ALWAYS_INLINE V laneSuperSaw (std::array<V, 6>& saws, const std::array<V, 6>& ratios, V dt) noexcept
{
    std::array<V, 6> dtj, terms;
#pragma GCC unroll 6
    for (size_t j = 0; j < 6; ++j)
        dtj[j] = ratios[j] * dt;
    if (! plainSawTerms (saws, dtj, oddStep (dt), terms))
    {
#pragma GCC unroll 6
        for (size_t j = 0; j < 6; ++j)
            terms[j] = sawTerm (saws[j], dtj[j]);
    }
    V sum = splat<V> (0.0);
#pragma GCC unroll 6
    for (size_t j = 0; j < 6; ++j)
        sum += terms[j];
    return sum;
}

// Envelope: linear rise, then a squared linear fall (after the hold for chords); drones hold.
// The fall, for times past the attack, lane by lane.
template <typename V>
ZEVRIN_ALWAYS_INLINE V envelopeFall (V t, double attack, double release, V hold, int role) noexcept
{
    const V past = role == StudioEngine::chords ? lanes::atLeast (t - hold, 0.0) : t - attack;
    const V r = lanes::atLeast (1.0 - past / release, 0.0);
    return r * r;
}

inline double envelopeAt (double t, double attack, double release, double hold, int role) noexcept
{
    if (t < attack)
        return t / attack;
    if (role == StudioEngine::drone)
        return 1.0;
    return envelopeFall (t, attack, release, hold, role);
}

// Adds a modulation's value m to the value it moves: half of it to gain and tone, all of it to
// pan, twelve semitones per unit to pitch.
template <typename V>
ZEVRIN_ALWAYS_INLINE void modulate (std::array<V, 4>& values, int parameter, V m) noexcept
{
    switch (parameter)
    {
        case StudioModulation::gain: values[0] += m * 0.5; break;
        case StudioModulation::pan: values[1] += m; break;
        case StudioModulation::tone: values[2] += m * 0.5; break;
        default: values[3] += m * 12.0; break;
    }
}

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
    voicePath = lanes::chooseVoicePath (path, alone);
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
            if (layer.direction == StudioLayer::upAndDown)
            {
                const uint32_t period = 6u * octaves - 2u;
                const uint32_t m = t % period;
                a = m < n ? m : period - m;
            }
            else
            {
                a = t % n;
                if (layer.direction == StudioLayer::down)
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
    if (modulation.source == StudioModulation::lfo)
        return std::sin (static_cast<double> (sampleCounter) * twoPi / sampleRate * modulation.rate) * modulation.depth;

    if (modulation.source == StudioModulation::random)
    {
        // A new random level every 1/rate seconds.
        const auto period = std::floor (static_cast<double> (sampleCounter) / sampleRate * modulation.rate);
        const auto level = musicalRandom::draw (static_cast<uint32_t> (config.generator.seed), static_cast<uint32_t> (modulation.layer),
                                                static_cast<uint32_t> (period), musicalRandom::purpose::studioRandomModulation);
        return (2.0 * level - 1.0) * modulation.depth;
    }

    return 0.0; // the envelope source depends on the voice
}

namespace
{
// One sample of a voice's source before the tone filter: t is the voice's age in seconds, phase its
// main phase after this sample's step dt (f in Hz), tone the layer's tone value, noise the layer's
// noise sample. Steps the sample read position and the supersaw's phases.
ZEVRIN_ALWAYS_INLINE double sourceSample (int source, StudioEngine::Voice& voice, const StudioLayer& layer, double sr,
                                          double t, double phase, double dt, double f, double tone, double noise,
                                          std::array<double, 6>& saws) noexcept
{
    const double theta = twoPi * phase;
    switch (source)
    {
        case StudioEngine::sine:
            return std::sin (theta);
        case StudioEngine::triangle:
            return std::asin (std::sin (theta)) * 2.0 / 3.141592653589793;
        case StudioEngine::saw:
            return (2.0 * phase - 1.0) - blep (phase, dt);
        case StudioEngine::fmBell:
        {
            const double index = tone < 0.0 ? 0.0 : 2.0 * std::min (tone, 1.0);
            return std::sin (theta + std::exp (-3.0 * t) * index * std::sin (2.0 * theta));
        }
        case StudioEngine::samplePlayer:
        {
            const auto* frames = layer.sample.get();
            const double count = frames != nullptr ? static_cast<double> (frames->size()) : 0.0;

            // Drones loop the sample; other roles play it once and fall silent after its end.
            if (layer.role == StudioEngine::drone && count >= 2.0)
                voice.samplePosition = std::fmod (voice.samplePosition, count - 1.0);

            double x = 0.0;
            const double r = std::floor (voice.samplePosition);
            if (frames != nullptr && r >= 0.0 && r + 1.0 < count)
            {
                const auto i = static_cast<size_t> (r);
                const double a0 = (*frames)[i], a1 = (*frames)[i + 1];
                x = a0 + (voice.samplePosition - r) * (a1 - a0);
            }

            voice.samplePosition += (sampleFramesPerSecond / sr) * f / sampleRecordedHz;
            return x;
        }
        case StudioEngine::airTexture:
            return 0.45 * noise + 0.35 * std::sin (theta);
        case StudioEngine::kick:
            return std::sin (twoPi * (48.0 * t + 3.15 * (1.0 - std::exp (-t / 0.035)))) * std::exp (-12.0 * t);
        case StudioEngine::snare:
            return (0.8 * noise + 0.2 * std::sin (theta)) * std::exp (-18.0 * t);
        case StudioEngine::hiHat:
            return noise * std::exp (-55.0 * t);
        case StudioEngine::ostrelSuper:
            return voiceSuperSaw (saws, dt) * 4.0 / 9.0;
        case StudioEngine::noise:
        default:
            return noise;
    }
}
} // namespace

// A layer's four values for one voice (or a register of voices) in a sample: the frame's, with
// the terms of the modulations an envelope moves finished here (e: the voice's envelope), in
// configuration order.
template <typename V>
ZEVRIN_ALWAYS_INLINE std::array<V, 4> StudioEngine::voiceValues (const SampleFrame& frame, size_t k, V e) const noexcept
{
    const auto& own = layerModulations[k];
    const auto& shared = frame.values[k];
    std::array<V, 4> values { splat<V> (shared[0]), splat<V> (shared[1]), splat<V> (shared[2]), splat<V> (shared[3]) };
    for (int o = 0; o < own.perVoiceCount; ++o)
    {
        const int i = own.perVoiceIndex[(size_t) o];
        const auto& modulation = config.modulations[(size_t) i];
        const V m = modulation.source == StudioModulation::envelope ? e * modulation.depth : splat<V> (frame.shared[(size_t) i]);
        modulate (values, modulation.parameter, m);
    }
    return values;
}

// Voice v over samples from to to (stopping when it ends), writing its parts of each sample;
// returns where it stopped. A layer's values that no envelope moves come from the sample's frame.
size_t StudioEngine::renderVoice (size_t v, size_t from, size_t to) noexcept
{
    auto& voice = voices[v];
    const auto k = (size_t) voice.layer;
    const auto& layer = config.layers[k];
    const auto& own = layerModulations[k];
    auto& memo = memos[k];
    const double sr = sampleRate;
    const int source = voice.sourceOverride >= 0 ? voice.sourceOverride : layer.source;
    const double droneSemitones = (double) (config.generator.root + layer.octave * 12 - 33);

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

    // The loop once for the supersaw source, the one that comes here most (the voices its lanes
    // leave), so that its source's switch folds away; once for every other source.
    auto run = [&] (auto only) __attribute__ ((always_inline)) {
        constexpr int fixedSource = decltype (only)::value;
        const int playing = fixedSource >= 0 ? fixedSource : source;
        size_t at = from;
        for (; at < to && age < length; ++at)
        {
            auto& frame = frames[at];
            const double t = age / sr;
            const double e = envelopeAt (t, attack, release, hold, role);
            const auto values = voiceValues (frame, k, e);

            // Drones follow root and octave changes while they sound.
            if (role == drone)
                frequency = voice.frequency = memo.droneFrequency (droneSemitones, [] (double semitones) {
                    return 440.0 * std::pow (2.0, semitones / 12.0);
                });

            const double pitchRatio = own.perVoice[StudioModulation::pitch] ? frame.pitchMemo[k] (values[3], pitchRatioOf)
                                                                            : frame.pitchRatio[k];
            const double f = std::min (frequency * pitchRatio, 0.4 * sr);
            const double dt = f / sr;
            phase = fractional (phase + dt);

            const double x = sourceSample (playing, voice, layer, sr, t, phase, dt, f, values[2], frame.noise[k], saws);
            const double a = own.perVoice[StudioModulation::tone]
                               ? frame.toneMemo[k] (values[2], [sr] (double tone) { return toneCoefficientOf (tone, sr); })
                               : frame.toneCoefficient[k];
            filterState = a * filterState + (1.0 - a) * x;

            const double level = lanes::clamp (values[0], 0.0, 1.0) * e * filterState * amplitude * audible;
            double panLeft = frame.panLeft[k], panRight = frame.panRight[k];
            if (own.perVoice[StudioModulation::pan])
                panGains (values[1], panLeft, panRight);
            outLeft[at] = panLeft * level;
            outRight[at] = panRight * level;

            age += 1.0;
        }
        return at;
    };
    const size_t at = source == ostrelSuper ? run (std::integral_constant<int, ostrelSuper> {})
                                            : run (std::integral_constant<int, -1> {});

    voice.age = age;
    voice.phase = phase;
    voice.filterState = filterState;
    voice.oscillatorPhases = saws;
    return at;
}

// A register of supersaw voices of one layer: lane by lane the state renderVoice keeps in locals.
template <typename V>
struct StudioEngine::LaneVoices
{
    V hold, amplitude, frequency, age, phase, filterState;
    std::array<V, 6> saws;
};

// Voices of one layer on the supersaw (the bulk of a busy chord layer) side by side in the lanes
// of one register, two or four: lane by lane the operations of renderVoice, so every grouping and
// width gives the same bits. The first `used` lanes are voices; the others repeat one of them and
// their results are dropped. Stops where any voice ends and returns that position; the caller
// finishes the others alone.
//
// Two passes over the stretch: first the envelope and what the layer's values make per sample
// (the memos and square roots are calls, which would otherwise force the registers of the second
// pass out to memory every sample), then the oscillators, the filter and the parts.
template <typename V>
ZEVRIN_ALWAYS_INLINE size_t StudioEngine::renderVoiceLanes (const uint8_t* members, int used, size_t from,
                                                            size_t to) noexcept
{
    LaneVoices<V> group;
    const size_t end = gatherLanes (members, used, from, to, group);
    const auto k = (size_t) voices[members[0]].layer;
    laneValues (k, group, from, end);
    laneOscillators (members, used, k, group, from, end);

    for (int i = 0; i < used; ++i)
    {
        auto& voice = voices[members[i]];
        voice.age = group.age[i];
        voice.phase = group.phase[i];
        voice.filterState = group.filterState[i];
        for (size_t j = 0; j < 6; ++j)
            voice.oscillatorPhases[j] = group.saws[j][i];
    }
    return end;
}

// Loads the voices into the lanes and returns where the first of them ends (to at the latest).
template <typename V>
ZEVRIN_ALWAYS_INLINE size_t StudioEngine::gatherLanes (const uint8_t* members, int used, size_t from, size_t to,
                                                       LaneVoices<V>& group) const noexcept
{
    size_t end = to;
    for (int i = 0; i < lanes::countOf<V>; ++i)
    {
        const auto& voice = voices[members[i]];
        group.hold[i] = voice.hold;
        group.amplitude[i] = voice.amplitude;
        group.frequency[i] = voice.frequency;
        group.age[i] = voice.age;
        group.phase[i] = voice.phase;
        group.filterState[i] = voice.filterState;
        for (size_t j = 0; j < 6; ++j)
            group.saws[j][i] = voice.oscillatorPhases[j];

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
    return end;
}

// The first pass, per sample and lane: the envelope, the clamped gain and, where an envelope
// moves them, the pitch ratio, the tone coefficient and the pan gains (else the frame has them),
// into the lane scratch rows; advances the lanes' ages.
template <typename V>
ZEVRIN_ALWAYS_INLINE void StudioEngine::laneValues (size_t k, LaneVoices<V>& group, size_t from, size_t end) noexcept
{
    constexpr auto width = (size_t) lanes::countOf<V>;
    const auto& layer = config.layers[k];
    const auto& own = layerModulations[k];
    const double sr = sampleRate, attack = layer.attack, release = layer.release;
    const int role = layer.role;
    auto tone = [sr] (double b) { return toneCoefficientOf (b, sr); };

    for (size_t at = from; at < end; ++at)
    {
        auto& frame = frames[at];
        const size_t row = at * width;
        const V t = group.age / sr;

        V e;
        if (lanes::any (t < attack))
        {
            for (size_t i = 0; i < width; ++i)
                e[i] = envelopeAt (t[i], attack, release, group.hold[i], role);
        }
        else
            e = envelopeFall (t, attack, release, group.hold, role);
        lanes::store (laneScratch[envelopeRow].data() + row, e);

        const auto values = voiceValues (frame, k, e);
        lanes::store (laneScratch[gainRow].data() + row, lanes::clamp (values[0], 0.0, 1.0));

        if (own.perVoice[StudioModulation::pitch])
        {
            auto& memo = frame.pitchMemo[k];
            for (size_t i = 0; i < width; ++i)
                laneScratch[pitchRatioRow][row + i] = memo (values[3][i], pitchRatioOf);
        }

        if (own.perVoice[StudioModulation::tone])
        {
            auto& memo = frame.toneMemo[k];
            for (size_t i = 0; i < width; ++i)
                laneScratch[coefficientRow][row + i] = memo (values[2][i], tone);
        }

        if (own.perVoice[StudioModulation::pan])
        {
            // Square roots after the loop, a register at a time.
            V leftSquare, rightSquare;
            panSquares (values[1], leftSquare, rightSquare);
            lanes::store (laneScratch[panLeftRow].data() + row, leftSquare);
            lanes::store (laneScratch[panRightRow].data() + row, rightSquare);
        }

        group.age += 1.0;
    }

    // The pan's squares lie in [0, 1], where the square root instruction gives std::sqrt's bits.
    if (own.perVoice[StudioModulation::pan])
    {
        for (auto r : { panLeftRow, panRightRow })
        {
            double* const squares = laneScratch[r].data() + from * width;
            const size_t count = (end - from) * width;
#if defined(__x86_64__) && defined(__GNUC__)
            if constexpr (width == 4)
            {
                lanes::squareRootsByFour (squares, count);
                continue;
            }
#endif
            lanes::squareRoots<lanes::Pair> (squares, count);
        }
    }
}

// The second pass: per sample, the lanes' pitch step, main phase and six saws, the tone filter and
// the parts, written to each used lane's voice (the others to a discarded row).
template <typename V>
ZEVRIN_ALWAYS_INLINE void StudioEngine::laneOscillators (const uint8_t* members, int used, size_t k,
                                                         LaneVoices<V>& group, size_t from, size_t end) noexcept
{
    using lanes::load;
    constexpr int width = lanes::countOf<V>;
    const auto& own = layerModulations[k];
    const double sr = sampleRate;
    std::array<V, 6> ratios;
    for (size_t j = 0; j < 6; ++j)
        ratios[j] = splat<V> (detuneRatios()[j]);
    const V audible = splat<V> (config.layers[k].mute != 0 ? 0.0 : 1.0);
    const V limit = splat<V> (0.4 * sr);
    const V amplitude = group.amplitude, frequency = group.frequency;
    const double* const pitchRatios = laneScratch[pitchRatioRow].data();
    const double* const coefficients = laneScratch[coefficientRow].data();
    const double* const gains = laneScratch[gainRow].data();
    const double* const envelopes = laneScratch[envelopeRow].data();
    const double* const pansLeft = laneScratch[panLeftRow].data();
    const double* const pansRight = laneScratch[panRightRow].data();

    double* outLeft[width];
    double* outRight[width];
    for (int i = 0; i < width; ++i)
    {
        outLeft[i] = i < used ? partLeft[members[i]].data() : discardedParts.data();
        outRight[i] = i < used ? partRight[members[i]].data() : discardedParts.data();
    }

    // Where no modulation moves the pitch, or a random one holds it, the step stays put over many
    // samples: the same quotient then needs no new division.
    V f = splat<V> (-1.0), dt = splat<V> (0.0);
    V phase = group.phase, filterState = group.filterState;
    auto saws = group.saws;
    for (size_t at = from; at < end; ++at)
    {
        const size_t row = at * (size_t) width;
        const auto& frame = frames[at];
        const V unlimited = frequency * (own.perVoice[StudioModulation::pitch] ? load<V> (pitchRatios + row)
                                                                                : splat<V> (frame.pitchRatio[k]));
        const V limited = limit < unlimited ? limit : unlimited;
        if (lanes::any (limited != f))
        {
            f = limited;
            dt = f / sr;
        }

        phase = fractional (phase + dt);
        const V x = laneSuperSaw (saws, ratios, dt) * 4.0 / 9.0;

        const V a = own.perVoice[StudioModulation::tone] ? load<V> (coefficients + row) : splat<V> (frame.toneCoefficient[k]);
        filterState = a * filterState + (1.0 - a) * x;

        const V level = load<V> (gains + row) * load<V> (envelopes + row) * filterState * amplitude * audible;
        const bool panned = own.perVoice[StudioModulation::pan];
        const V leftPart = (panned ? load<V> (pansLeft + row) : splat<V> (frame.panLeft[k])) * level;
        const V rightPart = (panned ? load<V> (pansRight + row) : splat<V> (frame.panRight[k])) * level;
        for (int i = 0; i < width; ++i)
        {
            outLeft[i][at] = leftPart[i];
            outRight[i][at] = rightPart[i];
        }
    }
    group.phase = phase;
    group.filterState = filterState;
    group.saws = saws;
}

size_t StudioEngine::renderVoicePair (const uint8_t* members, size_t from, size_t to) noexcept
{
    return renderVoiceLanes<lanes::Pair> (members, 2, from, to);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__ ((target ("avx2")))
#endif
size_t StudioEngine::renderVoiceQuad (const uint8_t* members, int used, size_t from, size_t to) noexcept
{
    return renderVoiceLanes<lanes::Quad> (members, used, from, to);
}

// The same four lanes where the processor also has AVX-512's 32 vector registers: the six saws,
// the states and the constants then stay in registers.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__ ((target ("avx512f,avx512vl")))
#endif
size_t StudioEngine::renderVoiceQuadInRegisters (const uint8_t* members, int used, size_t from, size_t to) noexcept
{
    return renderVoiceLanes<lanes::Quad> (members, used, from, to);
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
        const size_t d = bus == StudioLayer::throughBusA ? busALeft : bus == StudioLayer::throughBusB ? busBLeft : dryLeft;
        double* const left = mix[d].data();
        double* const right = mix[d + 1].data();
        const double* const partL = partLeft[v].data();
        const double* const partR = partRight[v].data();
        size_t j = from;
        for (; j + 1 < end; j += 2)
        {
            using lanes::load;
            lanes::store (left + j, load<lanes::Pair> (left + j) + load<lanes::Pair> (partL + j));
            lanes::store (right + j, load<lanes::Pair> (right + j) + load<lanes::Pair> (partR + j));
        }
        for (; j < end; ++j)
        {
            left[j] += partL[j];
            right[j] += partR[j];
        }
    }
}

// Which modulations act on each layer, and which of its values an envelope moves (those differ
// per voice; every other value of a layer is the same for all its voices in a sample and is worked
// out once per sample, with the same terms in the same order, so the same bits).
void StudioEngine::sortModulations() noexcept
{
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

    for (auto& own : layerModulations)
    {
        own.perVoice.fill (false);
        for (int o = 0; o < own.count; ++o)
        {
            const auto& modulation = config.modulations[(size_t) own.index[(size_t) o]];
            if (modulation.source == StudioModulation::envelope && modulation.parameter >= StudioModulation::gain
                && modulation.parameter <= StudioModulation::pitch)
                own.perVoice[(size_t) modulation.parameter] = true;
        }
        own.perVoiceCount = 0;
        for (int o = 0; o < own.count; ++o)
        {
            const auto& modulation = config.modulations[(size_t) own.index[(size_t) o]];
            const bool known = modulation.source >= StudioModulation::lfo && modulation.source <= StudioModulation::random
                            && modulation.parameter >= StudioModulation::gain && modulation.parameter <= StudioModulation::pitch;
            if (known && own.perVoice[(size_t) modulation.parameter])
                own.perVoiceIndex[(size_t) own.perVoiceCount++] = own.index[(size_t) o];
        }
    }
}

// What every voice shares in the current sample: the layers' noise, the lfo and random
// modulations, each layer's values with those terms, and where no envelope moves them, what the
// voices make of them.
void StudioEngine::fillFrame (SampleFrame& frame) noexcept
{
    const auto seed = static_cast<uint32_t> (config.generator.seed);
    const int modulationCount = clampInt (config.modulationCount, 0, StudioConfig::maxModulations);
    for (int k = 0; k < numLayers; ++k)
        frame.noise[(size_t) k] = 2.0 * musicalRandom::draw (seed, static_cast<uint32_t> (k), sampleCounter, musicalRandom::purpose::studioNoise) - 1.0;

    for (int m = 0; m < modulationCount; ++m)
        frame.shared[(size_t) m] = sharedModulation (config.modulations[(size_t) m]);

    for (int k = 0; k < numLayers; ++k)
    {
        const auto& layer = config.layers[(size_t) k];
        const auto& own = layerModulations[(size_t) k];
        std::array<double, 4> values { layer.gain, layer.pan, layer.tone, static_cast<double> (layer.pitch) };
        for (int o = 0; o < own.count; ++o)
        {
            const int index = own.index[(size_t) o];
            const auto& modulation = config.modulations[(size_t) index];
            const bool shared = modulation.source == StudioModulation::lfo || modulation.source == StudioModulation::random;
            if (! shared || modulation.parameter < StudioModulation::gain || modulation.parameter > StudioModulation::pitch
                || own.perVoice[(size_t) modulation.parameter])
                continue;
            modulate (values, modulation.parameter, frame.shared[(size_t) index]);
        }
        frame.values[(size_t) k] = values;

        // What the voices make of those values, worked out once for the sample.
        auto& memo = memos[(size_t) k];
        if (! own.perVoice[StudioModulation::pitch])
            frame.pitchRatio[(size_t) k] = memo.pitchRatio (values[3], pitchRatioOf);
        if (! own.perVoice[StudioModulation::tone])
            frame.toneCoefficient[(size_t) k] = memo.toneCoefficient (values[2], [this] (double tone) { return toneCoefficientOf (tone, sampleRate); });
        if (! own.perVoice[StudioModulation::pan])
        {
            const double pan = lanes::clamp (values[1], -1.0, 1.0);
            if (! (memo.pan == pan))
            {
                memo.pan = pan;
                panGains (pan, memo.panLeft, memo.panRight);
            }
            frame.panLeft[(size_t) k] = memo.panLeft;
            frame.panRight[(size_t) k] = memo.panRight;
        }
    }

    // Voices of a chord start together and share their envelope, so a value moved by the
    // envelope often repeats across the voices of one sample.
    frame.pitchMemo.fill (Memo {});
    frame.toneMemo.fill (Memo {});
}

// The chunk's sums to the outputs: dry straight, the buses through their chains, then the tanh.
void StudioEngine::finishChunk (float* left, float* right, size_t length) noexcept
{
    for (size_t j = 0; j < length; ++j)
    {
        left[j] = static_cast<float> (mix[dryLeft][j]);
        right[j] = static_cast<float> (mix[dryLeft + 1][j]);
        busBuffers[0][j] = static_cast<float> (mix[busALeft][j]);
        busBuffers[1][j] = static_cast<float> (mix[busALeft + 1][j]);
        busBuffers[2][j] = static_cast<float> (mix[busBLeft][j]);
        busBuffers[3][j] = static_cast<float> (mix[busBLeft + 1][j]);
    }

    busA.process (busBuffers[0].data(), busBuffers[1].data(), length);
    for (size_t j = 0; j < length; ++j)
    {
        left[j] += busBuffers[0][j];
        right[j] += busBuffers[1][j];
    }

    busB.process (busBuffers[2].data(), busBuffers[3].data(), length);
    for (size_t j = 0; j < length; ++j)
    {
        left[j] += busBuffers[2][j];
        right[j] += busBuffers[3][j];
    }

    for (size_t j = 0; j < length; ++j)
    {
        left[j] = std::tanh (left[j]);
        right[j] = std::tanh (right[j]);
    }
}

void StudioEngine::process (float* left, float* right, size_t n) noexcept
{
    sortModulations();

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
            sampleOffset = static_cast<int> (start + j);

            clock.advance (sampleRate, config.generator.tempo, [&] (uint32_t) {
                renderVoices (stretch, j);
                stretch = j;
                schedule();
                droneRetrigger = false;
            });

            fillFrame (frames[j]);
            ++sampleCounter;
        }
        renderVoices (stretch, length);
        finishChunk (left + start, right + start, length);
    }
}

} // namespace zevrin
