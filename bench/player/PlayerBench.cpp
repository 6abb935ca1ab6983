// Whole-processor figures, as shares of a 64-sample block's deadline (64 / sample rate):
//
// - BlockDeadlineShare: each kind of creation at 48 kHz, at the median, the 99th percentile and the
//   worst block of ten seconds.
// - ResetBlocks: each kind at 44.1, 48 and 96 kHz, the steady 99th percentile and, for every
//   cause of an engine reset (load, restore of the saved state, bypass and back, tempo-sync
//   toggle, tempo-sync loop jump, studio layer role change, bus or chain module type change,
//   prepare), the worst block among the few that follow it. Medians of several repeats; a table
//   is printed after the run.
// - LoadLargestCreation: loading the largest creation the validator accepts (500,000 bytes),
//   validation and translation included.
//
//     zevrin_player_bench --benchmark_filter=ResetBlocks

#include "player/Player.h"

#include "documents/Documents.h"
#include "tests/documents/Fixtures.h"
#include "tests/player/PlayerTestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;
constexpr double deadlineNs = 1.0e9 * blockSize / sampleRate;

enum Kind
{
    delayKind,
    colourDelayKind,
    modularKind,
    generativeKind,
    studioKind,
    synthKind,
    numKinds
};

juce::String colourDelayDocument()
{
    return zevrin::test::edited (zevrin::test::delayDocument(), [] (juce::var& d)
    {
        zevrin::test::set (d, "engine", "zevrin-delay-colour-v1");
        zevrin::test::set (d, "parameters/toneHz", 3000.0);
        zevrin::test::set (d, "parameters/drive", 0.4);
    });
}

juce::String kindDocument (int kind)
{
    switch (kind)
    {
        case delayKind: return zevrin::test::delayDocument();
        case colourDelayKind: return colourDelayDocument();
        case modularKind: return zevrin::test::modularDocument();
        case generativeKind: return zevrin::test::generativeDocument();
        case studioKind: return zevrin::test::studioDocument();
        default: return zevrin::test::synthDocument();
    }
}

const char* kindName (int kind)
{
    static const char* names[] = { "delay", "colour delay", "modular", "generative", "studio", "synth" };
    return names[kind];
}

