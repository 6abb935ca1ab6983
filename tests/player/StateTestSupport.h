#pragma once

// Helpers for the saved-state and live-editing tests: saving, restoring, and building state blocks
// by hand from XML.

#include "player/Player.h"

#include "documents/Documents.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zevrin::test
{

inline juce::MemoryBlock saveState (Player& player)
{
    juce::MemoryBlock block;
    player.getStateInformation (block);
    return block;
}

inline void restoreState (Player& player, const juce::MemoryBlock& block)
{
    player.setStateInformation (block.getData(), (int) block.getSize());
}

inline std::unique_ptr<juce::XmlElement> stateXml (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

inline juce::MemoryBlock stateBlock (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

/** A state block written by hand: the tree "ZevrinPlayer" with the given attributes and one
    "PARAM" child per (id, value) pair, values as texts exactly as given. */
inline juce::MemoryBlock handState (const juce::StringPairArray& attributes,
                                    const std::vector<std::pair<juce::String, juce::String>>& params)
{
    juce::XmlElement xml ("ZevrinPlayer");

    for (auto& key : attributes.getAllKeys())
        xml.setAttribute (key, attributes[key]);

    for (auto& [id, value] : params)
    {
        auto* child = xml.createNewChildElement ("PARAM");
        child->setAttribute ("id", id);
        child->setAttribute ("value", value);
    }

    return stateBlock (xml);
}

/** The nine parameters at plain, valid values, in the tree's order. */
inline std::vector<std::pair<juce::String, juce::String>> nineParameters()
{
    return { { "delay.timeMs", "300" }, { "delay.feedback", "0.5" }, { "delay.mix", "0.25" },
             { "delay.toneHz", "5000" }, { "delay.drive", "0.2" },  { "macro.1", "0.1" },
             { "macro.2", "0.2" },       { "macro.3", "0.3" },      { "macro.4", "0.4" } };
}

/** A one-line JSON object of runtime changes from key/value texts, in order. */
inline juce::String changesText (const std::vector<std::pair<juce::String, juce::String>>& entries)
{
    juce::StringArray parts;

    for (auto& [key, value] : entries)
        parts.add ("\"" + key + "\":" + value);

    return "{" + parts.joinIntoString (",") + "}";
}

/** Everything observable about a processor's saved state, compared as bytes. */
inline bool sameState (Player& player, const juce::MemoryBlock& expected)
{
    return saveState (player) == expected;
}

} // namespace zevrin::test
