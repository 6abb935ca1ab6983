/*
 * Hosts the JUCE plugin processor that turns a creation document into engine settings and renders
 * them, either as a plain stereo delay or as a graph of generator, studio, synth and effect-chain
 * engines. The message thread parses documents into the pending configuration under the lock; each
 * audio block takes that over into the active copies with a try-lock, so the audio thread never
 * waits. A block follows the host transport, derives a clock, decides whether sounding notes must
 * end or be sent again, renders, and then lets the NoteEmitter send due note-offs before it
 * advances its sample count. prepareToPlay must succeed and a creation must be selected before any
 * block renders.
 */
#include "player/Player.h"

#include "documents/Documents.h"
#include "player/FactoryCreations.h"
#include "player/RealtimeExempt.h"

#include <cmath>

namespace zevrin
{

namespace
{
// The three tables run in parallel by index: delay parameter i is delayParameterIds[i] in the host
// and delayDocumentKeys[i] in a document, in the field order delayParameterValues reads.
const char* const delayParameterIds[5] = { "delay.timeMs", "delay.feedback", "delay.mix", "delay.toneHz", "delay.drive" };
const char* const delayDocumentKeys[5] = { "timeMs", "feedback", "mix", "toneHz", "drive" };
const char* const macroParameterIds[4] = { "macro.1", "macro.2", "macro.3", "macro.4" };

constexpr int echoNodeType = 4; // position of "echo" in the synth node-type list

// Room for a few thousand three-byte events in the synth's MIDI buffer.
constexpr size_t synthMidiBytes = 32768;

constexpr double minimumSampleRate = 1000.0;
constexpr double maximumSampleRate = 384000.0;

// Accepts 1000 to 384000 Hz inclusive; NaN and infinities fail the isfinite test first.
bool supportedSampleRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) && sampleRate >= minimumSampleRate && sampleRate <= maximumSampleRate;
}

} // namespace

// The instrument build has a stereo output only; the effect build also takes a stereo input, which
// isBusesLayoutSupported relaxes to mono.
juce::AudioProcessor::BusesProperties Player::busesForBuild()
{
#if ZEVRIN_INSTRUMENT
    return juce::AudioProcessor::BusesProperties()
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
#else
    return juce::AudioProcessor::BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
#endif
}

namespace
{
/** Tempo-synced delay time in ms: the division of a quarter note, halved until it fits 2 s. */
double syncedDelayMs (double bpm, double division) noexcept
{
    // Tempos under 20 bpm use a 3000 ms quarter, and tempos above 400 count as 400. At 120 bpm
    // with division 1.5 the result is 500 * 1.5 = 750 ms. At 30 bpm with division 2, 4000 halves
    // to 2000 and stops there because the test is strictly greater. A division of 0 returns the 1
    // ms floor.
    const double quarter = bpm < 20.0 ? 3000.0 : 60000.0 / std::min (bpm, 400.0);
    double t = quarter * division;
    while (t > 2000.0)
        t *= 0.5;
    return std::max (t, 1.0);
}

// Returns the position of the first word equal to the value's text, or -1 when none matches.
int indexIn (const juce::var& value, std::initializer_list<const char*> words)
{
    const auto text = value.toString();
    int i = 0;
    for (auto* w : words)
    {
        if (text == w)
            return i;
        ++i;
    }
    return -1;
}
} // namespace

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout Player::createParameterLayout()
{
    using Range = juce::NormalisableRange<float>;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Registers a float parameter under an id with the given version hint; the ranges and defaults
    // below are in plain units such as milliseconds and hertz.
    auto add = [&layout] (const char* id, int version, const char* name, Range range, float defaultValue)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, version }, name, range, defaultValue));
    };

    add ("delay.timeMs", 1, "Delay time", Range (1.0f, 2000.0f, 0.1f, 0.4f), 420.0f);
    add ("delay.feedback", 1, "Feedback", Range (0.0f, 0.95f, 0.0f, 1.0f), 0.4f);
    add ("delay.mix", 1, "Mix", Range (0.0f, 1.0f, 0.0f, 1.0f), 0.3f);
    add ("delay.toneHz", 2, "Tone", Range (200.0f, 20000.0f, 1.0f, 0.3f), 20000.0f);
    add ("delay.drive", 2, "Drive", Range (0.0f, 1.0f, 0.0f, 1.0f), 0.0f);
    for (int i = 0; i < 4; ++i)
        add (macroParameterIds[i], 3, ("Macro " + juce::String (i + 1)).toRawUTF8(), Range (0.0f, 1.0f, 0.0f, 1.0f), 0.5f);

    return layout;
}

Player::Player()
    : juce::AudioProcessor (busesForBuild()),
      parameters (*this, nullptr, "ZevrinPlayer", createParameterLayout()),
      working (juce::String::fromUTF8 (firstDelayDocument))
{
    // The raw atomic values are cached once, so the audio thread reads them with load() without
    // looking parameters up by id.
    for (int i = 0; i < 5; ++i)
        delayValues[(size_t) i] = parameters.getRawParameterValue (delayParameterIds[i]);
    for (int i = 0; i < 4; ++i)
        macroValues[(size_t) i] = parameters.getRawParameterValue (macroParameterIds[i]);

    // The engines hold the default rate until prepareToPlay; the delay engine needs its lines
    // sized before its targets mean anything, so its initial values are set directly.
    delay.target = delay.current = DelayEngine::Parameters {};

#if ZEVRIN_INSTRUMENT
    loadCreation (juce::String::fromUTF8 (studioDefault));
#else
    loadCreation (factoryCreation ("Afterglow"));
#endif
    // loadCreation marked a selection. Clearing it keeps beginBlock returning early until a later
    // load sets it again: the instrument stays silent and the effect passes its input through. The
    // loaded configuration stays pending meanwhile.
    hasSelection.store (false);

#if ZEVRIN_INSTRUMENT
    initialiseExternalMidi();
#endif
}