// Ten seconds of 64-sample blocks; every block timed on its own.
void BlockDeadlineShare (benchmark::State& state)
{
    const auto kind = static_cast<int> (state.range (0));
    state.SetLabel (kindName (kind));

    zevrin::Player player;
    player.setRateAndBufferSizeDetails (sampleRate, blockSize);
    player.prepareToPlay (sampleRate, blockSize);
    if (! player.loadCreation (kindDocument (kind)).wasOk())
    {
        state.SkipWithError ("creation refused");
        return;
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    constexpr int blocks = (int) (10 * sampleRate / blockSize);
    std::vector<double> times;
    times.reserve (blocks);

    for (auto _ : state)
    {
        times.clear();
        int64_t t = 0;
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, (float) (0.3 * std::sin (0.02 * (double) (t + i))));
            midi.clear();
            const auto start = std::chrono::steady_clock::now();
            player.processBlock (buffer, midi);
            times.push_back ((double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - start).count());
            t += blockSize;
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // The first block applies the new creation to the engines; it is reported on its own.
    state.counters["first_share"] = times.front() / deadlineNs;
    std::sort (times.begin(), times.end());
    auto at = [&] (double q) { return times[std::min (times.size() - 1, (size_t) (q * (double) times.size()))]; };
    state.counters["median_share"] = at (0.5) / deadlineNs;
    state.counters["p99_share"] = at (0.99) / deadlineNs;
    state.counters["worst_share"] = times.back() / deadlineNs;
}

void LoadLargestCreation (benchmark::State& state)
{
    const auto text = zevrin::test::largestStudioCreation();
    zevrin::Player player;
    player.prepareToPlay (sampleRate, 512);
    state.counters["bytes"] = (double) text.getNumBytesAsUTF8();
    for (auto _ : state)
    {
        const auto result = player.loadCreation (text);
        if (! result.wasOk())
        {
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
            return;
        }
    }
}

//==============================================================================
// Reset blocks.

enum Cause
{
    loadCause,
    restoreCause,
    bypassCause,
    syncToggleCause,
    loopJumpCause,
    roleChangeCause,
    typeChangeCause,
    prepareCause,
    numCauses
};

const char* const causeTitles[numCauses] = { "load", "restore", "bypass", "sync toggle", "loop jump",
                                             "role change", "type change", "prepare" };
const char* const causeCounters[numCauses] = { "load", "restore", "bypass", "sync_toggle", "loop_jump",
                                               "role_change", "type_change", "prepare" };

const double resetRates[] = { 44100.0, 48000.0, 96000.0 };

constexpr int repeatsPerRun = 9;
constexpr int windowBlocks = 16;       // blocks after a cause among which the worst is taken
constexpr double settleSeconds = 2.1;  // fills every line (at most 2 s long) before the next cause
constexpr double steadySeconds = 3.0;

bool hasPerformance (int kind) { return kind != delayKind && kind != colourDelayKind; }

/** A player with a scripted host: 64-sample blocks, a play head at 120 BPM that moves exactly as
    the blocks say unless the test moves it, and for synth creations a chord of three keys every
    quarter of a second (a synth sounds only from its keys). Times every block as a share of the
    deadline. */
struct ResetRig
{
    ResetRig (int kindToPlay, double rateToUse)
        : kind (kindToPlay), rate (rateToUse), deadline (1.0e9 * blockSize / rateToUse), buffer (2, blockSize)
    {
        midi.ensureSize (4096);
        player.setPlayHeadOverride (&head);
        player.setRateAndBufferSizeDetails (rate, blockSize);
        player.prepareToPlay (rate, blockSize);
        loaded = player.loadCreation (kindDocument (kind)).wasOk();
    }

    double block (bool bypassed = false)
    {
        buffer.clear();
        midi.clear();
        if (kind == synthKind)
            addKeys();
        head.set (120.0, ppq, true);

        const auto start = std::chrono::steady_clock::now();
        if (bypassed)
            player.processBlockBypassed (buffer, midi);
        else
            player.processBlock (buffer, midi);
        const auto ns = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));

        ppq += blockSize / rate * 2.0;
        samples += blockSize;
        return ns / deadline;
    }

    double worstOfNext (int count)
    {
        double worst = 0.0;
        for (int i = 0; i < count; ++i)
            worst = std::max (worst, block());
        return worst;
    }

    void run (double seconds)
    {
        for (int i = 0, n = (int) (seconds * rate / blockSize); i < n; ++i)
            block();
    }

    void addKeys()
    {
        const auto period = (int64_t) (rate / 4.0);
        const auto held = (int64_t) (rate / 5.0);
        for (int i = 0; i < blockSize; ++i)
        {
            const auto t = (samples + i) % period;
            for (const int note : { 60, 64, 67 })
            {
                if (t == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), i);
                else if (t == held)
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), i);
            }
        }
    }

    /** Hands the player a translation of text as a live edit does, without raising its reconfigure
        flag: no control of the page changes a module's type, so this is the way to reach the
        engines' own type-change clearing. */
    void translate (const juce::String& text)
    {
        const juce::ScopedLock sl (player.getLock());
        player.readGraph (zevrin::parseJson (text));
    }

    int kind;
    double rate, deadline;
    zevrin::Player player;
    zevrin::test::FakePlayHead head;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    double ppq = 0.0;
    int64_t samples = 0;
    bool loaded = false;
};

struct ResetFigures
{
    double steadyP99 = 0.0;
    std::array<std::optional<double>, numCauses> causes {};
};

/** One pass over every cause that applies to the rig's kind, each followed by time enough to fill
    the lines again. */
