#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "engines/DelayEngine.h"
#include "engines/GenerativeEngine.h"
#include "engines/ModularEngine.h"
#include "engines/StudioConfig.h"
#include "engines/StudioEngine.h"
#include "engines/SynthConfig.h"
#include "engines/SynthEngine.h"
#include "player/HostTransport.h"
#include "player/LineMemory.h"
#include "player/NoteEmitter.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#ifndef ZEVRIN_INSTRUMENT
 #define ZEVRIN_INSTRUMENT 0
#endif

namespace zevrin
{

/** The plug-in's audio processor: one instance of every engine, the creation as loaded, the
    working document with its runtime changes, and the pending/active engine configurations.

    The message thread writes pending members under `lock`; processBlock only tries the lock and,
    when it gets it, copies pending into active. The audio thread never waits. */
class Player : public juce::AudioProcessor
{
public:
    struct Performance
    {
        bool midiOut = false;
        bool tempoSync = false;
        double tempo = 120.0;
        double division = 0.5;
    };

    struct MacroPair
    {
        int first = 0;  // module index, or synth node position
        int value = 0;  // value index
    };

    using MacroPairs = std::array<MacroPair, 4>;

    /** Message thread. */
    Player();
    ~Player() override;

    const juce::String getName() const override;

    /** Message thread, while no block runs. */
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}

    /** Audio thread. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    /** Audio thread. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override { return 540.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    /** Any thread: only raises the reconfigure flag. */
    void reset() override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    /** Message thread. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Message thread. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** Validates a creation text (or a delivered creation file) and makes it current.
        Message thread only. */
    juce::Result loadCreation (const juce::String& text);

    /** Translates a validated document into the pending engine configuration, and makes the line
        and comb memory it reaches ready for the audio thread to take over with it. Caller holds
        lock. Message thread. */
    void readGraph (const juce::var& document);

    /** The working document (current creation with runtime changes) as one-line JSON. */
    juce::String workingDocument() const;
    /** The creation as last loaded or restored, without runtime changes. */
    juce::String loadedCreation() const;
    /** A copy of the runtime changes object. */
    juce::var runtimeChanges() const;

    //==============================================================================
    // Live edits of the playing creation. Each edits a parsed copy of the working document under
    // the lock, writes it back and records one runtime change. Message thread only.

    /** One faceplate panel control: a "synth." control path or a studio control target. */
    void setStudioTarget (const juce::String& target, double value);
    /** One of the four generator values (density, evolution, tone, sustain), index 0 to 3. */
    void setGeneratorValue (int index, double value);
    /** The MIDI-out switch; does nothing on creations without performance settings. */
    void setMidiOut (bool on);
    /** The "Follow song tempo" switch; does nothing on creations without performance settings. */
    void setTempoSync (bool on);

    // What the editor and the faceplate page read. Message thread.

    /** The working document with the live parameter values written in, as indented JSON. */
    juce::String exportCreation() const;
    juce::String creationName() const;
    /** The creation's name followed by a middle dot and "saved sound" (the library menu's text). */
    juce::String loadedLabel() const;
    /** The appearance accent as an opaque colour. */
    juce::Colour accent() const;
    /** The label of panel control (synth creations) or macro index 0 to 3. */
    juce::String macroLabel (int index) const;
    /** Generator density, evolution, tone or sustain for index 0 to 3; 0 when absent. */
    double generatorValue (int index) const;

    juce::AudioProcessorValueTreeState& getParameters() noexcept { return parameters; }

    /** True when the device rate was one the engines accept; otherwise blocks pass audio through. */
    bool isPreparedForAudio() const noexcept { return preparedRate.load(); }

#if ZEVRIN_INSTRUMENT
    /** Sends the block's outgoing MIDI to the shared virtual output. Audio thread. */
    void sendExternalMidi (const juce::MidiBuffer& midi) const;

    /** Receives what would go to the virtual output, in place of it. */
    struct ExternalMidiReceiver
    {
        virtual ~ExternalMidiReceiver() = default;
        virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
    };

    /** Seam for hosts that are not detected and for tests: switches external MIDI on or off and,
        with a receiver, sends there instead of the virtual output. Message thread, before audio
        starts. */
    void setExternalMidi (bool on, ExternalMidiReceiver* receiver = nullptr);
    bool isExternalMidiOn() const noexcept { return externalMidi; }