Player::~Player() = default;

const juce::String Player::getName() const
{
#if ZEVRIN_INSTRUMENT
    return "Zevrin Fendral Player";
#else
    return "Zevrin Fendral FX";
#endif
}

//==============================================================================
void Player::prepareToPlay (double sampleRate, int)
{
    // Rates outside what the engines accept are refused as a whole: no engine is prepared for
    // them and blocks pass audio through (the instrument stays silent) until a supported rate
    // arrives. Nothing escapes to the host.
    if (! supportedSampleRate (sampleRate))
    {
        // Rendering is switched off, and the emitter forgets its notes while keeping the last
        // supported rate. The line memory is installed for rate 0 before the next block sees
        // reconfigure.
        preparedRate.store (false);
        noteEmitter.reset (processingSampleRate);
        {
            const juce::ScopedLock sl (lock);
            memoryRate = 0.0;
            lineMemory.install (lineEngines(), pendingReach());
        }
        reconfigure.exchange (true);
        return;
    }

    // processingSampleRate also drives the expected song position in readBlockClock.
    processingSampleRate = sampleRate;
    noteEmitter.reset (sampleRate);

    // The synth path swaps this buffer with the host's and then writes the block's MIDI output
    // into what was ours: it needs room of its own, or the first synth blocks allocate.
    synthMidi.ensureSize (synthMidiBytes);

    // Clearing the last-block flags makes the first block compare against a blank state, so
    // decideNoteEmission and readBlockClock treat that block as new.
    lastMidiOut = lastGeneratorRunning = lastTempoSync = lastPlaying = lastPositionValid = false;
    transport.reset();

    auto p = delayParameterValues();
    // Host parameter values the delay engine rejects are replaced by its defaults for preparing.
    if (! DelayEngine::valid (p))
        p = DelayEngine::Parameters {};

    // Any engine that throws while preparing leaves preparedRate false, so every block skips
    // rendering until the next successful prepare.
    try
    {
        delay.prepareWithoutLines (sampleRate, p);
        chain.prepareWithoutLines (sampleRate);
        generativeEngine.prepare (sampleRate);
        studioEngine.prepareWithoutLines (sampleRate);
        synthEngine.prepareWithoutLines (sampleRate);
        preparedRate.store (true);
    }
    catch (const std::exception&)
    {
        preparedRate.store (false);
    }

    {
        // The engines get the memory of what the next block plays: the pending configuration,
        // taken over here already since no block runs, so nothing needs handing over after.
        const juce::ScopedLock sl (lock);
        // Holding the lock, the pending configuration becomes active here directly. The memory is
        // sized with memoryRate 0 when preparing failed.
        takeOverPending();
        memoryRate = preparedRate.load() ? sampleRate : 0.0;
        lineMemory.install (lineEngines(), pendingReach());
    }

    // The first block after preparing starts with clock.reset set, which resets the engines of the
    // mode in use.
    reconfigure.exchange (true);
}

// Copies every pending field into its active twin. Callers hold the lock, either fully in
// prepareToPlay or through the try-lock of a block.
void Player::takeOverPending() noexcept
{
    activeGraphMode = pendingGraphMode;
    activeChain = pendingChain;
    activeGenerator = pendingGenerator;
    activeStudio = pendingStudio;
    activeSynth = pendingSynth;
    activePerformance = pendingPerformance;
    activeModulePairs = pendingModulePairs;
    activeSynthPairs = pendingSynthPairs;
}

// Without a selection no line lengths are asked for.
LineMemory::Lengths Player::pendingReach() const noexcept
{
    if (! hasSelection.load())
        return {};
    return LineMemory::reach (memoryRate, pendingGraphMode, pendingChain, pendingStudio, pendingSynth);
}

// When the plan leaves lines to give back, a 100 ms timer keeps releasing them until the memory is
// no longer busy.
void Player::planLineMemory()
{
    lineMemory.plan (lineEngines(), pendingReach());
    if (lineMemory.isBusy())
        returnedLines.startTimer (100);
}

Player::LineMemoryFigures Player::lineMemoryInUse()
{
    const juce::ScopedLock sl (lock);
    return { LineMemory::heldSamples (lineEngines()), lineMemory.waitingSamples() };
}

// Runs on the message thread under the lock, which blocks take only with a try-lock, so no block
// waits on the release.
void Player::ReturnedLines::timerCallback()
{
    const juce::ScopedLock sl (owner.lock);
    owner.lineMemory.releaseReturned();
    if (! owner.lineMemory.isBusy())
        stopTimer();
}

// Used while nothing renders. It hands lines over only when the lock is free right now and
// otherwise leaves them to a later block.
void Player::handOverLinesOnly() noexcept
{
    LockHandOverScope exempt;
    const juce::ScopedTryLock tryLock (lock);
    if (tryLock.isLocked())
        lineMemory.handOver (lineEngines());
}

