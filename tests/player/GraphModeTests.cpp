// Graph-mode block processing, the note emitter, document translation and loading, driven through a
// real Player with a scripted play head: timing of MIDI across blocks, tempo sync, transport and
// jump resets, the synth's sample-accurate event split, the try-lock fallback, and real-time safety
// of every creation kind at several rates and block sizes.

#include "tests/player/PlayerTestSupport.h"

#include "documents/Documents.h"
#include "tests/documents/Fixtures.h"
#include "tests/support/BlockSplit.h"
#include "tests/support/RealtimeCheck.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace zevrin;
using namespace zevrin::test;

namespace
{
//==============================================================================
// Documents

juce::String withPerformance (const juce::String& text, bool midiOut, bool tempoSync, double tempo = 120.0, double division = 0.5)
{
    // The performance object replaces any earlier one as a whole. Settings not passed take the
    // defaults shown here: tempo 120 and division 0.5.
    return edited (text, [&] (juce::var& d)
    {
        if (d["engine"].toString().startsWith ("zevrin-delay"))
            return; // delay documents carry no performance settings
        auto perf = juce::var (new juce::DynamicObject());
        perf.getDynamicObject()->setProperty ("midiOut", midiOut);
        perf.getDynamicObject()->setProperty ("tempoSync", tempoSync);
        perf.getDynamicObject()->setProperty ("tempo", tempo);
        perf.getDynamicObject()->setProperty ("division", division);
        d.getDynamicObject()->setProperty ("performance", perf);
    });
}

// A generative creation that plays often and holds its notes long enough to overlap many blocks.
juce::String busyGenerative (int seed = 4242)
{
    // Tempo 160 is the document tempo that the tempo tests expect whenever no host tempo applies.
    // The seed parameter lets the try-lock test tell two loaded creations apart by reading back
    // 4242 or 777.
    return edited (generativeDocument(), [seed] (juce::var& d)
    {
        auto* g = d["generator"].getDynamicObject();
        g->setProperty ("tempo", 160);
        g->setProperty ("density", 1.0);
        g->setProperty ("sustain", 0.9);
        g->setProperty ("seed", seed);
    });
}

// Base64 of the 16-bit little-endian values -32768 and 32767.
const char* const extremeSample = "AID/fw==";

// A short decaying tone as 16-bit little-endian Base64, so the sample source really plays.
juce::String toneSample (double frequency)
{
    // The 4000 samples are computed as if the rate were 16000 Hz. At 440 one period is about 36.4
    // samples, and the decay divides the level by e every 2000 samples. The peak of 20000 stays
    // inside the 16-bit range.
    juce::MemoryOutputStream bytes;
    for (int i = 0; i < 4000; ++i)
    {
        const auto v = (int16_t) std::lround (20000.0 * std::sin (i * frequency * 2.0 * juce::MathConstants<double>::pi / 16000.0)
                                              * std::exp (-i / 2000.0));
        // MemoryOutputStream::writeShort writes little-endian, which is the byte order the
        // existing comment describes.
        bytes.writeShort (v);
    }
    return juce::Base64::toBase64 (bytes.getData(), bytes.getDataSize());
}

// The studio fixture whose second layer plays a decoded sample.
juce::String studioWithSample (const juce::String& sample = toneSample (440.0))
{
    return edited (studioDocument(), [&] (juce::var& d)
    {
        // voices/1 is the second layer. DocumentTranslation reads it back as layers[1].
        set (d, "studio/voices/1/source", 4);
        set (d, "studio/voices/1/sample", sample);
        set (d, "studio/voices/1/sampleName", "tone");
    });
}

// The synth fixture with an echo node between its filter and its output.
juce::String synthWithEcho()
{
    return edited (synthDocument(), [] (juce::var& d)
    {
        // The new node gets id 4 and its first value is 0.3, which is what the tempo test expects
        // the echo to keep while sync is off. Cable 1 is redirected into the echo, and a new cable
        // carries the echo on to node 3.
        at (d, "synth/nodes").getArray()->add (parseJson (R"({"id":4,"type":"echo","values":[0.3,0.4,0.2,0.5]})"));
        set (d, "synth/cables/1/to", 4);
        at (d, "synth/cables").getArray()->add (parseJson (R"({"from":4,"to":3,"target":-1,"amount":1})"));
    });
}

juce::String colourDelay()
{
    // The new engine name still begins with "zevrin-delay", so withPerformance leaves this
    // document unchanged as well.
    return edited (delayDocument(), [] (juce::var& d)
    {
        d.getDynamicObject()->setProperty ("engine", "zevrin-delay-colour-v1");
        auto* params = d["parameters"].getDynamicObject();
        params->setProperty ("timeMs", 250.0);
        params->setProperty ("toneHz", 3000.0);
        params->setProperty ("drive", 0.4);
    });
}

// text is a plain function pointer so that each test builds its own fresh document. The two flags
// decide whether a rig feeds audio, incoming notes or neither.
struct Kind
{
    const char* name;
    juce::String (*text)();
    bool generator; // generative or studio: silent while stopped, notes through the emitter
    bool synth;     // fed with incoming notes
};

// Six kinds, three of which are delays, modular and synth, which process input, and two of which
// generate their own notes. Captureless lambdas convert to the function pointer in Kind.
const Kind everyKind[] = {
    { "delay", [] { return delayDocument(); }, false, false },
    { "colour delay", [] { return colourDelay(); }, false, false },
    { "modular", [] { return modularDocument(); }, false, false },
    { "generative", [] { return busyGenerative(); }, true, false },
    { "studio", [] { return studioWithSample(); }, true, false },
    { "synth", [] { return synthWithEcho(); }, false, true },
};

//==============================================================================
// MIDI as absolute sample times

struct Event
{
    // time is an absolute sample index counted from the rig's first block, not an offset within a
    // block.
    int64_t time;
    int status, data1, data2;

    bool operator== (const Event& o) const { return time == o.time && status == o.status && data1 == o.data1 && data2 == o.data2; }
    bool isNoteOn() const { return (status & 0xf0) == 0x90; }
    bool isNoteOff() const { return (status & 0xf0) == 0x80; }
    // Channel times 128 plus note gives each channel and note pair its own key in 0 to 2047. For
    // example, channel 2 note 60 is 316.
    int key() const { return (status & 0x0f) * 128 + data1; }
};

std::ostream& operator<< (std::ostream& os, const Event& e)
{
    return os << "{" << e.time << ": " << std::hex << e.status << std::dec << " " << e.data1 << " " << e.data2 << "}";
}

// Missing data bytes are recorded as 0, so short messages still compare equal field by field.
void appendEvents (const juce::MidiBuffer& midi, int64_t blockStart, std::vector<Event>& out)
{
    for (const auto m : midi)
    {
        const int b1 = m.numBytes > 1 ? m.data[1] : 0;
        const int b2 = m.numBytes > 2 ? m.data[2] : 0;
        out.push_back ({ blockStart + m.samplePosition, m.data[0], b1, b2 });
    }
}

/** Checks that every note-off ends a sounding note, that no note starts while the same channel and
    note still sound, and returns the notes still sounding at the end. */
std::set<int> checkPairing (const std::vector<Event>& events)
{
    // A note-on of velocity 0 counts as a note-on here. It then fails the velocity check, so the
    // player's output must never use that form to end a note. The EXPECTs let the scan go on past
    // the first failure.
    std::set<int> sounding;
    for (const auto& e : events)
    {
        if (e.isNoteOff())
        {
            EXPECT_EQ (sounding.erase (e.key()), 1u) << "note-off without a sounding note " << e;
            EXPECT_EQ (e.data2, 0) << e;
        }
        else if (e.isNoteOn())
        {
            EXPECT_TRUE (sounding.insert (e.key()).second) << "note-on over a sounding note " << e;
            EXPECT_GE (e.data2, 1) << e;
        }
    }
    return sounding;
}

//==============================================================================
/** A Player with a scripted host: input audio, incoming MIDI at absolute times, a transport that
    advances exactly as the block lengths say, and everything the player outputs, kept in absolute
    sample time. */
struct Rig
{
    // maxBlock sizes both the prepare and the scratch buffer, so no block may be longer than it.
    // Reserving 64 KiB for the MIDI buffer up front keeps it from growing during the runs that
    // count allocations.
    explicit Rig (double sampleRate = 48000.0, int maxBlock = 2048)
        : rate (sampleRate), buffer (2, maxBlock)
    {
        player.setPlayHeadOverride (&head);
        player.prepareToPlay (rate, maxBlock);
        midi.ensureSize (1 << 16);
    }

