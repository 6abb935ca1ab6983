// Memory per added player: N players in one process (no plug-in wrapper), each prepared, given a
// creation and played long enough that every line it holds has been written through (2.1 s), then
// the process's proportional set size (PSS, /proc/self/smaps_rollup, in MiB). Every count of players runs
// in a child process of its own; the figure per added player is the least-squares slope over
// N = 0, 1, 4 and 16. The "built" column is the slope right after construction (no prepare).
//
//     zevrin_memory_bench_fx            (nothing selected, delay, modular)
//     zevrin_memory_bench_instrument    (nothing selected, studio, studio at the caps, synth, ...)
//
// Optional arguments: a list of case names to run (see the table printed).

#include "player/Player.h"

#include "tests/documents/Fixtures.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr double playSeconds = 2.1; // longer than every line, so each has been written through
const int counts[] = { 0, 1, 4, 16 };

double pssMebibytes()
{
    std::ifstream in ("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline (in, line))
        if (line.rfind ("Pss:", 0) == 0)
            return std::atof (line.c_str() + 4) / 1024.0;
    return std::nan ("");
}

struct Case
{
    const char* name;
    juce::String (*document)(); // null: nothing selected
};

#if ZEVRIN_INSTRUMENT
const Case cases[] = {
    { "nothing-selected", nullptr },
    { "studio", zevrin::test::studioDocument },
    { "studio-at-caps", zevrin::test::studioAtCapsDocument },
    { "generative", zevrin::test::generativeDocument },
    { "synth", zevrin::test::synthDocument },
    { "synth-with-lines", zevrin::test::synthWithLinesDocument },
};
#else
const Case cases[] = {
    { "nothing-selected", nullptr },
    { "delay", zevrin::test::delayDocument },
    { "modular", zevrin::test::modularDocument },
};
#endif

struct Sample
{
    double built = 0.0, played = 0.0;
};

/** In this (child) process: n players built, then prepared, loaded and played. */
Sample measure (const Case& c, double rate, int n)
{
    Sample s;
    const auto document = c.document != nullptr ? c.document() : juce::String();
    std::vector<std::unique_ptr<zevrin::Player>> players;
    for (int i = 0; i < n; ++i)
        players.push_back (std::make_unique<zevrin::Player>());
    s.built = pssMebibytes();

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    for (auto& player : players)
    {
        player->setRateAndBufferSizeDetails (rate, blockSize);
        player->prepareToPlay (rate, blockSize);
        if (document.isNotEmpty() && ! player->loadCreation (document).wasOk())
        {
            std::fprintf (stderr, "%s: creation refused\n", c.name);
            std::_Exit (1);
        }
        for (int b = 0, blocks = (int) (playSeconds * rate / blockSize); b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, (float) (0.3 * std::sin (0.02 * (double) (b * blockSize + i))));
            midi.clear();
            if (b % 20 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            player->processBlock (buffer, midi);
        }
    }
    s.played = pssMebibytes();
    return s;
}

/** Runs measure in a child so that every count starts from the same empty process. */
Sample measureInChild (const Case& c, double rate, int n)
{
    int fds[2];
    if (pipe (fds) != 0)
        return { std::nan (""), std::nan ("") };

    const auto child = fork();
    if (child == 0)
    {
        close (fds[0]);
        const auto s = measure (c, rate, n);
        const auto written = write (fds[1], &s, sizeof s);
        std::_Exit (written == (ssize_t) sizeof s ? 0 : 1);
    }

    close (fds[1]);
    Sample s { std::nan (""), std::nan ("") };
    if (read (fds[0], &s, sizeof s) != (ssize_t) sizeof s)
        s = { std::nan (""), std::nan ("") };
    close (fds[0]);
    int status = 0;
    waitpid (child, &status, 0);
    return s;
}

double slope (const std::vector<double>& x, const std::vector<double>& y)
{
    double mx = 0.0, my = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        mx += x[i];
        my += y[i];
    }
    mx /= (double) x.size();
    my /= (double) y.size();
    double sxy = 0.0, sxx = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
    }
    return sxy / sxx;
}
} // namespace

int main (int argc, char** argv)
{
    std::printf ("MiB (PSS) per added player, %s build; slope over %zu counts of players; the Player object "
                 "itself is %zu bytes\n\n",
                 ZEVRIN_INSTRUMENT ? "instrument" : "effect", std::size (counts), sizeof (zevrin::Player));
    std::printf ("%-18s %8s %10s %10s %12s\n", "case", "rate", "built", "played", "16 players");

    for (const auto& c : cases)
    {
        bool wanted = argc < 2;
        for (int a = 1; a < argc; ++a)
            wanted = wanted || std::strcmp (argv[a], c.name) == 0;
        if (! wanted)
            continue;

        for (const double rate : { 48000.0, 96000.0 })
        {
            std::vector<double> x, built, played;
            for (const int n : counts)
            {
                const auto s = measureInChild (c, rate, n);
                x.push_back ((double) n);
                built.push_back (s.built);
                played.push_back (s.played);
            }
            std::printf ("%-18s %7.0fk %10.2f %10.2f %12.1f\n", c.name, rate / 1000.0, slope (x, built),
                         slope (x, played), played.back());
            std::fflush (stdout);
        }
    }
    return 0;
}