// Only flags the change; the next rendered block turns it into clock.reset and resets the engines
// there, on the audio thread.
void Player::reset()
{
    reconfigure.exchange (true);
}

bool Player::isBusesLayoutSupported (const BusesLayout& layouts) const
{
#if ZEVRIN_INSTRUMENT
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
#else
    const auto in = layouts.getMainInputChannelSet();
    const bool inputOk = in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
    return inputOk && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
#endif
}

//==============================================================================
void Player::writeRawMidi (void* sink, int sampleOffset, int status, int data1, int data2)
{
    const juce::uint8 bytes[3] = { (juce::uint8) status, (juce::uint8) data1, (juce::uint8) data2 };
    static_cast<juce::MidiBuffer*> (sink)->addEvent (bytes, 3, sampleOffset);
}

void Player::resetGenerativeEngine() noexcept
{
    generativeEngine.reset();
}

// Packs what decides which notes may sound: the root at 0, then four entries per layer starting at
// 1 + 4k (silent flag, role, pitch and octave), so layer 2 fills 9 to 12. Silence comes from the
// layer's mute and gain when the studio is on, otherwise from the generator's lane level.
std::array<int, 17> Player::renderSnapshot() const noexcept
{
    std::array<int, 17> s {};
    s[0] = activeGenerator.root;
    for (int k = 0; k < 4; ++k)
    {
        const auto& layer = activeStudio.layers[(size_t) k];
        const bool silent = activeStudio.enabled ? (layer.mute != 0 || layer.gain <= 0.0)
                                                 : activeGenerator.laneLevels[(size_t) k] <= 0.0;
        s[(size_t) (1 + k * 4)] = silent ? 1 : 0;
        s[(size_t) (2 + k * 4)] = layer.role;
        s[(size_t) (3 + k * 4)] = layer.pitch;
        s[(size_t) (4 + k * 4)] = layer.octave;
    }
    return s;
}

// A play head set through playHeadOverride wins over the host's; with neither, transport.next gets
// an empty report.
juce::Optional<juce::AudioPlayHead::PositionInfo> Player::followHostTransport (int numSamples) noexcept
{
    juce::Optional<juce::AudioPlayHead::PositionInfo> report;
    if (auto* head = playHeadOverride != nullptr ? playHeadOverride : getPlayHead())
        report = head->getPosition();
    return transport.next (report, numSamples, processingSampleRate);
}

void Player::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    // Every block, also while tempo sync is off or nothing plays: a host that reports its
    // position only when it changes must not be lost track of.
    const auto hostPosition = followHostTransport (n);

    if (! beginBlock (buffer, n))
        return;

    // Takes over before routing, since routing reads the active synth, performance and generator
    // settings.
    takeOverPendingWithoutWaiting();
    routeIncomingMidi (midi);

    const bool running = generatorRunning.load();
    const auto clock = readBlockClock (hostPosition, n);
    // Must follow readBlockClock, whose reset and playing state it reads, and must precede
    // rendering, so flushed note-offs are written before any note the render emits.
    const bool reemit = decideNoteEmission (clock, running);
    connectEnginesToEmitter();

    if (activeGraphMode)
    {
        configureGraph (clock);
        renderGraph (buffer, midi, clock, running, reemit, n);
    }
    else
    {
        renderDelay (buffer, clock.reset, n);
    }

    finishBlock (midi, n);
}

bool Player::beginBlock (juce::AudioBuffer<float>& buffer, int n)
{
#if ZEVRIN_INSTRUMENT
    juce::ignoreUnused (n);
    if (! hasSelection.load() || ! preparedRate.load())
    {
        buffer.clear();
        handOverLinesOnly(); // lines a restore without a selection asked back
        return false;
    }
    buffer.clear();
#else
    // A mono input arrives in channel 0 only. Copying it into channel 1 gives both sides the same
    // signal, also when the block then passes through unrendered.
    if (getTotalNumInputChannels() == 1 && buffer.getNumChannels() == 2 && n > 0 && ! buffer.hasBeenCleared())
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    if (! hasSelection.load() || ! preparedRate.load())
    {
        handOverLinesOnly(); // lines a restore without a selection asked back
        return false;
    }
#endif
    return true;
}

// The audio thread never waits for the message thread: when the lock is taken, this block keeps
// the previous active configuration and tries again next block.
void Player::takeOverPendingWithoutWaiting() noexcept
{
    LockHandOverScope exempt;
    const juce::ScopedTryLock tryLock (lock);
    if (tryLock.isLocked())
    {
        takeOverPending();
        lineMemory.handOver (lineEngines());
    }
}

void Player::routeIncomingMidi (juce::MidiBuffer& midi) noexcept
{
    // The synth plays the incoming notes from its own buffer; the host's buffer then carries
    // only what the block sends out.
    if (activeSynth.valid)
    {
        // Clearing and then swapping leaves the incoming notes in synthMidi and an empty host
        // buffer for the block's output.
        synthMidi.clear();
        synthMidi.swapWith (midi);
    }
    else if (! activePerformance.midiOut || activeGenerator.enabled)
    {
        // Otherwise incoming MIDI stays in the buffer and passes through, which happens only with
        // MIDI out on and the generator off.
        midi.clear();
    }

    // The host buffer can change from block to block, so the emitter's sink is set again every
    // time.
    noteEmitter.setSink (&midi, &Player::writeRawMidi);
}