    void load (const juce::String& text)
    {
        const auto result = player.loadCreation (text);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    /** Renders n samples. Incoming events due in this block are handed over at their offsets. */
    void block (int n)
    {
        // The view borrows the buffer's channel pointers with a length of n and copies nothing.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
        // The signal is keyed by absolute position, so the input stays continuous however the run
        // is split into blocks.
        if (audioInput)
            fillSignal (view, position);
        else
            view.clear();

        midi.clear();
        // input must be sorted by time. Events are handed over while they fall before the block's
        // end, at the offset time minus position.
        while (nextInput < input.size() && input[nextInput].time < position + n)
        {
            const auto& e = input[nextInput++];
            midi.addEvent (juce::MidiMessage (e.status, e.data1, e.data2), (int) (e.time - position));
        }

        // When useHead is false the head is left alone, so a position set directly on it by a test
        // stays in place. A host that reports only changes sends an empty position in every other
        // block.
        if (useHead && (! reportsOnChangeOnly || reportNext))
            head.set (bpm, ppq, playing);
        else if (useHead)
            head.position.reset();
        // Cleared after every block, so a change is reported only in the block that follows it.
        reportNext = false;

        if (bypass)
            player.processBlockBypassed (view, midi);
        else
            player.processBlock (view, midi);
        // Non-finite samples are counted even when record is false, so the realtime test can still
        // check them.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                nonFinite += std::isfinite (view.getSample (ch, i)) ? 0 : 1;

        // The realtime test turns recording off so these vectors do not grow inside the measured
        // runs.
        if (record)
        {
            appendEvents (midi, position, events);
            for (int ch = 0; ch < 2; ++ch)
                output[(size_t) ch].insert (output[(size_t) ch].end(), view.getReadPointer (ch), view.getReadPointer (ch) + n);
        }
        lastBlock = { position, n };

        // The transport advances after the block, so the next block reports the position of its
        // own first sample. For example, 512 samples at 48 kHz and 120 BPM add 512 / 48000 × 2 ≈
        // 0.0213 quarter notes. A stopped host keeps its position.
        if (useHead && playing)
            ppq = ppq + ((double) n / rate) * bpm / 60.0;
        position += n;
    }

    void blocks (int count, int n)
    {
        for (int i = 0; i < count; ++i)
            block (n);
    }

    /** The recorded output from sample start on (both channels, interleaved per channel). */
    std::vector<float> outputRange (int64_t start, int64_t length) const
    {
        std::vector<float> r;
        for (int ch = 0; ch < 2; ++ch)
            r.insert (r.end(), output[(size_t) ch].begin() + start, output[(size_t) ch].begin() + start + length);
        return r;
    }

    // The range is half-open: events at start are included and events at end are not.
    std::vector<Event> eventsIn (int64_t start, int64_t end) const
    {
        std::vector<Event> r;
        for (const auto& e : events)
            if (e.time >= start && e.time < end)
                r.push_back (e);
        return r;
    }

    double rate;
    Player player;
    FakePlayHead head;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;

    // With useHead false the player never gets a position from the head unless a test sets one
    // itself.
    bool audioInput = true, record = true, useHead = false, playing = true, bypass = false;
    // A host that sends its position only when it changes: in the next block and in blocks after
    // the test sets reportNext (a locate, a tempo change, a start or a stop).
    bool reportsOnChangeOnly = false, reportNext = true;
    int64_t nonFinite = 0;
    double bpm = 120.0, ppq = 0.0;
    std::vector<Event> input;
    size_t nextInput = 0;

    int64_t position = 0;
    // lastBlock holds the start sample and the length of the block rendered last.
    std::pair<int64_t, int> lastBlock {};
    std::vector<Event> events;
    std::array<std::vector<float>, 2> output;
};

// The end is clamped to the vector's size, and a start past the end gives 0.
float peakOf (const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    float peak = 0.0f;
    for (size_t i = from; i < std::min (to, v.size()); ++i)
        peak = std::max (peak, std::abs (v[i]));
    return peak;
}

/** Keeps the player's critical section held from another thread (as the editor would) for the
    lifetime of the object. */
class HeldLock
{
public:
    // The thread takes the player's lock before the mutex, so while it waits on the condition it
    // releases only the mutex and keeps the player locked. The constructor returns only after
    // locked is set, so the lock is certainly held before the caller renders.
    explicit HeldLock (Player& player)
        : thread ([this, &player]
          {
              const juce::ScopedLock sl (player.getLock());
              std::unique_lock<std::mutex> g (m);
              locked = true;
              cv.notify_all();
              cv.wait (g, [this] { return released; });
          })
    {
        std::unique_lock<std::mutex> g (m);
        cv.wait (g, [this] { return locked; });
    }

    // released is set under the mutex before the notify, so the thread cannot miss the wake-up.
    // Its ScopedLock lets go of the player when the thread function returns, before join
    // completes.
    ~HeldLock()
    {
        {
            std::lock_guard<std::mutex> g (m);
            released = true;
        }
        cv.notify_all();
        thread.join();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool locked = false, released = false;
    // The thread is declared last, so the mutex, the condition and the flags are built before the
    // thread starts using them.
    std::thread thread;
};

//==============================================================================
/** The note emitter alone, writing into a MidiBuffer block after block. */
struct EmitterRig
{
    // sink is the MidiBuffer passed to setSink. Each call adds exactly three bytes at the given
    // offset.
    static void write (void* sink, int offset, int status, int d1, int d2)
    {
        const juce::uint8 bytes[3] = { (juce::uint8) status, (juce::uint8) d1, (juce::uint8) d2 };
        static_cast<juce::MidiBuffer*> (sink)->addEvent (bytes, 3, offset);
    }

    // reset sets the rate and puts the block start back at 0.
    explicit EmitterRig (double rate = 48000.0) { emitter.reset (rate); }

    /** One block of n samples: fn emits, then the sweep runs and the block start advances. */
    void block (int n, const std::function<void()>& fn = {})
    {
        midi.clear();
        emitter.setSink (&midi, withWriter ? &write : nullptr);
        if (fn)
            fn();
        emitter.sweep (n);
        appendEvents (midi, emitter.getBlockStart(), events);
        emitter.advance (n);
        ++count;
    }

    void emit (int offset, int note, int channel, double velocity, double seconds)
    {
        // NoteEmitter::emit is a static call that takes the emitter as its first argument, so the
        // rig passes its own emitter's address.
        NoteEmitter::emit (&emitter, offset, note, channel, velocity, seconds);
    }