ResetFigures measureResets (ResetRig& rig)
{
    auto& player = rig.player;
    ResetFigures f;
    auto after = [&rig] (auto&& cause)
    {
        cause();
        const auto worst = rig.worstOfNext (windowBlocks);
        rig.run (settleSeconds);
        return worst;
    };

    rig.run (settleSeconds);
    std::vector<double> steady;
    for (int i = 0, n = (int) (steadySeconds * rig.rate / blockSize); i < n; ++i)
        steady.push_back (rig.block());
    std::sort (steady.begin(), steady.end());
    f.steadyP99 = steady[std::min (steady.size() - 1, (size_t) (0.99 * (double) steady.size()))];

    const auto document = kindDocument (rig.kind);
    f.causes[loadCause] = after ([&] { player.loadCreation (document); });

    juce::MemoryBlock state;
    player.getStateInformation (state);
    f.causes[restoreCause] = after ([&] { player.setStateInformation (state.getData(), (int) state.getSize()); });

    f.causes[bypassCause] = after ([&] { rig.block (true); });

    if (hasPerformance (rig.kind))
    {
        const auto on = after ([&] { player.setTempoSync (true); });
        // The host loops a section: its play head jumps back to the loop's start.
        f.causes[loopJumpCause] = after ([&] { rig.ppq = 0.0; });
        const auto off = after ([&] { player.setTempoSync (false); });
        f.causes[syncToggleCause] = std::max (on, off);
    }

    if (rig.kind == studioKind)
    {
        // Layer 1 is an arpeggiator; the page's role selector makes it a sequencer and back.
        const auto away = after ([&] { player.setStudioTarget ("v1.role", 0.0); });
        const auto back = after ([&] { player.setStudioTarget ("v1.role", 2.0); });
        f.causes[roleChangeCause] = std::max (away, back);
    }

    if (hasPerformance (rig.kind))
    {
        // Studio: bus A's first module; the other kinds: the first module of the creation's chain.
        const auto original = player.workingDocument();
        const juce::String path = rig.kind == studioKind ? "studio/buses/0/0/type" : "modules/0/type";
        const auto changed = zevrin::test::edited (original, [&path] (juce::var& d)
        {
            const auto type = zevrin::test::at (d, path.upToLastOccurrenceOf ("/", false, false))["type"].toString();
            zevrin::test::set (d, path, type == "delay" ? "reverb" : "delay");
        });
        const auto away = after ([&] { rig.translate (changed); });
        const auto back = after ([&] { rig.translate (original); });
        f.causes[typeChangeCause] = std::max (away, back);
    }

    f.causes[prepareCause] = after ([&] { player.prepareToPlay (rig.rate, blockSize); });
    return f;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n == 0 ? std::nan ("") : n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

/** Every repeat's figures per cell (kind, rate index), for the table printed after the run. */
struct CellFigures
{
    std::vector<double> steady;
    std::array<std::vector<double>, numCauses> causes;
};

std::map<std::pair<int, int>, CellFigures>& resetTable()
{
    static std::map<std::pair<int, int>, CellFigures> table;
    return table;
}

// The steady 99th percentile and the worst block after each reset cause, medians of
// repeatsPerRun passes (and of every benchmark repetition in the table).
void ResetBlocks (benchmark::State& state)
{
    const auto kind = (int) state.range (0);
    const auto rateIndex = (int) state.range (1);
    const auto rate = resetRates[rateIndex];
    state.SetLabel (juce::String (kindName (kind)).toStdString() + " " + juce::String (rate / 1000.0, 1).toStdString() + " kHz");

    ResetRig rig (kind, rate);
    if (! rig.loaded)
    {
        state.SkipWithError ("creation refused");
        return;
    }

    CellFigures run;
    for (auto _ : state)
    {
        for (int r = 0; r < repeatsPerRun; ++r)
        {
            const auto f = measureResets (rig);
            run.steady.push_back (f.steadyP99);
            for (int c = 0; c < numCauses; ++c)
                if (f.causes[(size_t) c].has_value())
                    run.causes[(size_t) c].push_back (*f.causes[(size_t) c]);
        }
    }

    state.counters["steady_p99"] = median (run.steady);
    for (int c = 0; c < numCauses; ++c)
        if (! run.causes[(size_t) c].empty())
            state.counters[causeCounters[c]] = median (run.causes[(size_t) c]);

    auto& cell = resetTable()[{ kind, rateIndex }];
    cell.steady.insert (cell.steady.end(), run.steady.begin(), run.steady.end());
    for (size_t c = 0; c < (size_t) numCauses; ++c)
        cell.causes[c].insert (cell.causes[c].end(), run.causes[c].begin(), run.causes[c].end());
}

void printResetTable()
{
    const auto& table = resetTable();
    if (table.empty())
        return;

    auto percent = [] (const std::vector<double>& v)
    {
        if (v.empty())
            return std::string ("–");
        char text[32];
        std::snprintf (text, sizeof (text), "%.1f %%", 100.0 * median (v));
        return std::string (text);
    };

    std::printf ("\nReset blocks: share of the 64-sample deadline, medians of %zu passes; worst of the %d blocks after each cause\n\n",
                 table.begin()->second.steady.size(), windowBlocks);
    std::printf ("| kind | rate | steady p99 |");
    for (auto* title : causeTitles)
        std::printf (" %s |", title);
    std::printf ("\n|---|---|---|");
    for (int c = 0; c < numCauses; ++c)
        std::printf ("---|");
    std::printf ("\n");

    for (const auto& [key, cell] : table)
    {
        std::printf ("| %s | %.1f kHz | %s |", kindName (key.first), resetRates[key.second] / 1000.0, percent (cell.steady).c_str());
        for (const auto& values : cell.causes)
            std::printf (" %s |", percent (values).c_str());
        std::printf ("\n");
    }
    std::fflush (stdout);
}
} // namespace

BENCHMARK (BlockDeadlineShare)->DenseRange (0, numKinds - 1)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (LoadLargestCreation)->Unit (benchmark::kMillisecond);
BENCHMARK (ResetBlocks)->ArgsProduct ({ benchmark::CreateDenseRange (0, numKinds - 1, 1), { 0, 1, 2 } })
    ->Iterations (1)->Unit (benchmark::kSecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    printResetTable();
    benchmark::Shutdown();
    return 0;
}