Player::BlockClock Player::readBlockClock (const juce::Optional<juce::AudioPlayHead::PositionInfo>& hostPosition, int n) noexcept
{
    BlockClock clock;
    // A reset comes from reconfigure, a tempo-sync toggle, the host starting to play, or a
    // position jump.
    clock.reset = reconfigure.exchange (false);
    if (! clock.reset && activePerformance.tempoSync != lastTempoSync)
        clock.reset = true;

    juce::Optional<juce::AudioPlayHead::PositionInfo> position;
    if (activePerformance.tempoSync)
        position = hostPosition;

    // The document's tempo comes from the synth first, then the generator, then the performance. A
    // usable host tempo replaces it, clamped to 20 to 400 bpm and published in hostTempo.
    clock.bpm = activeSynth.valid ? activeSynth.tempo
              : activeGenerator.enabled ? activeGenerator.tempo
                                        : activePerformance.tempo;
    if (position.hasValue())
    {
        if (auto hostBpm = position->getBpm(); hostBpm.hasValue() && std::isfinite (*hostBpm) && *hostBpm > 0.0)
        {
            clock.bpm = juce::jlimit (20.0, 400.0, *hostBpm);
            hostTempo.exchange (clock.bpm);
        }
    }

    if (! position.hasValue())
    {
        // stepClockValid is not set here. lastPlaying is set so that a position appearing while
        // the song plays does not count as a start.
        lastPlaying = true;
        lastPositionValid = false;
        return clock;
    }

    clock.playing = position->getIsPlaying();
    const auto hostPpq = position->getPpqPosition();
    clock.ppq = hostPpq.hasValue() ? *hostPpq : 0.0;
    if (clock.playing && ! lastPlaying)
        clock.reset = true;

    if (! hostPpq.hasValue() || ! std::isfinite (clock.ppq) || clock.ppq < 0.0)
    {
        lastPlaying = clock.playing;
        lastPositionValid = false;
        return clock;
    }

    // A jump away from where the last block said the song would be starts the steps afresh.
    if (lastPositionValid && std::abs (clock.ppq - expectedPosition) > 0.01)
        clock.reset = true;
    // A position is trusted for the jump test only while playing. At 48000 Hz, 480 samples and 120
    // bpm, the next expected position is ppq + 0.01 s * 2 = ppq + 0.02 quarters, and a later
    // report more than 0.01 away resets.
    lastPlaying = clock.playing;
    lastPositionValid = clock.playing;
    expectedPosition = clock.ppq + ((double) n / processingSampleRate) * clock.bpm / 60.0;
    clock.stepClockValid = true;
    return clock;
}

bool Player::decideNoteEmission (const BlockClock& clock, bool running) noexcept
{
    const auto snapshot = renderSnapshot();

    // Sounding notes end whenever what they belong to changed, stopped or paused; after a change
    // or a restart the engines send the notes still sounding again.
    bool reemit = false;
    // The branch order matters. A reset, a MIDI-out toggle or a changed snapshot ends notes and
    // asks for them again, and a generator restarting does the same. A stopped generator, or a
    // synced generator with the song stopped, only ends them, every block.
    if (clock.reset || activePerformance.midiOut != lastMidiOut || snapshot != lastSnapshot)
    {
        noteEmitter.flush();
        reemit = true;
    }
    else if (running && ! lastGeneratorRunning)
    {
        noteEmitter.flush();
        reemit = true;
    }
    else if (! running)
    {
        noteEmitter.flush();
    }
    else if (activePerformance.tempoSync && activeGenerator.enabled && ! clock.playing)
    {
        noteEmitter.flush();
    }

    lastMidiOut = activePerformance.midiOut;
    lastSnapshot = snapshot;
    lastGeneratorRunning = running;
    lastTempoSync = activePerformance.tempoSync;
    return reemit;
}

void Player::connectEnginesToEmitter() noexcept
{
    // With MIDI out off the engines get a null function, with the emitter still passed as context.
    const MidiEmission emission { &noteEmitter, activePerformance.midiOut ? &NoteEmitter::emit : nullptr };
    generativeEngine.midiEmission = emission;
    studioEngine.midiEmission = emission;
    synthEngine.midiEmission = emission;
}

void Player::configureGraph (const BlockClock& clock)
{
    // Macros and tempo sync edit the active copies only. The next take-over copies the pending
    // configuration back over them, so the values are applied again each block.
    applyMacros (activeModulePairs, activeChain.modules, ModularEngine::maxModules);

    double syncedMs = 0.0;
    if (activePerformance.tempoSync)
        syncedMs = syncGraphToTempo (clock.bpm);

    chain.configure (activeChain);
    generativeEngine.config = activeGenerator;
    if (activeStudio.enabled)
        studioEngine.configure (activeStudio);

    if (activeSynth.valid)
    {
        applyMacros (activeSynthPairs, activeSynth.nodes, SynthConfig::maxNodes);
        if (activePerformance.tempoSync)
            syncSynthToTempo (clock.bpm, syncedMs);
        synthEngine.configure (activeSynth);
    }

    if (clock.reset)
    {
        chain.reset();
        resetGenerativeEngine();
        studioEngine.reset();
        synthEngine.reset();
    }
}