    /** The program's shared virtual output "Zevrin MIDI Out", made on first use; null when the
        system has no MIDI sequencer. */
    static juce::MidiOutput* virtualMidiOutput();
#endif

    //==============================================================================
    // Shared with the editor and the tests: flags read without the lock.
    std::atomic<bool> generatorRunning { true };
    std::atomic<bool> hasSelection { false };
    std::atomic<double> hostTempo { 0.0 };

    /** Seam for tests and hosts that are not detected: the play head read every block is the
        framework's unless this is set. */
    void setPlayHeadOverride (juce::AudioPlayHead* playHead) noexcept { playHeadOverride = playHead; }

    juce::CriticalSection& getLock() noexcept { return lock; }

    // The engines as the audio thread left them; read only while no block runs (tests, meters).
    const DelayEngine& delayEngineState() const noexcept { return delay; }
    const ModularEngine& effectChainState() const noexcept { return chain; }
    const GenerativeEngine& generativeEngineState() const noexcept { return generativeEngine; }
    const StudioEngine& studioEngineState() const noexcept { return studioEngine; }
    const SynthEngine& synthEngineState() const noexcept { return synthEngine; }

    /** Samples of line and comb memory the engines hold, and samples waiting to be handed to them
        or freed after they handed them back. Message thread; takes the lock. */
    struct LineMemoryFigures
    {
        size_t held = 0, waiting = 0;
    };
    LineMemoryFigures lineMemoryInUse();

    // Pending members the editor reads under the lock.
    const Performance& pendingPerformanceUnderLock() const noexcept { return pendingPerformance; }
    bool pendingGraphModeUnderLock() const noexcept { return pendingGraphMode; }
    const ChainConfig& pendingChainUnderLock() const noexcept { return pendingChain; }
    const GenerativeConfig& pendingGeneratorUnderLock() const noexcept { return pendingGenerator; }
    const StudioConfig& pendingStudioUnderLock() const noexcept { return pendingStudio; }
    const SynthConfig& pendingSynthUnderLock() const noexcept { return pendingSynth; }
    const MacroPairs& pendingModulePairsUnderLock() const noexcept { return pendingModulePairs; }
    const MacroPairs& pendingSynthPairsUnderLock() const noexcept { return pendingSynthPairs; }
    size_t sharedSampleCountUnderLock() const noexcept { return sharedSamples.size(); }

private:
    static BusesProperties busesForBuild();
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    static void writeRawMidi (void* sink, int sampleOffset, int status, int data1, int data2);

    void translate (const juce::var& document);
    void readModule (const juce::var& module, ModuleConfig& out);
    void readStudio (const juce::var& studio);
#if ZEVRIN_INSTRUMENT
    void initialiseExternalMidi();
#endif
    void renderSynth (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int n);
    /** The value macro i drives in the pending configuration: its synth node value, else its chain
        module value. Caller holds lock. */
    double pendingMacroTarget (size_t i) const noexcept;
    static const char* macroParameterId (size_t i) noexcept;
    /** The delay document's member for delay parameter i (0 to 4). */
    static const char* delayDocumentKey (size_t i) noexcept;
    void resetGenerativeEngine() noexcept;
    /** Copies the pending configuration into the active one. Audio thread under the lock, or
        prepareToPlay. */
    void takeOverPending() noexcept;
    LineMemory::Engines lineEngines() noexcept { return { delay, chain, studioEngine, synthEngine }; }
    /** The lines the pending configuration reaches at the prepared rate; none while nothing is
        selected. Caller holds lock. */
    LineMemory::Lengths pendingReach() const noexcept;
    /** Plans the pending configuration's memory and has what comes back freed. Caller holds lock. */
    void planLineMemory();
    /** Hands waiting lines to the engines when the lock is free, without the configuration. Audio
        thread, while nothing is selected. */
    void handOverLinesOnly() noexcept;
    // The stages of processBlock, in the order it runs them. Audio thread.

    /** What the host's clock means for this block. */
    struct BlockClock
    {
        double bpm = 120.0;
        double ppq = 0.0;
        bool playing = true;
        bool stepClockValid = false; // ppq may place the generators' steps
        bool reset = false;          // the engines start afresh
    };

