// Renders one fixture creation through the processor for a given number of seconds at 48 kHz in
// 512-sample blocks, and nothing else, so that an instruction counter (callgrind) can tell the cost
// per sample: run it for 0 and for N seconds and divide the difference by the samples rendered.
//
//     zevrin_render_once <delay|modular|generative|studio|synth> <seconds>

#include "player/Player.h"

#include "tests/documents/Fixtures.h"

#include <cmath>
#include <cstdio>
#include <cstring>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s <delay|modular|generative|studio|synth> <seconds>\n", argv[0]);
        return 2;
    }

    juce::String document;
    const juce::String kind (argv[1]);
    if (kind == "delay") document = zevrin::test::delayDocument();
    else if (kind == "modular") document = zevrin::test::modularDocument();
    else if (kind == "generative") document = zevrin::test::generativeDocument();
    else if (kind == "studio") document = zevrin::test::studioDocument();
    else if (kind == "synth") document = zevrin::test::synthDocument();
    else
    {
        std::fprintf (stderr, "unknown kind %s\n", argv[1]);
        return 2;
    }

    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    zevrin::Player player;
    player.setRateAndBufferSizeDetails (rate, blockSize);
    player.prepareToPlay (rate, blockSize);
    if (! player.loadCreation (document).wasOk())
        return 1;

    const auto blocks = (int) std::lround (std::atof (argv[2]) * rate / blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    double sum = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, (float) (0.3 * std::sin (0.02 * (double) (b * blockSize + i))));
        midi.clear();
        player.processBlock (buffer, midi);
        sum += std::abs (buffer.getSample (0, 0));
    }
    std::printf ("%d samples, %g\n", blocks * blockSize, sum);
    return 0;
}