// A pair names a slot and one of its four values; pairs outside slotCount or 0..3 are skipped.
// Pair {2, 1} for macro i sets slots[2].values[1] to macro i's current value.
template <typename Slots>
void Player::applyMacros (const MacroPairs& pairs, Slots& slots, int slotCount) noexcept
{
    for (size_t i = 0; i < 4; ++i)
    {
        const auto& pair = pairs[i];
        if (pair.first >= 0 && pair.first < slotCount && pair.value >= 0 && pair.value < 4)
            slots[(size_t) pair.first].values[(size_t) pair.value] = (double) macroValues[i]->load();
    }
}

double Player::syncGraphToTempo (double bpm) noexcept
{
    const double t = syncedDelayMs (bpm, activePerformance.division);
    // Maps the 1 to 2000 ms delay range onto 0..1, so 750 ms gives 749 / 1999, about 0.375. The
    // value goes to every delay module of the chain and of both studio buses.
    const double value0 = (t - 1.0) / 1999.0;
    auto syncChain = [value0] (ChainConfig& c)
    {
        for (auto& m : c.modules)
            if (m.type == ModularEngine::delay)
                m.values[0] = value0;
    };
    syncChain (activeChain);
    syncChain (activeStudio.busA);
    syncChain (activeStudio.busB);
    activeGenerator.tempo = bpm;
    activeStudio.generator.tempo = bpm;
    return t;
}

void Player::syncSynthToTempo (double bpm, double syncedMs) noexcept
{
    activeSynth.tempo = juce::jlimit (40.0, 200.0, bpm);
    // At 750 ms this gives (0.75 - 0.035) / 1.4, about 0.511, clamped to 0..1 and written to value
    // 0 of every echo node. The synth tempo itself is kept within 40 to 200.
    const double echo = juce::jlimit (0.0, 1.0, (syncedMs / 1000.0 - 0.035) / 1.4);
    for (int j = 0; j < activeSynth.nodeCount; ++j)
        if (activeSynth.nodes[(size_t) j].type == echoNodeType)
            activeSynth.nodes[(size_t) j].values[0] = echo;
}

void Player::renderGraph (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const BlockClock& clock,
                          bool running, bool reemit, int n)
{
    const bool stereo = buffer.getNumChannels() >= 2;
    float* left = stereo ? buffer.getWritePointer (0) : nullptr;
    float* right = stereo ? buffer.getWritePointer (1) : nullptr;

    // A stopped generator, or one following a song that is not playing, is silent.
    if (activeGenerator.enabled && (! running || (activePerformance.tempoSync && ! clock.playing)))
    {
        buffer.clear();
        return;
    }

    if (clock.stepClockValid)
    {
        // The engines follow the song position only when the clock has a valid ppq while playing.
        generativeEngine.timeline (clock.ppq, clock.reset);
        if (activeStudio.enabled)
            studioEngine.timeline (clock.ppq, clock.reset);
    }

    // After a reset the engines were just reset in configureGraph, so only a change without a
    // reset sends the still-sounding notes again. They come from the studio when it is on,
    // otherwise from the generator.
    if (reemit && ! clock.reset && activePerformance.midiOut)
    {
        if (activeStudio.enabled)
            studioEngine.emitActiveMidi();
        else
            generativeEngine.emitActiveMidi();
    }

    // A buffer with fewer than two channels is left untouched.
    if (stereo)
    {
        if (activeSynth.valid)
            renderSynth (buffer, midi, n);
        else if (activeStudio.enabled)
            studioEngine.process (left, right, (size_t) n);
        else if (activeGenerator.enabled)
            generativeEngine.process (left, right, (size_t) n);

        // The chain runs after whatever source filled the buffer, so in the effect build it
        // processes the input when no source is enabled.
        chain.process (left, right, (size_t) n);
    }
}

DelayEngine::Parameters Player::delayParameterValues() const noexcept
{
    DelayEngine::Parameters p;
    p.timeMs = (double) delayValues[0]->load();
    p.feedback = (double) delayValues[1]->load();
    p.mix = (double) delayValues[2]->load();
    p.toneHz = (double) delayValues[3]->load();
    p.drive = (double) delayValues[4]->load();
    return p;
}

void Player::renderDelay (juce::AudioBuffer<float>& buffer, bool reset, int n)
{
    const bool stereo = buffer.getNumChannels() >= 2;
    float* left = stereo ? buffer.getWritePointer (0) : nullptr;
    float* right = stereo ? buffer.getWritePointer (1) : nullptr;

    // Host values the delay engine rejects leave the previous target in place.
    if (const auto p = delayParameterValues(); DelayEngine::valid (p))
        delay.target = p;

    if (reset)
        delay.reset();

    if (stereo)
        delay.process (left, right, (size_t) n);
}

void Player::finishBlock (juce::MidiBuffer& midi, int n)
{
    // sweep measures due samples from this block's start, so it must run before advance moves
    // blockStart on by n.
    noteEmitter.sweep (n);
    noteEmitter.advance (n);
#if ZEVRIN_INSTRUMENT
    sendExternalMidi (midi);
#else
    juce::ignoreUnused (midi);
#endif
}