    /** Clears the instrument's output, or copies a mono input to both channels; false when
        nothing is selected or the rate is unsupported, and the block is done. */
    bool beginBlock (juce::AudioBuffer<float>& buffer, int n);
    /** Takes over the pending configuration and the line memory it reaches when that costs no wait. */
    void takeOverPendingWithoutWaiting() noexcept;
    void routeIncomingMidi (juce::MidiBuffer& midi) noexcept;
    /** Tempo, musical position and whether to reset, from the host when following its tempo.
        Updates what the previous block saw of the host. */
    BlockClock readBlockClock (const juce::Optional<juce::AudioPlayHead::PositionInfo>& hostPosition, int n) noexcept;
    /** Ends sounding notes where needed; true when the engines should send theirs again. */
    bool decideNoteEmission (const BlockClock& clock, bool running) noexcept;
    void connectEnginesToEmitter() noexcept;
    /** Macros, tempo sync and resets into the graph engines. */
    void configureGraph (const BlockClock& clock);
    template <typename Slots>
    void applyMacros (const MacroPairs& pairs, Slots& slots, int slotCount) noexcept;
    /** Delay modules and generator tempi follow bpm; returns the synced delay time in ms. */
    double syncGraphToTempo (double bpm) noexcept;
    void syncSynthToTempo (double bpm, double syncedMs) noexcept;
    void renderGraph (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const BlockClock& clock,
                      bool running, bool reemit, int n);
    DelayEngine::Parameters delayParameterValues() const noexcept;
    void renderDelay (juce::AudioBuffer<float>& buffer, bool reset, int n);
    void finishBlock (juce::MidiBuffer& midi, int n);
    /** The host's position at this block's start, followed from block to block. Audio thread. */
    juce::Optional<juce::AudioPlayHead::PositionInfo> followHostTransport (int numSamples) noexcept;
    std::array<int, 17> renderSnapshot() const noexcept;

    juce::AudioProcessorValueTreeState parameters;

    juce::String loadedCreationText;
    juce::var changes { new juce::DynamicObject() };

    bool externalMidi = false;
#if ZEVRIN_INSTRUMENT
    ExternalMidiReceiver* externalReceiver = nullptr;
#endif

    Performance pendingPerformance, activePerformance;
    NoteEmitter noteEmitter;
    double processingSampleRate = 48000.0;

    // What the previous block saw.
    HostTransport transport;
    double expectedPosition = 0.0;
    bool lastMidiOut = false, lastGeneratorRunning = false, lastTempoSync = false;
    bool lastPlaying = false, lastPositionValid = false;
    std::array<int, 17> lastSnapshot {};

    StudioEngine studioEngine;
    SynthEngine synthEngine;
    juce::MidiBuffer synthMidi;
    SynthConfig pendingSynth, activeSynth;
    MacroPairs pendingSynthPairs {}, activeSynthPairs {};
    StudioConfig pendingStudio, activeStudio;

    // Decoded studio samples: the list keeps one more reference so that the audio thread never
    // releases one; readGraph prunes entries nothing else holds, on the message thread.
    std::array<juce::String, 4> cachedSampleTexts;
    std::vector<SharedStudioSample> sharedSamples;

    GenerativeEngine generativeEngine;
    GenerativeConfig pendingGenerator, activeGenerator;
    ModularEngine chain;
    ChainConfig pendingChain, activeChain;
    bool pendingGraphMode = false, activeGraphMode = false;
    MacroPairs pendingModulePairs {}, activeModulePairs {};
    std::array<std::atomic<float>*, 4> macroValues {};

    DelayEngine delay;
    std::array<std::atomic<float>*, 5> delayValues {};

    std::atomic<bool> reconfigure { false };
    std::atomic<bool> preparedRate { true };
    juce::CriticalSection lock;
    juce::String working;

    // Line and comb memory on its way between the message thread and the engines (under lock), the
    // rate it is made for (0 while no supported rate is prepared), and a timer that frees on the
    // message thread what the engines handed back.
    LineMemory lineMemory;
    double memoryRate = 0.0;
    struct ReturnedLines : juce::Timer
    {
        explicit ReturnedLines (Player& p) : owner (p) {}
        void timerCallback() override;
        Player& owner;
    };
    ReturnedLines returnedLines { *this };

    juce::AudioPlayHead* playHeadOverride = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Player)
};

} // namespace zevrin
