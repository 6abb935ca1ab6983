#pragma once

#include "player/Player.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zevrin::test
{

/** A play head whose position the test sets before each block. */
struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }

    void set (double bpm, double ppq, bool playing)
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setIsPlaying (playing);
        position = info;
    }
};

/** Fills a stereo buffer with a deterministic test signal that differs per channel. */
inline void fillSignal (juce::AudioBuffer<float>& buffer, int64_t startSample)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto t = (double) (startSample + i);
            buffer.setSample (ch, i, (float) (0.5 * std::sin (t * (0.01 + 0.003 * ch)) + ((int64_t) t % 97 == 0 ? 0.3 : 0.0)));
        }
}

inline float parameterValue (Player& player, const char* id)
{
    return player.getParameters().getRawParameterValue (id)->load();
}

} // namespace zevrin::test