void Player::renderSynth (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int n)
{
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);
    const bool keysMode = activeSynth.mode == 0;
    int start = 0;

    // Renders up to each event and then applies it, so events act at their sample position. jlimit
    // keeps each split between the previous split and n: events at 0 and 100 in 256 samples render
    // 0, 100 and then 156 samples.
    for (const auto metadata : synthMidi)
    {
        const auto message = metadata.getMessage();
        const int p = metadata.samplePosition;

        // In keys mode with MIDI out on, incoming events are copied to the output at their own
        // positions.
        if (activePerformance.midiOut && keysMode)
            midi.addEvent (message, p);

        const int end = juce::jlimit (start, n, p);
        synthEngine.process (left + start, right + start, (size_t) (end - start), start);

        // JUCE counts a note-on of velocity 0 as a note-off here, so it releases rather than
        // starts. Every other note-on is held as a key, and only keys mode also starts a voice at
        // velocity / 127.
        if (message.isNoteOn())
        {
            synthEngine.holdKey (message.getNoteNumber());
            if (keysMode)
                synthEngine.start (message.getNoteNumber(), message.getVelocity() / 127.0, 0.0);
        }
        else if (message.isNoteOff())
        {
            synthEngine.noteOff (message.getNoteNumber());
        }
        else if (message.isAllNotesOff() || message.isAllSoundOff())
        {
            synthEngine.releaseAll();
        }

        start = end;
    }

    synthEngine.process (left + start, right + start, (size_t) (n - start), start);

    // With MIDI out off the block sends no MIDI at all.
    if (! activePerformance.midiOut)
        midi.clear();
}

void Player::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // While bypassed, the transport is still followed and sounding notes end at offset 0 through
    // the writer set earlier. reconfigure makes the next processed block reset.
    followHostTransport (buffer.getNumSamples());

    if (! activePerformance.midiOut || activeGenerator.enabled)
        midi.clear();

    noteEmitter.setSinkOnly (&midi);
    noteEmitter.flush();
    reconfigure.exchange (true);

#if ZEVRIN_INSTRUMENT
    sendExternalMidi (midi);
#endif
}

//==============================================================================
double Player::pendingMacroTarget (size_t i) const noexcept
{
    // Unlike applyMacros, this clamps out-of-range indexes, so a bad pair reads the nearest slot
    // or value. The synth's pairs apply when the pending synth is valid.
    if (pendingSynth.valid)
    {
        const auto& pair = pendingSynthPairs[i];
        return pendingSynth.nodes[(size_t) juce::jlimit (0, SynthConfig::maxNodes - 1, pair.first)]
            .values[(size_t) juce::jlimit (0, 3, pair.value)];
    }

    const auto& pair = pendingModulePairs[i];
    return pendingChain.modules[(size_t) juce::jlimit (0, ModularEngine::maxModules - 1, pair.first)]
        .values[(size_t) juce::jlimit (0, 3, pair.value)];
}

const char* Player::macroParameterId (size_t i) noexcept
{
    return macroParameterIds[i];
}

const char* Player::delayDocumentKey (size_t i) noexcept
{
    return delayDocumentKeys[i];
}

juce::Result Player::loadCreation (const juce::String& text)
{
    // A wrapped document with the expected format string is unwrapped; any other text is validated
    // as it stands.
    juce::String creationText = text;
    {
        // Only the wrapper's two members are kept: the text may be any document at all.
        juce::var parsed;
        parseJsonKeeping (text, { "format", "document" }, parsed);
        if (parsed.getProperty ("format", {}).toString() == "zevrin-licensed-v1")
            creationText = parsed.getProperty ("document", {}).toString();
    }

    juce::var document;
    const auto result = validate (creationText, document);
    // A failed validation returns before the lock, leaving every pending and working value as it
    // was.
    if (result.failed())
        return result;

    const juce::ScopedLock sl (lock);

    working = toJson (document, true, 17);
    hasSelection.exchange (true);
    loadedCreationText = working;
    changes = juce::var (new juce::DynamicObject());

    readGraph (parseJson (working));

    // Each change is wrapped in a gesture and sent to the host; plain values are converted to 0..1
    // unless they are already normalised.
    auto setParameter = [this] (const char* id, float plainValue, bool alreadyNormalised)
    {
        if (auto* parameter = parameters.getParameter (id))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (alreadyNormalised ? plainValue : parameter->convertTo0to1 (plainValue));
            parameter->endChangeGesture();
        }
    };

    if (pendingGraphMode)
    {
        for (size_t i = 0; i < 4; ++i)
            setParameter (macroParameterIds[i], (float) pendingMacroTarget (i), true);
    }
    else
    {
        const auto params = document.getProperty ("parameters", {});
        for (int i = 0; i < 5; ++i)
        {
            const juce::Identifier key (delayDocumentKeys[i]);
            // A missing delay key falls back to 0, except tone (index 3), which falls back to
            // 20000 Hz.
            const float fallback = i == 3 ? 20000.0f : 0.0f;
            const float value = params.hasProperty (key) ? (float) params.getProperty (key, {}) : fallback;
            setParameter (delayParameterIds[i], value, false);
        }
    }

    // The next block resets its engines for the new creation.
    reconfigure.exchange (true);

    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails()
                           .withLatencyChanged (true)
                           .withParameterInfoChanged (true)
                           .withProgramChanged (true)
                           .withNonParameterStateChanged (false));
    return juce::Result::ok();
}

void Player::readGraph (const juce::var& document)
{
    translate (document);
    planLineMemory();
}