    NoteEmitter emitter;
    juce::MidiBuffer midi;
    std::vector<Event> events;
    bool withWriter = true;
    int count = 0;
};
} // namespace

//==============================================================================
TEST (NoteEmitterTiming, NoteOffLandsInTheBlockHoldingItsEnd)
{
    // The off is due at offset plus the note length rounded to samples, and the length is at least
    // one sample. For example, 100 + 0.5 × 48000 = 24100 = 47 × 512 + 36, so the off lands at
    // offset 36 of block 47.
    struct Case { double rate; int blockSize; int offset; double seconds; int64_t blockOfOff; int offsetOfOff; };
    const Case cases[] = {
        { 48000.0, 512, 100, 0.5, 47, 36 },                 // due at 24100: the 48th block starts at 24064
        { 48000.0, 512, 10, 0.0, 0, 11 },                   // zero length still lasts one sample
        { 48000.0, 512, 10, -3.0, 0, 11 },                  // so does a negative one
        { 48000.0, 512, 10, 0.4 / 48000.0, 0, 11 },         // and one shorter than half a sample
        { 48000.0, 512, 10, 1.5 / 48000.0, 0, 12 },         // 1.5 samples round away from zero
        { 48000.0, 512, 500, 12.0 / 48000.0, 1, 0 },        // due exactly on the next block's first sample
        { 48000.0, 512, 500, 11.0 / 48000.0, 0, 511 },      // due on this block's last sample
        { 44100.0, 64, 0, 1.0, 689, 4 },                    // 44100 = 689 × 64 + 4
        { 96000.0, 2048, 2047, 10.0, 469, 1535 },           // 962047 = 469 × 2048 + 1535
        { 48000.0, 1, 0, 0.01, 480, 0 },                    // single-sample blocks
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, blocks of " << c.blockSize << ", offset " << c.offset << ", " << c.seconds << " s");
        EmitterRig rig (c.rate);
        // Channel 2 gives status 0x92. Velocity 1.0 becomes byte 110, as the velocity test shows.
        rig.block (c.blockSize, [&] { rig.emit (c.offset, 60, 2, 1.0, c.seconds); });
        // The loop runs three blocks past the one that holds the off, so a note-off that came late
        // or twice would show as a third event.
        while (rig.count < c.blockOfOff + 3)
            rig.block (c.blockSize);

        ASSERT_EQ (rig.events.size(), 2u);
        EXPECT_EQ (rig.events[0], (Event { c.offset, 0x92, 60, 110 }));
        const auto dueAt = c.blockOfOff * c.blockSize + c.offsetOfOff;
        EXPECT_EQ (rig.events[1], (Event { dueAt, 0x82, 60, 0 }));
    }
}

// The byte is velocity × 110 rounded half away from zero and kept within 1 to 127. For example,
// 0.75 gives 82.5, which rounds to 83. 0.004 gives 0.44, which rounds to 0 and is raised to 1.
// 1.15454 gives 126.9994, which rounds to 127. NaN becomes 1 and infinity becomes 127.
TEST (NoteEmitterTiming, VelocityBytesRoundHalvesAwayAndNeverReachZero)
{
    struct Case { double velocity; int byte; };
    const Case cases[] = {
        { 0.5, 55 }, { 1.0, 110 }, { 2.0, 127 }, { 0.75, 83 }, { 0.25, 28 },
        { 0.0, 1 }, { -0.5, 1 }, { 0.004, 1 }, { 1.16, 127 }, { 1.15454, 127 }, { 1.1, 121 },
        { std::numeric_limits<double>::quiet_NaN(), 1 }, { std::numeric_limits<double>::infinity(), 127 },
    };
    for (const auto& c : cases)
    {
        EmitterRig rig;
        // The note lasts a whole second, so this 64-sample block holds only its note-on.
        rig.block (64, [&] { rig.emit (5, 70, 0, c.velocity, 1.0); });
        ASSERT_EQ (rig.events.size(), 1u);
        EXPECT_EQ (rig.events[0].data2, c.byte) << c.velocity;
    }
}

TEST (NoteEmitterTiming, RetriggerEndsTheSoundingNoteBeforeTheNewOne)
{
    // The first note, then the same channel and note again in a later (or the same) block.
    struct Case
    {
        const char* name;
        int firstOffset; double firstSamples; int secondBlock; int secondOffset; int secondChannel;
        std::vector<Event> expected; // in the order the receiver gets them
    };
    // An infinite length becomes a held note, which never ends by itself.
    const double held = std::numeric_limits<double>::infinity();
    // The second note always lasts 960 samples, 20 ms at 48 kHz. In the third case the first note
    // starts at 100 and lasts 1000 samples, so its off is due at 1100 = 1024 + 76, in block 2,
    // just before the retrigger at 1024 + 300. In the first case no off appears at 5000, because
    // the retrigger replaced the first note's entry.
    const Case cases[] = {
        { "sounding until 5000, again at 200", 0, 5000, 0, 200, 3,
          { { 0, 0x93, 64, 110 }, { 200, 0x83, 64, 0 }, { 200, 0x93, 64, 110 }, { 200 + 960, 0x83, 64, 0 } } },
        { "due at 150 of this block, again at 200", 0, 150, 0, 200, 3,
          { { 0, 0x93, 64, 110 }, { 150, 0x83, 64, 0 }, { 200, 0x93, 64, 110 }, { 200 + 960, 0x83, 64, 0 } } },
        { "due at 76 of a later block, again at 300 there", 100, 1000, 2, 300, 3,
          { { 100, 0x93, 64, 110 }, { 1024 + 76, 0x83, 64, 0 }, { 1024 + 300, 0x93, 64, 110 }, { 1024 + 300 + 960, 0x83, 64, 0 } } },
        { "held, again in a later block at 0", 7, held, 5, 0, 3,
          { { 7, 0x93, 64, 110 }, { 5 * 512, 0x83, 64, 0 }, { 5 * 512, 0x93, 64, 110 }, { 5 * 512 + 960, 0x83, 64, 0 } } },
        { "another channel is another note", 0, 5000, 0, 200, 4,
          { { 0, 0x93, 64, 110 }, { 200, 0x94, 64, 110 }, { 200 + 960, 0x84, 64, 0 }, { 5000, 0x83, 64, 0 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EmitterRig rig;
        // Twelve blocks of 512 reach 6144, past the latest expected event at 5000.
        for (int b = 0; b < 12; ++b)
            rig.block (512, [&]
            {
                if (b == 0)
                    rig.emit (c.firstOffset, 64, 3, 1.0, c.firstSamples / 48000.0);
                if (b == c.secondBlock)
                    rig.emit (c.secondOffset, 64, c.secondChannel, 1.0, 960.0 / 48000.0);
            });
        EXPECT_EQ (rig.events, c.expected);
    }
}

TEST (NoteEmitterTiming, FlushEndsEverySoundingNoteAtZeroAndOnlyFlushOrRetriggerEndsAHeldNote)
{
    EmitterRig rig;
    const double held = std::numeric_limits<double>::infinity();
    // The 0.001 s note lasts 48 samples, from 40 to 88, so it ends in this block. The 100 s note
    // would not end within the 2000 blocks of 256 that follow, about 10.7 s.
    rig.block (256, [&]
    {
        rig.emit (10, 40, 0, 0.5, held);
        rig.emit (20, 41, 15, 0.5, std::numeric_limits<double>::quiet_NaN()); // also held
        rig.emit (30, 42, 1, 0.5, 100.0);
        rig.emit (40, 43, 0, 0.5, 0.001); // ends in this block's sweep
    });
    for (int b = 0; b < 2000; ++b) // more than ten seconds: the held notes stay
        rig.block (256);
    // Five events: four note-ons and the short note's off. The 100 s note is still sounding and is
    // left to the flush below.
    EXPECT_EQ (rig.events.size(), 5u);
    EXPECT_EQ (rig.emitter.entry (0, 40), NoteEmitter::heldEntry);
    EXPECT_EQ (rig.emitter.entry (15, 41), NoteEmitter::heldEntry);

    rig.events.clear();
    rig.block (256, [&] { rig.emitter.flush(); });
    // getBlockStart has already moved past the flush block, so that block started 256 samples
    // earlier.
    const auto start = rig.emitter.getBlockStart() - 256;
    // Index order: channel 0 before channel 1 before channel 15.
    const std::vector<Event> expected { { start, 0x80, 40, 0 }, { start, 0x81, 42, 0 }, { start, 0x8f, 41, 0 } };
    EXPECT_EQ (rig.events, expected);
    for (int ch = 0; ch < 16; ++ch)
        for (int note = 0; note < 128; ++note)
            ASSERT_EQ (rig.emitter.entry (ch, note), NoteEmitter::freeEntry);

    rig.events.clear();
    for (int b = 0; b < 2000; ++b)
        rig.block (256);
    EXPECT_TRUE (rig.events.empty());
}

TEST (NoteEmitterTiming, WithoutAWriterNotesAreTrackedSilentlyAndResetForgetsThem)
{
    EmitterRig rig;
    rig.withWriter = false;
    rig.block (512, [&] { rig.emit (3, 60, 0, 1.0, 1.0); });
    EXPECT_TRUE (rig.events.empty());
    // entry holds the absolute sample at which the off is due: 3 + 1.0 × 48000.
    EXPECT_EQ (rig.emitter.entry (0, 60), 3 + 48000);
    EXPECT_FALSE (rig.emitter.hasRawWriter());

    rig.withWriter = true;
    rig.block (512, [&] { rig.emitter.flush(); });
    // The flush happens in the second block, so the off is written at that block's start, sample
    // 512, even though the note was tracked without a writer.
    EXPECT_EQ (rig.events, (std::vector<Event> { { 512, 0x80, 60, 0 } }));

    rig.block (512, [&] { rig.emit (0, 61, 0, 1.0, 1.0); });
    // reset also forgets the note started just above. Neither the sweeps over the next 200 blocks,
    // 102400 samples and well past one second at 44.1 kHz, nor the final flush write an off for
    // it.
    rig.emitter.reset (44100.0);
    EXPECT_EQ (rig.emitter.getBlockStart(), 0);
    EXPECT_EQ (rig.emitter.getSampleRate(), 44100.0);
    rig.events.clear();
    for (int b = 0; b < 200; ++b)
        rig.block (512);
    rig.block (512, [&] { rig.emitter.flush(); });
    EXPECT_TRUE (rig.events.empty());
}

//==============================================================================
namespace
{
// Incoming notes for the synth: starts and ends on block edges and inside blocks, a velocity-0
// note-on, the two controllers that release everything, and a note held to the end.
std::vector<Event> synthInput()
{
    // The events are sorted by time as Rig::block needs. The notes at 30000 share one sample, so
    // the order within a single sample is checked too.
    return {
        { 100, 0x90, 60, 100 }, { 300, 0x90, 64, 90 }, { 511, 0x90, 67, 70 }, { 512, 0x80, 60, 0 },
        { 2000, 0x80, 64, 0 }, { 2500, 0x90, 71, 127 }, { 4000, 0x90, 71, 0 }, { 5000, 0x90, 72, 60 },
        { 6000, 0xb0, 123, 0 }, { 6001, 0x91, 48, 110 }, { 9000, 0x81, 48, 0 }, { 9001, 0x90, 55, 80 },
        { 20000, 0xb0, 120, 0 }, { 30000, 0x90, 62, 100 }, { 30000, 0x90, 65, 100 }, { 70000, 0x80, 62, 0 },
    };
}

struct Split
{
    const char* name;
    std::function<std::vector<size_t> (size_t total)> blocks;
};

// 98304 = 295 × 333 + 69, so the "333" split ends with a block of 69. The random splits draw block
// lengths with fixed seeds, so a failure can be reproduced.
const Split splits[] = {
    { "512", [] (size_t t) { return std::vector<size_t> (t / 512, 512); } },
    { "1", [] (size_t t) { return std::vector<size_t> (t, 1); } },
    { "2048", [] (size_t t) { return std::vector<size_t> (t / 2048, 2048); } },
    { "333", [] (size_t t) { auto b = std::vector<size_t> (t / 333, 333); b.push_back (t % 333); return b; } },
    { "random 1 to 2048", [] (size_t t) { return randomBlocks (t, 2048, 11); } },
    { "random 1 to 40", [] (size_t t) { return randomBlocks (t, 40, 12); } },
};

void renderSplit (Rig& rig, const std::vector<size_t>& blocks)
{
    for (auto n : blocks)
        rig.block ((int) n);
}
} // namespace

TEST (GraphBlockSplit, EveryKindRendersTheSameAudioAndMidiWhateverTheBlockSizes)
{
    // Both 512 and 2048 divide 98304 exactly, so those splits need no shorter last block.
    constexpr size_t total = 96 * 1024; // about two seconds at 48 kHz, a multiple of 512 and 2048
    for (const auto& kind : everyKind)
    {
        SCOPED_TRACE (kind.name);
        std::unique_ptr<Rig> reference;
        for (const auto& split : splits)
        {
            SCOPED_TRACE (split.name);
            auto rig = std::make_unique<Rig>();
            rig->load (withPerformance (kind.text(), true, false));
            // Only the delays and the modular creation get audio input. Generators make their own
            // sound, and the synth plays the incoming notes.
            rig->audioInput = ! kind.generator && ! kind.synth;
            if (kind.synth)
                rig->input = synthInput();
            renderSplit (*rig, split.blocks (total));
            // This check makes sure the split's blocks add up to exactly the run length, so
            // outputs of equal length are compared.
            ASSERT_EQ ((size_t) rig->position, total);

            // The first split, "512", becomes the reference. It is checked on its own once, and
            // every later split must match it exactly.
            if (reference == nullptr)
            {
                reference = std::move (rig);
                EXPECT_GT (peakOf (reference->output[0]), 0.001f);
                if (kind.generator)
                {
                    checkPairing (reference->events);
                    // Some note lasts beyond the end of the 512-sample block after its start.
                    std::map<int, int64_t> started;
                    int64_t longest = 0;
                    for (const auto& e : reference->events)
                    {
                        if (e.isNoteOn())
                            started[e.key()] = e.time;
                        else if (e.isNoteOff())
                            longest = std::max (longest, e.time / 512 - started[e.key()] / 512);
                    }
                    EXPECT_GE (longest, 2);
                }
                else if (kind.synth)
                {
                    EXPECT_EQ (reference->events, synthInput()); // keys mode passes the notes on
                }
                continue;
            }

            EXPECT_EQ (rig->events, reference->events);
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto& a = rig->output[(size_t) ch];
                const auto& b = reference->output[(size_t) ch];
                // Both vectors hold exactly total samples, so mismatch never reads past the end of
                // b.
                const auto mismatch = std::mismatch (a.begin(), a.end(), b.begin());
                EXPECT_TRUE (mismatch.first == a.end())
                    << "channel " << ch << " differs first at sample " << (mismatch.first - a.begin());
            }
        }
    }
}

//==============================================================================
TEST (GraphTempoSync, DelayEchoAndEngineTempiFollowTheHost)
{
    enum class Engine { generative, studio, synth };
    struct Case
    {
        Engine engine; bool sync; double hostBpm, division;
        // Delay values are normalised as (milliseconds − 1) / 1999 over 1 to 2000 ms. For example,
        // 120 BPM with division 0.5 gives 250 ms and 249 / 1999. At 1000 BPM the host tempo is
        // limited to 400, so a quarter lasts 150 ms, and division 0.25 gives 37.5 ms and 36.5 /
        // 1999.
        double chainDelay, busDelay, echo, tempo; // -1: the creation has no such module
    };
    const double none = -1.0;
    const Case cases[] = {
        { Engine::studio, true, 120.0, 0.5, 249.0 / 1999.0, 249.0 / 1999.0, none, 120.0 },
        { Engine::studio, true, 60.0, 4.0, 1.0, 1.0, none, 60.0 },            // 4000 ms halves to 2000 ms
        { Engine::studio, true, 120.0, 4.0, 1.0, 1.0, none, 120.0 },          // exactly 2000 ms stays
        { Engine::studio, true, 1000.0, 0.25, 36.5 / 1999.0, 36.5 / 1999.0, none, 400.0 },
        { Engine::studio, false, 60.0, 4.0, 0.3, 0.4, none, 84.0 },           // the document's own values
        { Engine::generative, true, 90.0, 0.75, none, none, none, 90.0 },
        { Engine::generative, true, 10.0, 0.5, none, none, none, 20.0 },
        { Engine::generative, false, 90.0, 0.75, none, none, none, 160.0 },
        { Engine::synth, true, 90.0, 0.75, none, none, (0.5 - 0.035) / 1.4, 90.0 },   // 500 ms
        { Engine::synth, true, 300.0, 0.25, none, none, (0.05 - 0.035) / 1.4, 200.0 }, // 50 ms; tempo limited
        { Engine::synth, true, 30.0, 4.0, none, none, 1.0, 40.0 },                     // 8000 ms halves to 2000 ms
        { Engine::synth, true, 1000.0, 0.75, none, none, (0.1125 - 0.035) / 1.4, 200.0 },
        { Engine::synth, false, 90.0, 0.75, none, none, 0.3, 96.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (int) c.engine << " sync " << c.sync << " at " << c.hostBpm << " BPM, division " << c.division);
        Rig rig;
        rig.useHead = true;
        rig.bpm = c.hostBpm;
        const auto text = c.engine == Engine::studio ? studioDocument() : c.engine == Engine::synth ? synthWithEcho() : busyGenerative();
        // MIDI out is off here, and the tempo written into the performance is the default 120, so
        // only the host decides the synced values.
        rig.load (withPerformance (text, false, c.sync, 120.0, c.division));
        rig.blocks (2, 512);

        const auto& p = rig.player;
        if (c.engine == Engine::studio)
        {
            EXPECT_NEAR (p.effectChainState().slots[2].target[0], c.chainDelay, 1.0e-12);
            EXPECT_NEAR (p.studioEngineState().getConfig().busA.modules[0].values[0], c.busDelay, 1.0e-12);
            EXPECT_EQ (p.studioEngineState().getConfig().generator.tempo, c.tempo);
        }
        else if (c.engine == Engine::generative)
        {
            EXPECT_EQ (p.generativeEngineState().config.tempo, c.tempo);
        }
        else
        {
            ASSERT_EQ (p.synthEngineState().getConfig().nodes[3].type, 4);
            EXPECT_NEAR (p.synthEngineState().getConfig().nodes[3].values[0], c.echo, 1.0e-12);
            EXPECT_EQ (p.synthEngineState().getConfig().tempo, c.tempo);
        }
        // The stored host tempo is limited to 20 to 400 while sync is on, and is 0 while it is
        // off.
        if (c.sync)
            EXPECT_EQ (p.hostTempo.load(), juce::jlimit (20.0, 400.0, c.hostBpm));
        else
            EXPECT_EQ (p.hostTempo.load(), 0.0);
    }
}

//==============================================================================
namespace
{
// A generative creation with MIDI out, following a host that plays from quarter note 0.
std::unique_ptr<Rig> playingGenerator (const juce::String& text = busyGenerative(), double bpm = 120.0)
{
    // MIDI out and tempo sync are both on. The host plays from quarter note 0 with the rig's
    // default ppq.
    auto rig = std::make_unique<Rig>();
    rig->useHead = true;
    rig->bpm = bpm;
    rig->audioInput = false;
    rig->load (withPerformance (text, true, true));
    return rig;
}
} // namespace

// The player expects the next position from the last one plus the block length at the last block's
// tempo. A difference beyond 0.01 quarter note counts as a jump. A jump restarts the engine's
// sample counter, which then counts only the 512 samples of the new block.
TEST (GraphTransport, APositionJumpBeyondAHundredthOfAQuarterResetsAndEndsTheMidiNotes)
{
    struct Case { const char* name; double jump; double newBpm; bool reset; };
    const Case cases[] = {
        { "exact position", 0.0, 120.0, false },
        { "0.005 ahead", 0.005, 120.0, false },
        { "0.005 behind", -0.005, 120.0, false },
        { "0.0099 ahead", 0.0099, 120.0, false },
        { "0.0101 ahead", 0.0101, 120.0, true },
        { "0.02 behind", -0.02, 120.0, true },
        { "a bar ahead", 4.0, 120.0, true },
        { "back to the start", -1000.0, 120.0, true },
        // The expectation uses the tempo of the block it was made in: at the new tempo the last
        // block would have covered 0.0107 quarter notes less.
        { "half the tempo, same position", 0.0, 60.0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto rig = playingGenerator();
        rig->blocks (40, 512);
        const auto sounding = checkPairing (rig->events);
        ASSERT_GE (sounding.size(), 2u);
        ASSERT_EQ (rig->player.generativeEngineState().getSampleCounter(), 40u * 512u);

        // Clamping at 0 means "back to the start" lands on quarter 0 rather than a negative
        // position.
        rig->ppq = std::max (0.0, rig->ppq + c.jump);
        rig->bpm = c.newBpm;
        rig->block (512);
        const auto start = rig->lastBlock.first;

        EXPECT_EQ (rig->player.generativeEngineState().getSampleCounter(), c.reset ? 512u : 41u * 512u);
        int endedAtZero = 0;
        for (const auto& e : rig->eventsIn (start, start + 512))
            endedAtZero += (e.isNoteOff() && e.time == start && sounding.count (e.key()) > 0) ? 1 : 0;
        if (c.reset)
            EXPECT_EQ (endedAtZero, (int) sounding.size());
        else
            EXPECT_LT (endedAtZero, (int) sounding.size());
        checkPairing (rig->events);

        // The position now advances as expected again: no further reset.
        rig->block (512);
        EXPECT_EQ (rig->player.generativeEngineState().getSampleCounter(), c.reset ? 1024u : 42u * 512u);
    }
}

TEST (GraphTransport, StartingTheHostResetsOnceAndAlignsBothStepClocks)
{
    // step is the index of the next sixteenth. At 120 BPM a sixteenth is 0.125 s, 6000 samples.
    // From ppq 2.1, sixteenth 8.4, step 9 lies 0.6 × 6000 = 3600 samples away, less the 512
    // already rendered. At 90 BPM a sixteenth is 8000 samples. At 60 BPM it is 12000, so ppq 0.3
    // gives sixteenth 1.2 and 0.8 × 12000 = 9600.
    struct Case { double bpm, ppq; uint32_t step; double samplesToNextStep; };
    const Case cases[] = {
        { 120.0, 2.0, 9, 6000.0 - 512.0 },         // on step 8: it fires on the first sample
        { 120.0, 2.1, 9, 3600.0 - 512.0 },         // sixteenth 8.4: step 9 is 0.6 of a step (3600 samples) away
        { 120.0, 0.0, 1, 6000.0 - 512.0 },
        { 120.0, 4.0 - 5.0e-12, 17, 6000.0 - 512.0 }, // within the tolerance of step 16
        { 90.0, 1.0, 5, 8000.0 - 512.0 },
        { 60.0, 0.3, 2, 9600.0 - 512.0 },
    };
    for (const bool studio : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << (studio ? "studio" : "generative") << " from " << c.ppq << " at " << c.bpm);
            auto rig = playingGenerator (studio ? studioDocument() : busyGenerative(), c.bpm);
            // While stopped, the rig does not advance ppq, so playback starts from exactly c.ppq.
            rig->playing = false;
            rig->ppq = c.ppq;
            rig->blocks (5, 512);
            EXPECT_EQ (peakOf (rig->output[0]), 0.0f);
            EXPECT_TRUE (rig->events.empty());

            rig->playing = true;
            rig->block (512);
            const auto& clock = studio ? rig->player.studioEngineState().getClock() : rig->player.generativeEngineState().getClock();
            const uint64_t counter = studio ? rig->player.studioEngineState().getSampleCounter()
                                            : rig->player.generativeEngineState().getSampleCounter();
            // 512 means the counter was reset when the host started and then counted one block.
            EXPECT_EQ (counter, 512u);
            EXPECT_EQ (clock.step, c.step);
            EXPECT_NEAR (clock.samplesToNextStep, c.samplesToNextStep, 1.0e-6);

            rig->block (512);
            const uint64_t later = studio ? rig->player.studioEngineState().getSampleCounter()
                                          : rig->player.generativeEngineState().getSampleCounter();
            // A second block adds 512 more, so starting the host reset only once.
            EXPECT_EQ (later, 1024u);
        }
}

TEST (GraphTransport, AStoppedHostSilencesGeneratorsAndEndsTheirNotesButNotOtherCreations)
{
    for (const auto& kind : everyKind)
    {
        if (juce::String (kind.name).contains ("delay"))
            continue;
        SCOPED_TRACE (kind.name);

        // Both rigs run identically for 60 blocks. Only rigs[0] is then stopped, so any difference
        // afterwards comes from the stop.
        std::unique_ptr<Rig> rigs[2]; // stopped after 60 blocks, and kept playing
        for (auto& rig : rigs)
        {
            rig = std::make_unique<Rig>();
            rig->useHead = true;
            rig->audioInput = ! kind.generator && ! kind.synth;
            // Incoming notes at 1000 and 20000 both fall inside the first 60 blocks, 30720
            // samples, so the synth is sounding when the host stops.
            rig->input = { { 1000, 0x90, 60, 100 }, { 20000, 0x90, 67, 100 } };
            rig->load (withPerformance (kind.text(), true, true));
            rig->blocks (60, 512);
        }
        const auto sounding = checkPairing (rigs[0]->events);
        const int64_t stopAt = rigs[0]->position;
        rigs[0]->playing = false;
        rigs[0]->blocks (10, 512);
        rigs[1]->blocks (10, 512);

        const auto stopped = rigs[0]->outputRange (stopAt, 10 * 512);
        if (kind.generator)
        {
            ASSERT_FALSE (sounding.empty());
            EXPECT_EQ (peakOf (stopped), 0.0f);
            const auto after = rigs[0]->eventsIn (stopAt, stopAt + 10 * 512);
            ASSERT_EQ (after.size(), sounding.size()); // only the note-offs, all at once
            for (const auto& e : after)
            {
                EXPECT_TRUE (e.isNoteOff() && e.time == stopAt && sounding.count (e.key()) > 0) << e;
            }
        }
        else
        {
            // Creations that are not generators go on sounding while the host is stopped, and
            // their output and MIDI stay identical to the rig that kept playing.
            EXPECT_GT (peakOf (stopped), 0.001f);
            EXPECT_EQ (stopped, rigs[1]->outputRange (stopAt, 10 * 512));
            EXPECT_EQ (rigs[0]->events, rigs[1]->events);
        }
    }
}

TEST (GraphTransport, APlayHeadWithoutTransportLetsTheCreationPlayOnItsOwnClock)
{
    // The framework's standalone player reports sample time only. That is no host transport: the
    // creation plays exactly as with no play head at all, on its own tempo.
    for (const auto& document : { busyGenerative(), studioWithSample() })
    {
        Rig withHead, withoutHead;
        // This player is given no play head at all, while withHead keeps the fake head with the
        // position set below.
        withoutHead.player.setPlayHeadOverride (nullptr);
        juce::AudioPlayHead::PositionInfo sampleTimeOnly;
        sampleTimeOnly.setTimeInSamples (0);
        sampleTimeOnly.setTimeInSeconds (0.0);
        // useHead stays false, so Rig::block never overwrites this position.
        withHead.head.position = sampleTimeOnly;
        for (auto* rig : { &withHead, &withoutHead })
        {
            rig->audioInput = false;
            rig->load (withPerformance (document, true, true));
            rig->blocks (50, 512);
        }
        EXPECT_GT (peakOf (withHead.output[0]), 0.01f);
        EXPECT_EQ (withHead.output, withoutHead.output);
        EXPECT_EQ (withHead.events, withoutHead.events);
        EXPECT_FALSE (withHead.events.empty());
        // A position without a tempo gives no host tempo, even though tempo sync is on.
        EXPECT_EQ (withHead.player.hostTempo.load(), 0.0);
    }
    Rig rig;
    // An entirely empty position also leaves the generator on the document's own tempo of 160.
    rig.head.position = juce::AudioPlayHead::PositionInfo {};
    rig.audioInput = false;
    rig.load (withPerformance (busyGenerative(), true, true));
    rig.blocks (4, 512);
    EXPECT_EQ (rig.player.generativeEngineState().config.tempo, 160.0);
}

TEST (GraphTransport, AHostThatReportsOnlyChangesIsFollowedLikeOneThatReportsEveryBlock)
{
    // Both hosts play, loop back, change tempo, stop and start again, with uneven block lengths;
    // one reports its position with every block, the other only when something changes.
    struct Step { int blocks; const char* change; };
    const Step script[] = {
        { 12, "" }, { 9, "loop" }, { 7, "tempo" }, { 4, "stop" }, { 6, "start" }, { 10, "" },
    };
    // Uneven lengths repeat in a cycle of four. The sparse host must still predict the transport
    // across blocks of 300 and 77 samples.
    const int lengths[] = { 512, 300, 1024, 77 };
    for (const auto& kind : everyKind)
    {
        if (juce::String (kind.name).contains ("delay"))
            continue;
        SCOPED_TRACE (kind.name);
        std::array<std::unique_ptr<Rig>, 2> rigs;
        for (int sparse = 0; sparse < 2; ++sparse)
        {
            auto& rig = rigs[(size_t) sparse];
            rig = std::make_unique<Rig>();
            rig->useHead = true;
            rig->bpm = 90.0;
            rig->ppq = 3.25;
            // Rig 1 reports only in blocks flagged by reportNext. In every other block it sends an
            // empty position, so the player must carry the transport forward by itself and still
            // produce exactly rig 0's output.
            rig->reportsOnChangeOnly = sparse == 1;
            rig->audioInput = ! kind.generator;
            rig->input = { { 700, 0x90, 60, 100 }, { 40000, 0x80, 60, 0 }, { 90000, 0x90, 64, 90 } };
            rig->load (withPerformance (kind.text(), true, true));
            int b = 0;
            for (const auto& step : script)
            {
                const juce::String change (step.change);
                // The first block is always flagged, so the sparse host tells the player where it
                // starts.
                rig->reportNext = change.isNotEmpty() || b == 0;
                // The jump back to quarter 1.0 is far beyond the 0.01 tolerance, so both rigs
                // reset there.
                if (change == "loop") rig->ppq = 1.0;
                if (change == "tempo") rig->bpm = 137.5;
                if (change == "stop") rig->playing = false;
                if (change == "start") rig->playing = true;
                for (int i = 0; i < step.blocks; ++i)
                    rig->block (lengths[b++ % 4]);
            }
        }
        EXPECT_EQ (rigs[0]->output, rigs[1]->output);
        EXPECT_EQ (rigs[0]->events, rigs[1]->events);
        // The tempo change stays in effect through the stop and the restart that follow it.
        EXPECT_EQ (rigs[1]->player.hostTempo.load(), 137.5);
        EXPECT_GT (peakOf (rigs[1]->output[0]), 0.001f);
    }
}

//==============================================================================
TEST (GraphSynth, TheVoiceStartsOnTheSampleOfItsEventAndMidiOutDecidesThePassThrough)
{
    for (const bool midiOut : { true, false })
    {
        Rig rig;
        rig.audioInput = false;
        rig.input = { { 100, 0x90, 60, 100 }, { 300, 0x80, 60, 0 } };
        rig.load (withPerformance (synthDocument(), midiOut, false));
        rig.block (512);

        const auto& left = rig.output[0];
        // The note-on at offset 100 must not sound earlier, not even within the same block.
        EXPECT_EQ (peakOf (left, 0, 100), 0.0f);
        const auto firstSound = std::find_if (left.begin(), left.end(), [] (float x) { return x != 0.0f; }) - left.begin();
        // The voice may output an exact zero on its first sample, so the first non-zero sample may
        // be 100 or 101.
        EXPECT_GE (firstSound, 100);
        EXPECT_LE (firstSound, 101);
        // With MIDI out on, the incoming notes are passed on unchanged, with their own timing.
        // With it off, nothing comes out.
        EXPECT_EQ (rig.events, midiOut ? rig.input : std::vector<Event> {});
    }
}

TEST (GraphSynth, EventsBeyondTheBlockApplyAtItsEnd)
{
    // Every offset here is at or past the end of a 512-sample block. The note must act exactly
    // like a note-on at offset 0 of the following block, which is variant 1.
    for (const int position : { 512, 513, 700, 100000 })
    {
        SCOPED_TRACE (position);
        std::vector<float> outputs[2];
        for (int variant = 0; variant < 2; ++variant)
        {
            // A bare player with no Rig, so no play head override, and blocks of exactly 512.
            Player player;
            player.prepareToPlay (48000.0, 512);
            ASSERT_TRUE (player.loadCreation (synthDocument()).wasOk());
            for (int b = 0; b < 8; ++b)
            {
                juce::AudioBuffer<float> buffer (2, 512);
                juce::MidiBuffer midi;
                if (variant == 0 && b == 1)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), position);
                if (variant == 1 && b == 2)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
                player.processBlock (buffer, midi);
                outputs[variant].insert (outputs[variant].end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
            }
        }
        EXPECT_GT (peakOf (outputs[1]), 0.001f);
        EXPECT_EQ (outputs[0], outputs[1]);
    }
}

TEST (GraphSynth, EveryWayOfEndingNotesReleasesLikeANoteOff)
{
    struct Case { const char* name; std::vector<Event> ending; };
    const Case cases[] = {
        { "note-offs", { { 3000, 0x80, 60, 0 }, { 3000, 0x80, 64, 0 } } },
        { "note-ons of velocity 0", { { 3000, 0x90, 60, 0 }, { 3000, 0x90, 64, 0 } } },
        { "all notes off", { { 3000, 0xb0, 123, 0 } } },
        { "all sound off", { { 3000, 0xb0, 120, 0 } } },
    };
    // Run −1, with no ending at all, gives the held tail. Run 0, with note-offs, gives the
    // reference that the other three endings must match sample for sample.
    std::vector<float> reference, held;
    for (int i = -1; i < (int) std::size (cases); ++i)
    {
        Rig rig;
        rig.audioInput = false;
        rig.input = { { 200, 0x90, 60, 100 }, { 700, 0x90, 64, 100 } };
        if (i >= 0)
            rig.input.insert (rig.input.end(), cases[i].ending.begin(), cases[i].ending.end());
        rig.load (synthDocument());
        // 200 blocks make 102400 samples, so the last 4800, 0.1 s, lie well after the endings at
        // 3000.
        rig.blocks (200, 512);
        if (i < 0)
            held = rig.output[0];
        else if (i == 0)
            reference = rig.output[0];
        else
            EXPECT_EQ (rig.output[0], reference) << cases[i].name;
    }
    // The release really ended the notes: the held notes still sound at the end, the released ones do not.
    EXPECT_GT (peakOf (held, held.size() - 4800), 0.01f);
    // The released tail must fall below a tenth of the held tail's level.
    EXPECT_LT (peakOf (reference, reference.size() - 4800), 0.1f * peakOf (held, held.size() - 4800));
}

//==============================================================================
TEST (GraphTryLock, ABlockWhileTheEditorHoldsTheLockRendersThePreviousConfiguration)
{
    // The edited player renders block 30 with the lock held; the references never get the edit,
    // or get it without a held lock just before block 31.
    auto make = []
    {
        auto rig = std::make_unique<Rig>();
        rig->audioInput = false;
        rig->load (withPerformance (busyGenerative(), true, false));
        rig->blocks (30, 512);
        return rig;
    };
    // All three rigs are identical through 30 blocks. They differ only in whether and when the
    // edit is made.
    auto editedNow = make(), unchanged = make(), editedLater = make();
    auto edit = [] (Player& p) { p.setGeneratorValue (2, 0.0); }; // tone: the upper partials vanish at once

    // The edit is made first, and the block is rendered while another thread holds the lock. The
    // player cannot take up the new configuration and renders the old one, so block 30 matches the
    // unchanged rig.
    edit (editedNow->player);
    {
        HeldLock held (editedNow->player);
        editedNow->block (512);
    }
    unchanged->block (512);
    editedLater->block (512);
    edit (editedLater->player);
    // at is the first sample of the block rendered after the 30 shared ones.
    const int64_t at = 30 * 512;
    EXPECT_EQ (editedNow->outputRange (at, 512), unchanged->outputRange (at, 512));
    EXPECT_EQ (editedNow->events, unchanged->events);

    for (auto* rig : { editedNow.get(), unchanged.get(), editedLater.get() })
        rig->blocks (10, 512);
    // Once the lock is free, the held-back edit takes effect in the next block, the same block in
    // which editedLater, edited without a held lock, first has it.
    EXPECT_EQ (editedNow->outputRange (at + 512, 10 * 512), editedLater->outputRange (at + 512, 10 * 512));
    EXPECT_NE (editedNow->outputRange (at + 512, 10 * 512), unchanged->outputRange (at + 512, 10 * 512)) << "the edit must be audible";
    EXPECT_EQ (editedNow->events, editedLater->events);
}

TEST (GraphTryLock, ALoadWhoseFirstBlockFindsTheLockHeldResetsThereButSwitchesCreationOneBlockLater)
{
    auto rig = std::make_unique<Rig>();
    rig->audioInput = false;
    rig->load (withPerformance (busyGenerative (4242), true, false));
    rig->blocks (30, 512);
    auto reference = std::make_unique<Rig>();
    reference->audioInput = false;
    reference->load (withPerformance (busyGenerative (4242), true, false));
    reference->blocks (30, 512);

    // The new creation, seed 777, is loaded, and its first block is then rendered with the lock
    // held.
    rig->load (withPerformance (busyGenerative (777), true, false));
    {
        HeldLock held (rig->player);
        rig->block (512);
    }
    reference->player.reset(); // the same reset, without the new creation
    reference->block (512);

    const int64_t at = 30 * 512;
    // The reset still happens in the locked block, so the counter shows that block alone. The seed
    // shows that the old creation rendered it.
    EXPECT_EQ (rig->player.generativeEngineState().getSampleCounter(), 512u);
    EXPECT_EQ (rig->player.generativeEngineState().config.seed, 4242);
    EXPECT_EQ (rig->outputRange (at, 512), reference->outputRange (at, 512));
    EXPECT_EQ (rig->eventsIn (at, at + 512), reference->eventsIn (at, at + 512));

    rig->block (512);
    EXPECT_EQ (rig->player.generativeEngineState().config.seed, 777);
    // In the next block the new creation takes over without restarting the counter, so it reads
    // 512 + 512.
    EXPECT_EQ (rig->player.generativeEngineState().getSampleCounter(), 1024u); // no second reset
}

//==============================================================================
TEST (GraphMidiOut, PausingEndsTheNotesAndResumingResendsTheSoundingVoices)
{
    for (const bool studio : { false, true })
    {
        SCOPED_TRACE (studio ? "studio" : "generative");
        Rig rig;
        rig.audioInput = false;
        rig.load (withPerformance (studio ? studioDocument() : busyGenerative(), true, false));
        rig.blocks (60, 512);
        const auto sounding = checkPairing (rig.events);
        ASSERT_FALSE (sounding.empty());

        // Captured in both branches, but only the generative branch compares voice ages.
        const auto voicesBefore = rig.player.generativeEngineState().getVoices();
        const auto studioCounter = rig.player.studioEngineState().getSampleCounter();
        const int64_t pausedAt = rig.position;
        // generatorRunning is an atomic flag that the test sets directly between blocks, as the
        // message thread would.
        rig.player.generatorRunning.store (false);
        rig.blocks (5, 512);
        EXPECT_EQ (peakOf (rig.outputRange (pausedAt, 5 * 512)), 0.0f);
        const auto paused = rig.eventsIn (pausedAt, rig.position);
        // The pause must write only note-offs, one for each sounding note, all at the first paused
        // sample.
        ASSERT_EQ (paused.size(), sounding.size());
        for (const auto& e : paused)
            EXPECT_TRUE (e.isNoteOff() && e.time == pausedAt) << e;
        // The voices wait where they were.
        if (studio)
            EXPECT_EQ (rig.player.studioEngineState().getSampleCounter(), studioCounter);
        else
            for (size_t v = 0; v < voicesBefore.size(); ++v)
                EXPECT_EQ (rig.player.generativeEngineState().getVoices()[v].age, voicesBefore[v].age);

        const int64_t resumedAt = rig.position;
        rig.player.generatorRunning.store (true);
        rig.block (512);
        EXPECT_GT (peakOf (rig.outputRange (resumedAt, 512)), 0.0f);
        std::set<int> resent;
        // On resume the voices still sounding are sent again as note-ons at the first resumed
        // sample.
        for (const auto& e : rig.eventsIn (resumedAt, resumedAt + 512))
            if (e.isNoteOn() && e.time == resumedAt)
                resent.insert (e.key());
        EXPECT_FALSE (resent.empty());
        // Checking the whole run's pairing shows that every resent note-on follows its own
        // note-off from the pause.
        checkPairing (rig.events);
    }
}

TEST (GraphMidiOut, SwitchingMidiOutOrASoundingLayerEndsTheNotesInTheNextBlock)
{
    struct Case { const char* name; std::function<void (Player&)> change; bool notesAfter; };
    // Only switching MIDI out off stops later notes. The layer and root edits end the sounding
    // notes but let the creation go on playing.
    const Case cases[] = {
        { "MIDI out off", [] (Player& p) { p.setMidiOut (false); }, false },
        { "layer pitch", [] (Player& p) { p.setStudioTarget ("v1.pitch", 5.0); }, true },
        { "layer muted", [] (Player& p) { p.setStudioTarget ("v2.mute", 1.0); }, true },
        { "root", [] (Player& p) { p.setStudioTarget ("root", 7.0); }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        rig.audioInput = false;
        rig.load (withPerformance (studioDocument(), true, false));
        rig.blocks (60, 512);
        const auto sounding = checkPairing (rig.events);
        ASSERT_FALSE (sounding.empty());

        c.change (rig.player);
        const int64_t at = rig.position;
        rig.block (512);
        const auto block = rig.eventsIn (at, at + 512);
        size_t endedAtZero = 0;
        for (const auto& e : block)
            endedAtZero += (e.isNoteOff() && e.time == at && sounding.count (e.key()) > 0) ? 1 : 0;
        // Every note sounding before the change ends at the first sample of the next block.
        EXPECT_EQ (endedAtZero, sounding.size());
        checkPairing (rig.events);

        rig.blocks (100, 512);
        // A long stretch afterwards holds new notes exactly when the case expects them.
        EXPECT_EQ (rig.eventsIn (at + 512, rig.position).empty(), ! c.notesAfter);
    }
}

TEST (GraphMidiOut, PrepareForgetsSoundingNotesWithoutNoteOffs)
{
    Rig rig;
    rig.audioInput = false;
    rig.load (withPerformance (busyGenerative(), true, false));
    rig.blocks (60, 512);
    ASSERT_FALSE (checkPairing (rig.events).empty());

    // The prepare forgets the notes it finds sounding and writes no offs for them. Clearing the
    // events makes any stray off for such a note fail the pairing check below as a note-off
    // without a sounding note.
    rig.player.prepareToPlay (48000.0, 2048);
    rig.events.clear();
    rig.blocks (400, 512);
    // Every note-off now belongs to a note started after the prepare.
    checkPairing (rig.events);
}

//==============================================================================
namespace
{
struct Loaded
{
    // A player with no play head override that never renders a block. Tests built on it only read
    // the pending state that loading produced.
    Loaded() { player.prepareToPlay (48000.0, 512); }

    void load (const juce::String& text)
    {
        const auto result = player.loadCreation (text);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    Player player;
};

juce::String creationFile (const juce::String& document)
{
    auto file = juce::var (new juce::DynamicObject());
    // The document is stored as a string inside the file's JSON object, next to a format name and
    // a revision.
    file.getDynamicObject()->setProperty ("format", "zevrin-licensed-v1");
    file.getDynamicObject()->setProperty ("document", document);
    file.getDynamicObject()->setProperty ("revision", 3);
    return toJson (file, false, 17);
}
} // namespace

TEST (DocumentTranslation, EachKindSelectsItsModeAndEngines)
{
    struct Case { const char* name; juce::String text; bool graph, generator, studio, synth; int chainCount; };
    const Case cases[] = {
        { "modular", modularDocument(), true, false, false, false, 4 },
        { "generative", generativeDocument(), true, true, false, false, 2 },
        { "studio", studioDocument(), true, true, true, false, 4 },
        { "synth", synthDocument(), true, false, false, true, 1 },
        { "delay", delayDocument(), false, false, false, false, 1 },        // the synth's chain stays
        { "colour delay", colourDelay(), false, false, false, false, 1 },
    };
    // One player is reused through all cases in order, so each load follows the previous one. The
    // delay rows rely on that order to show what they leave unchanged.
    Loaded l;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto pairsBefore = l.player.pendingModulePairsUnderLock();
        l.load (c.text);
        const juce::ScopedLock sl (l.player.getLock());
        EXPECT_EQ (l.player.pendingGraphModeUnderLock(), c.graph);
        EXPECT_EQ (l.player.pendingGeneratorUnderLock().enabled, c.generator);
        EXPECT_EQ (l.player.pendingStudioUnderLock().enabled, c.studio);
        EXPECT_EQ (l.player.pendingSynthUnderLock().valid, c.synth);
        EXPECT_EQ (l.player.pendingChainUnderLock().count, c.chainCount);
        // Loading a delay document leaves the four module pairs as the previous load set them.
        if (! c.graph)
            for (size_t i = 0; i < 4; ++i)
            {
                EXPECT_EQ (l.player.pendingModulePairsUnderLock()[i].first, pairsBefore[i].first);
                EXPECT_EQ (l.player.pendingModulePairsUnderLock()[i].value, pairsBefore[i].value);
            }
    }
}

TEST (DocumentTranslation, WordsBecomeIndexesAndMacrosBecomePairs)
{
    Loaded l;
    l.load (edited (generativeDocument(), [] (juce::var& d)
    {
        set (d, "generator/mode", "drift");
        set (d, "generator/scale", "dorian");
        set (d, "generator/root", 11);
    }));
    {
        const juce::ScopedLock sl (l.player.getLock());
        const auto& g = l.player.pendingGeneratorUnderLock();
        // The mode and scale names become indexes, drift and dorian both 3, while the root number
        // is kept as is.
        EXPECT_EQ (g.mode, 3);
        EXPECT_EQ (g.scale, 3);
        EXPECT_EQ (g.root, 11);
        // The seed and the lane levels are carried over from the generative fixture unchanged.
        EXPECT_EQ (g.seed, 4242);
        EXPECT_EQ (g.laneLevels, (std::array<double, 4> { 0.8, 0.6, 0.5, 0.4 }));
        const std::pair<int, int> pairs[] = { { 0, 1 }, { 0, 2 }, { 1, 0 }, { 1, 3 } };
        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ (l.player.pendingModulePairsUnderLock()[i].first, pairs[i].first);
            EXPECT_EQ (l.player.pendingModulePairsUnderLock()[i].value, pairs[i].second);
        }
    }

    l.load (edited (studioDocument(), [] (juce::var& d) { set (d, "studio/modulations/0/target", "v3.pitch"); }));
    {
        const juce::ScopedLock sl (l.player.getLock());
        const auto& s = l.player.pendingStudioUnderLock();
        // A studio document also fills in the generator's pending configuration, which must equal
        // the studio's own copy.
        EXPECT_TRUE (s.generator == l.player.pendingGeneratorUnderLock());
        EXPECT_EQ (s.modulationCount, 1);
        // "v3.pitch" becomes layer 3, parameter 3.
        EXPECT_EQ (s.modulations[0].layer, 3);
        EXPECT_EQ (s.modulations[0].parameter, 3);
        EXPECT_EQ (s.chordCount, 4);
        EXPECT_EQ (s.chordBars, 4);
        EXPECT_EQ (s.busA.count, 1);
        EXPECT_EQ (s.busA.modules[0].type, ModularEngine::delay);
        EXPECT_EQ (s.busB.modules[0].type, 3);
    }

    // Nodes with ids 7, 3 and 9: a control on node 9 names position 2.
    l.load (edited (synthDocument(), [] (juce::var& d)
    {
        set (d, "synth/nodes/0/id", 7);
        set (d, "synth/nodes/1/id", 3);
        set (d, "synth/nodes/2/id", 9);
        set (d, "synth/cables/0/from", 7);
        set (d, "synth/cables/0/to", 3);
        set (d, "synth/cables/1/from", 3);
        set (d, "synth/cables/1/to", 9);
        set (d, "synth/controls/0/node", 9);
        set (d, "synth/controls/1/node", 7);
        set (d, "synth/controls/2/node", 3);
        set (d, "synth/controls/3/node", 9);
        set (d, "synth/controls/3/parameter", 2);
    }));
    {
        const juce::ScopedLock sl (l.player.getLock());
        // Node ids 7, 3 and 9 are at positions 0, 1 and 2. Control 0 on node 9 gives (2, 0),
        // control 1 on node 7 gives (0, 1), control 2 on node 3 gives (1, 0), and control 3 on
        // node 9 with parameter 2 gives (2, 2).
        const std::pair<int, int> pairs[] = { { 2, 0 }, { 0, 1 }, { 1, 0 }, { 2, 2 } };
        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ (l.player.pendingSynthPairsUnderLock()[i].first, pairs[i].first) << i;
            EXPECT_EQ (l.player.pendingSynthPairsUnderLock()[i].value, pairs[i].second) << i;
        }
        EXPECT_EQ (l.player.pendingChainUnderLock().count, 1); // its modules and macros are read too
        EXPECT_EQ (l.player.pendingModulePairsUnderLock()[3].value, 3);
    }
    // The macros start at the synth values the pairs name.
    EXPECT_NEAR (parameterValue (l.player, "macro.1"), 0.8f, 1.0e-6f);
    EXPECT_NEAR (parameterValue (l.player, "macro.2"), 0.2f, 1.0e-6f);
    EXPECT_NEAR (parameterValue (l.player, "macro.3"), 0.6f, 1.0e-6f);
    EXPECT_NEAR (parameterValue (l.player, "macro.4"), 0.0f, 1.0e-6f);
}

TEST (DocumentTranslation, PerformanceSettingsOrTheirDefaults)
{
    struct Case { juce::String text; bool midiOut, tempoSync; double tempo, division; };
    const Case cases[] = {
        { withPerformance (modularDocument(), true, false, 96.0, 0.75), true, false, 96.0, 0.75 },
        { withPerformance (synthDocument(), false, true, 240.0, 4.0), false, true, 240.0, 4.0 },
        { modularDocument(), false, false, 120.0, 0.5 },
        { delayDocument(), false, false, 120.0, 0.5 },
    };
    Loaded l;
    for (const auto& c : cases)
    {
        // Loading a document with other settings first shows that a document without settings
        // resets them to the defaults rather than keeping the previous ones.
        l.load (withPerformance (generativeDocument(), true, true, 200.0, 2.0)); // something else first
        l.load (c.text);
        const juce::ScopedLock sl (l.player.getLock());
        const auto& p = l.player.pendingPerformanceUnderLock();
        EXPECT_EQ (p.midiOut, c.midiOut);
        EXPECT_EQ (p.tempoSync, c.tempoSync);
        EXPECT_EQ (p.tempo, c.tempo);
        EXPECT_EQ (p.division, c.division);
    }
}

TEST (DocumentTranslation, SamplesDecodeOnceAndStayAliveOutsideTheAudioThread)
{
    Loaded l;
    l.load (studioWithSample (extremeSample));
    auto sampleOfLayer1 = [&l]
    {
        const juce::ScopedLock sl (l.player.getLock());
        return l.player.pendingStudioUnderLock().layers[1].sample;
    };
    auto listed = [&l]
    {
        const juce::ScopedLock sl (l.player.getLock());
        return l.player.sharedSampleCountUnderLock();
    };

    // The values are divided by 32768, so the two extremes become exactly −1 and just under 1.
    auto first = sampleOfLayer1();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (*first, (std::vector<float> { -1.0f, 32767.0f / 32768.0f }));
    const auto count = listed();

    // Re-reading the same document (a reload, or any control edit) decodes nothing.
    l.load (studioWithSample (extremeSample));
    l.player.setStudioTarget ("v1.gain", 0.4);
    // The same pointer comes back, so neither the reload nor the control edit decoded the sample
    // again.
    EXPECT_EQ (sampleOfLayer1(), first);
    EXPECT_EQ (listed(), count);

    // Let the audio thread take it, then change it: exactly one more entry; the old one is kept
    // until the message thread finds it held by nothing else.
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // This block lets the audio side take the current sample before it is replaced.
    l.player.processBlock (buffer, midi);
    l.load (studioWithSample (toneSample (220.0)));
    const auto second = sampleOfLayer1();
    EXPECT_NE (second, first);
    EXPECT_EQ (second->size(), 4000u);
    // The new sample adds one entry, and the old one stays listed because the audio side last took
    // it.
    EXPECT_EQ (listed(), count + 1);

    // Once the audio thread moved on to the new sample, the next re-read releases the old one.
    const std::weak_ptr<const StudioSample> old = first;
    first.reset();
    EXPECT_FALSE (old.expired()); // the list still holds it after the audio thread let go of it
    // This block moves the audio side on to the new sample. The old one is then held only by the
    // list.
    l.player.processBlock (buffer, midi);
    EXPECT_FALSE (old.expired());
    // Re-reading the document drops the old sample from the list, which returns to the earlier
    // count and leaves the weak pointer expired.
    l.load (studioWithSample (toneSample (220.0)));
    EXPECT_EQ (sampleOfLayer1(), second);
    EXPECT_EQ (listed(), count);
    EXPECT_TRUE (old.expired());

    // A text that becomes empty after a non-empty one gives an empty sample, not none.
    l.load (edited (studioWithSample (toneSample (220.0)), [] (juce::var& d) { set (d, "studio/voices/1/sample", ""); }));
    ASSERT_NE (sampleOfLayer1(), nullptr);
    EXPECT_TRUE (sampleOfLayer1()->empty());
}

//==============================================================================
TEST (CreationLoading, AFileLoadsExactlyAsItsDocumentForEveryKind)
{
    for (const auto& kind : everyKind)
    {
        SCOPED_TRACE (kind.name);
        const auto document = withPerformance (kind.text(), true, false);
        // The file holds the document in a different JSON layout. Loading must still give the same
        // working document as the compact text.
        const auto pretty = toJson (parseJson (document), false, 17); // the file may hold any layout
        Rig fromFile, fromDocument;
        for (auto* rig : { &fromFile, &fromDocument })
        {
            rig->audioInput = ! kind.generator && ! kind.synth;
            if (kind.synth)
                rig->input = synthInput();
        }
        fromFile.load (creationFile (pretty));
        fromDocument.load (document);

        EXPECT_EQ (fromFile.player.workingDocument(), fromDocument.player.workingDocument());
        EXPECT_EQ (fromFile.player.loadedCreation(), fromDocument.player.loadedCreation());
        // The working document is the canonical JSON form of the document, whatever layout the
        // file used.
        EXPECT_EQ (fromFile.player.workingDocument(), toJson (parseJson (document), true, 17));
        for (const auto* id : { "macro.1", "macro.2", "macro.3", "macro.4", "delay.timeMs", "delay.feedback",
                                "delay.mix", "delay.toneHz", "delay.drive" })
            EXPECT_EQ (parameterValue (fromFile.player, id), parameterValue (fromDocument.player, id)) << id;
        {
            const juce::ScopedLock a (fromFile.player.getLock());
            const juce::ScopedLock b (fromDocument.player.getLock());
            const auto& x = fromFile.player;
            const auto& y = fromDocument.player;
            EXPECT_EQ (x.pendingGraphModeUnderLock(), y.pendingGraphModeUnderLock());
            EXPECT_TRUE (x.pendingChainUnderLock() == y.pendingChainUnderLock());
            EXPECT_TRUE (x.pendingGeneratorUnderLock() == y.pendingGeneratorUnderLock());
            EXPECT_TRUE (x.pendingSynthUnderLock() == y.pendingSynthUnderLock());
            EXPECT_EQ (x.pendingStudioUnderLock().enabled, y.pendingStudioUnderLock().enabled);
            EXPECT_EQ (x.pendingPerformanceUnderLock().midiOut, y.pendingPerformanceUnderLock().midiOut);
            for (size_t k = 0; k < 4; ++k)
            {
                const auto& p = x.pendingStudioUnderLock().layers[k];
                const auto& q = y.pendingStudioUnderLock().layers[k];
                EXPECT_EQ (p.sample == nullptr, q.sample == nullptr);
                if (p.sample != nullptr && q.sample != nullptr)
                    EXPECT_EQ (*p.sample, *q.sample);
            }
        }

        // And they play identically, sample for sample and note for note.
        fromFile.blocks (100, 512);
        fromDocument.blocks (100, 512);
        EXPECT_EQ (fromFile.output, fromDocument.output);
        EXPECT_EQ (fromFile.events, fromDocument.events);
        EXPECT_GT (peakOf (fromFile.output[0]), 0.001f);
    }
}

//==============================================================================
namespace
{
// Incoming notes over the whole run, for the synth: chords, releases and the two controllers.
std::vector<Event> denseInput (int64_t total, unsigned seed)
{
    std::mt19937 rng (seed);
    // kind 0 gives CC 123, kind 1 gives CC 120, kinds 2 to 11 give note-ons with any velocity,
    // including 0, and kinds 12 to 19 give note-offs. Times grow strictly, so the list is already
    // sorted as Rig::block needs.
    std::uniform_int_distribution<int> gap (1, 3000), note (36, 96), velocity (0, 127), kind (0, 19);
    std::vector<Event> events;
    for (int64_t t = 0; t < total; t += gap (rng))
    {
        const int k = kind (rng);
        if (k == 0)
            events.push_back ({ t, 0xb0, 123, 0 });
        else if (k == 1)
            events.push_back ({ t, 0xb0, 120, 0 });
        else
            events.push_back ({ t, k < 12 ? 0x90 : 0x80, note (rng), k < 12 ? velocity (rng) : 0 });
    }
    return events;
}
} // namespace

TEST (GraphRealtime, EveryKindAtEveryRateAndBlockSizeAllocatesNothingBlocksNeverAndStaysFinite)
{
    for (const auto& kind : everyKind)
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            SCOPED_TRACE (testing::Message() << kind.name << " at " << rate << " Hz");
            // About 1.5 seconds of random blocks at each rate. The input covers twice that length,
            // so notes keep arriving after the first run.
            const auto total = (size_t) (rate * 1.5);
            Rig rig (rate, 2048);
            // Recording is off so the rig's own vectors do not allocate inside the measured runs.
            rig.record = false;
            rig.useHead = true;
            rig.audioInput = ! kind.generator && ! kind.synth;
            rig.input = denseInput ((int64_t) total * 2, 5);
            rig.load (withPerformance (kind.text(), true, true, 120.0, 0.75));

            // The fixed lengths put the edge cases first: single samples, the full 2048, one less
            // than that, and 64.
            auto blocks = std::vector<size_t> { 1, 1, 2, 3, 2048, 2047, 64, 1 };
            const auto random = randomBlocks (total, 2048, (unsigned) rate);
            blocks.insert (blocks.end(), random.begin(), random.end());

            // Every block path in turn: playing, jumping, stopped, paused, bypassed, new tempo.
            auto run = [&] (unsigned phase)
            {
                for (size_t b = 0; b < blocks.size(); ++b)
                {
                    // In each 40-block cycle the host plays for steps 0 to 29 and is stopped for
                    // 30 to 39. It jumps three quarter notes at step 10, changes tempo at step 20,
                    // pauses the generator at steps 33 and 34, and is bypassed at step 36.
                    const auto step = (b + phase) % 40;
                    rig.playing = step < 30;
                    if (step == 10)
                        rig.ppq += 3.0;
                    rig.bpm = step < 20 ? 120.0 : 87.0;
                    rig.player.generatorRunning.store (step != 33 && step != 34);
                    rig.bypass = step == 36;
                    rig.block ((int) blocks[b]);
                }
                rig.bypass = false;
                rig.player.generatorRunning.store (true);
            };

            // The phase shifts which block meets which path, so the three runs put different block
            // lengths through each one.
            EXPECT_EQ (allocationsDuring ([&] { run (0); }), 0u) << "first blocks after the load";

            // Message-thread edits between runs: switches, a control and, for the studio, a new sample.
            rig.player.setTempoSync (false);
            rig.player.setMidiOut (false);
            if (juce::String (kind.name) == "studio")
                rig.load (withPerformance (studioWithSample (toneSample (330.0)), true, false));
            EXPECT_EQ (allocationsDuring ([&] { run (7); }), 0u) << "after edits";

            rig.player.setTempoSync (true);
            rig.player.setMidiOut (true);
            EXPECT_EQ (allocationsDuring ([&] { run (21); }), 0u) << "switched back";
            // Counted over all three runs, including blocks rendered while bypassed.
            EXPECT_EQ (rig.nonFinite, 0);
        }
}

//==============================================================================
TEST (GraphMidiOut, IncomingMidiPassesOnlyWhereTheCreationAllows)
{
    struct Case { const char* name; juce::String text; bool midiOut; bool passes; };
    const Case cases[] = {
        { "modular, MIDI out on", withPerformance (modularDocument(), true, false), true, true },
        { "modular, MIDI out off", withPerformance (modularDocument(), false, false), false, false },
        { "modular without performance settings", modularDocument(), false, false },
        { "generative, MIDI out on", withPerformance (generativeDocument(), true, false), true, false },
        { "studio, MIDI out on", withPerformance (studioDocument(), true, false), true, false },
        { "synth keys, MIDI out on", withPerformance (synthDocument(), true, false), true, true },
        { "synth keys, MIDI out off", withPerformance (synthDocument(), false, false), false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        rig.input = { { 5, 0x90, 60, 100 }, { 100, 0xb0, 1, 64 }, { 400, 0x80, 60, 0 }, { 600, 0x91, 62, 1 } };
        rig.load (c.text);
        rig.blocks (2, 512);
        std::vector<Event> incoming;
        // Only events equal to an incoming one are kept, so a generator's own notes do not count
        // as passed input.
        for (const auto& e : rig.events)
            if (std::find (rig.input.begin(), rig.input.end(), e) != rig.input.end())
                incoming.push_back (e);
        // Generative and studio creations never pass input on, even with MIDI out on. Modular and
        // synth pass it only with MIDI out on.
        EXPECT_EQ (incoming, c.passes ? rig.input : std::vector<Event> {});
    }
}

TEST (GraphMidiOut, BypassEndsTheNotesAndTheNextBlockStartsOver)
{
    Rig rig;
    rig.audioInput = false;
    rig.load (withPerformance (busyGenerative(), true, false));
    rig.blocks (60, 512);
    const auto sounding = checkPairing (rig.events);
    ASSERT_FALSE (sounding.empty());

    rig.bypass = true;
    // The bypassed block writes an off at its first sample for each sounding note.
    rig.block (512);
    rig.bypass = false;
    const auto bypassed = rig.eventsIn (rig.lastBlock.first, rig.position);
    ASSERT_EQ (bypassed.size(), sounding.size());
    for (const auto& e : bypassed)
        EXPECT_TRUE (e.isNoteOff() && e.time == rig.lastBlock.first) << e;
    // The counter still shows only the 60 blocks before, so no engine ran in the bypassed block.
    EXPECT_EQ (rig.player.generativeEngineState().getSampleCounter(), 60u * 512u); // no engine ran

    rig.block (512);
    // After the bypass the engine starts over: the counter holds only this block.
    EXPECT_EQ (rig.player.generativeEngineState().getSampleCounter(), 512u);
    checkPairing (rig.events);
}

TEST (GraphMacros, MacroParametersReachTheChainAndTheSynthEveryBlockEvenWithoutTheLock)
{
    // macro is zero-based, so the parameter's name is "macro." followed by macro + 1. module and
    // value locate the chain slot target that the macro drives. node is −1 when no synth node is
    // driven.
    struct Case { const char* name; juce::String text; int macro; int module, value; int node; };
    const Case cases[] = {
        { "modular", modularDocument(), 1, 1, 1, -1 },
        { "studio", studioDocument(), 2, 2, 1, -1 },
        { "synth", synthDocument(), 2, 0, 2, 1 }, // chain module 0 value 2 and node position 1 value 0
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        rig.load (c.text);
        rig.block (512);
        auto* parameter = rig.player.getParameters().getParameter (juce::String ("macro.") + juce::String (c.macro + 1));
        // The value is stored as the parameter holds it, so the test compares against getValue()
        // rather than 0.123.
        parameter->setValueNotifyingHost (0.123f);
        {
            // The block runs with the lock held, and the macro must still reach the chain and the
            // synth in that same block.
            HeldLock held (rig.player);
            rig.block (512);
        }
        const double expected = (double) parameter->getValue();
        EXPECT_EQ (rig.player.effectChainState().slots[(size_t) c.module].target[(size_t) c.value], expected);
        if (c.node >= 0)
        {
            // The pair is read under the player's lock, as the other pending reads are. It gives
            // the node position and the value index that the macro drives.
            const auto pair = [&] { const juce::ScopedLock sl (rig.player.getLock()); return rig.player.pendingSynthPairsUnderLock()[(size_t) c.macro]; }();
            EXPECT_EQ (pair.first, c.node);
            EXPECT_EQ (rig.player.synthEngineState().getConfig().nodes[(size_t) pair.first].values[(size_t) pair.value], expected);
        }
    }
}