void Player::translate (const juce::var& document)
{
    // Performance settings start from Performance defaults on each load, so nothing carries over
    // from the previous creation.
    pendingPerformance = Performance {};
    if (document.hasProperty ("performance"))
    {
        const auto perf = document["performance"];
        pendingPerformance.midiOut = (bool) perf["midiOut"];
        pendingPerformance.tempoSync = (bool) perf["tempoSync"];
        pendingPerformance.tempo = (double) perf["tempo"];
        pendingPerformance.division = (double) perf["division"];
    }

    const auto engine = document["engine"].toString();
    // The studio implies the generator: the studio id sets both flags, while the generative id
    // sets only the generator flag.
    pendingGenerator.enabled = engine == "zevrin-generative-v1" || engine == "zevrin-studio-v1";
    pendingStudio.enabled = engine == "zevrin-studio-v1";

    pendingSynth = SynthConfig {};
    if (engine == "zevrin-synth-v1")
    {
        const auto synth = document["synth"];
        readSynth (synth, pendingSynth);
        for (int i = 0; i < 4; ++i)
        {
            const auto control = synth["controls"][i];
            // The control's node id is matched against the node ids read above and stored as that
            // node's index; with several matches the last one wins.
            pendingSynthPairs[(size_t) i].value = (int) control["parameter"];
            const int nodeId = (int) control["node"];
            for (int j = 0; j < pendingSynth.nodeCount; ++j)
                if (pendingSynth.nodes[(size_t) j].id == nodeId)
                    pendingSynthPairs[(size_t) i].first = j;
        }
    }

    // Outside graph mode the remaining pending sections are left as they were.
    pendingGraphMode = engine == "zevrin-modular-v1" || pendingGenerator.enabled || pendingSynth.valid;
    if (! pendingGraphMode)
        return;

    if (pendingGenerator.enabled)
    {
        const auto g = document["generator"];
        // Unknown mode or scale text is stored as -1.
        pendingGenerator.mode = indexIn (g["mode"], { "ensemble", "loops", "bass", "drift" });
        pendingGenerator.scale = indexIn (g["scale"], { "minor-pentatonic", "major", "minor", "dorian" });
        pendingGenerator.root = (int) g["root"];
        pendingGenerator.seed = (int) g["seed"];
        pendingGenerator.tempo = (double) g["tempo"];
        pendingGenerator.density = (double) g["density"];
        pendingGenerator.evolution = (double) g["evolution"];
        pendingGenerator.tone = (double) g["tone"];
        pendingGenerator.sustain = (double) g["sustain"];
        for (int i = 0; i < 4; ++i)
            pendingGenerator.laneLevels[(size_t) i] = (double) g["lanes"][i];
    }

    if (pendingStudio.enabled)
        readStudio (document["studio"]);

    const auto modules = document["modules"];
    // At most ModularEngine::maxModules modules are read; extra entries are ignored.
    pendingChain.count = juce::jlimit (0, ModularEngine::maxModules, modules.size());
    for (int m = 0; m < pendingChain.count; ++m)
        readModule (modules[m], pendingChain.modules[(size_t) m]);

    for (int i = 0; i < 4; ++i)
    {
        const auto macro = document["macros"][i];
        pendingModulePairs[(size_t) i].first = (int) macro["module"];
        pendingModulePairs[(size_t) i].value = (int) macro["parameter"];
    }
}

void Player::readModule (const juce::var& module, ModuleConfig& out)
{
    // An unknown type leaves the slot's previous type, while enabled and the four values are
    // always overwritten.
    if (const int type = indexIn (module["type"], { "saturation", "delay", "chorus", "reverb" }); type >= 0)
        out.type = type;
    out.enabled = (bool) module["enabled"];
    for (int v = 0; v < 4; ++v)
        out.values[(size_t) v] = (double) module["values"][v];
}

void Player::readStudio (const juce::var& studio)
{
    auto& s = pendingStudio;
    // The studio keeps its own copy of the generator settings read just before.
    s.generator = pendingGenerator;

    const auto chords = studio["chords"];
    s.chordCount = juce::jlimit (0, (int) s.chords.size(), chords.size());
    s.chordBars = (int) studio["chordBars"];
    for (int i = 0; i < s.chordCount; ++i)
        s.chords[(size_t) i] = (int) chords[i];

    // Drop decoded samples that only the list still holds.
    sharedSamples.erase (std::remove_if (sharedSamples.begin(), sharedSamples.end(),
                                         [] (const SharedStudioSample& sample) { return sample.use_count() == 1; }),
                         sharedSamples.end());

    for (int k = 0; k < 4; ++k)
    {
        const auto voice = studio["voices"][k];
        auto& layer = s.layers[(size_t) k];
        layer.source = (int) voice["source"];
        layer.role = (int) voice["role"];
        layer.direction = (int) voice["direction"];
        layer.arpOctaves = (int) voice["arpOctaves"];
        layer.mute = (int) voice["mute"];
        layer.octave = (int) voice["octave"];
        layer.pitch = (int) voice["pitch"];
        layer.length = (int) voice["length"];
        layer.rate = (int) voice["rate"];
        layer.bus = (int) voice["bus"];
        layer.gain = (double) voice["gain"];
        layer.pan = (double) voice["pan"];
        layer.tone = (double) voice["tone"];
        layer.attack = (double) voice["attack"];
        layer.release = (double) voice["release"];
        layer.probability = (double) voice["probability"];
        layer.evolution = (double) voice["evolution"];
        for (int st = 0; st < 32; ++st)
        {
            const auto step = voice["steps"][st];
            auto& ps = layer.steps[(size_t) st];
            ps.on = (bool) step["on"];
            ps.degree = (int) step["degree"];
            ps.velocity = (double) step["velocity"];
            ps.probability = (double) step["probability"];
        }

        const auto sampleText = voice["sample"].toString();
        // A voice's sample is decoded only when its text differs from the last text seen for that
        // voice; otherwise the layer keeps its current sample.
        if (sampleText != cachedSampleTexts[(size_t) k])
        {
            cachedSampleTexts[(size_t) k] = sampleText;
            juce::MemoryOutputStream bytes;
            juce::Base64::convertFromBase64 (bytes, sampleText); // keeps what decoded before an error
            // Samples are signed 16-bit little-endian byte pairs, and an odd last byte is dropped.
            // The bytes 0x00, 0x80 give -32768, which is -1.0f.
            const auto count = bytes.getDataSize() / 2;
            std::vector<float> samples (count);
            const auto* data = static_cast<const juce::uint8*> (bytes.getData());
            for (size_t i = 0; i < count; ++i)
            {
                const auto value = (int16_t) (uint16_t) (data[2 * i] | (data[2 * i + 1] << 8));
                samples[i] = (float) value * (1.0f / 32768.0f);
            }
            layer.sample = makeStudioSample (std::move (samples));
            // The list keeps a reference so that the purge above can find samples no layer uses
            // any more.
            sharedSamples.push_back (layer.sample);
        }
    }

    auto readBus = [this] (const juce::var& bus, ChainConfig& out)
    {
        // Each bus reads at most four modules.
        out.count = juce::jlimit (0, 4, bus.size());
        for (int m = 0; m < out.count; ++m)
            readModule (bus[m], out.modules[(size_t) m]);
    };
    readBus (studio["buses"][0], s.busA);
    readBus (studio["buses"][1], s.busB);

    const auto modulations = studio["modulations"];
    s.modulationCount = juce::jlimit (0, (int) s.modulations.size(), modulations.size());
    for (int i = 0; i < s.modulationCount; ++i)
    {
        const auto mod = modulations[i];
        auto& m = s.modulations[(size_t) i];
        m.source = indexIn (mod["source"], { "lfo", "envelope", "random" });
        const auto tokens = juce::StringArray::fromTokens (mod["target"].toString(), ".", {});
        // The target splits at dots. The first token without its first character gives the layer
        // number and the second names the parameter, so "x3.tone" gives layer 3, parameter 2.
        m.layer = tokens[0].substring (1).getIntValue();
        m.parameter = indexIn (tokens[1], { "gain", "pan", "tone", "pitch" });
        m.rate = (double) mod["rate"];
        m.depth = (double) mod["depth"];
    }
}

//==============================================================================
juce::String Player::workingDocument() const
{
    const juce::ScopedLock sl (lock);
    return working;
}

juce::String Player::loadedCreation() const
{
    const juce::ScopedLock sl (lock);
    return loadedCreationText;
}

// The live edits and their readers are in PlayerEditing.cpp, the saved state in PlayerState.cpp.

#if ZEVRIN_INSTRUMENT
namespace
{
/** One virtual MIDI output for the whole program, made on first use and kept until it ends. */
juce::MidiOutput* sharedVirtualMidiOutput()
{
    // A function-local static is created once, thread-safely, on the first call; it stays null if
    // the device could not be made.
    static const std::unique_ptr<juce::MidiOutput> output = juce::MidiOutput::createNewDevice ("Zevrin MIDI Out");
    return output.get();
}
} // namespace

void Player::initialiseExternalMidi()
{
    const auto host = juce::PluginHostType().type;
    // External output is chosen at construction, only for those two hosts, and the device is made
    // right away.
    externalMidi = host == juce::PluginHostType::AppleLogic || host == juce::PluginHostType::AppleGarageBand;
    if (externalMidi)
        sharedVirtualMidiOutput();
}

void Player::sendExternalMidi (const juce::MidiBuffer& midi) const
{
    // Only blocks that carry events while the generator is enabled are forwarded, and a set
    // receiver takes them in place of the virtual device.
    if (! externalMidi || ! activeGenerator.enabled || midi.isEmpty())
        return;

    if (externalReceiver != nullptr)
    {
        for (const auto metadata : midi)
            externalReceiver->sendMessageNow (metadata.getMessage());
        return;
    }

    auto* output = sharedVirtualMidiOutput();
    if (output == nullptr)
        return;

    for (const auto metadata : midi)
        output->sendMessageNow (metadata.getMessage());
}

void Player::setExternalMidi (bool on, ExternalMidiReceiver* receiver)
{
    externalMidi = on;
    externalReceiver = receiver;
    // Turning output on without a receiver makes sure the shared device exists.
    if (on && receiver == nullptr)
        sharedVirtualMidiOutput();
}

juce::MidiOutput* Player::virtualMidiOutput()
{
    return sharedVirtualMidiOutput();
}
#endif

// Player::createEditor is defined with the editor (editor/Editor.cpp), built per variant.

} // namespace zevrin

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE calls this to create each plugin instance, and the host owns the returned processor.
    return new zevrin::Player();
}
