/*
 * Saves a player's state and restores it into a fresh player. The restored player must save
 * identical state, hold the same working and exported documents, and keep or lack a selection as
 * the source did. A restored selection must make sound without a new load.
 */
#include "player/Player.h"

#include "documents/ControlTargets.h"
#include "documents/Documents.h"
#include "tests/player/StateTestSupport.h"

#include <gtest/gtest.h>

using namespace zevrin;
using namespace zevrin::test;

TEST (InstrumentState, DefaultStudioCreationWithEveryPanelControlMovedRoundTrips)
{
    Player player;
    const auto document = parseJson (player.workingDocument());
    const auto* controls = document["studio"]["controls"].getArray();
    ASSERT_NE (controls, nullptr);

    // Every declared control at 30 % of its range (whole-step targets round in the document but are
    // recorded as given), plus a generator knob and both switches.
    int moved = 0;
    for (const auto& control : *controls)
    {
        if (control["kind"].toString() == "display")
            continue;
        const auto target = control["target"].toString();
        const auto info = studioTarget (document, target);
        // Each control is set 30 % of the way through its range; for a range of 0 to 10 that is 3.
        player.setStudioTarget (target, info.min + 0.3 * (info.max - info.min));
        ++moved;
    }
    ASSERT_GT (moved, 0);
    player.setGeneratorValue (3, 0.4);
    player.setMidiOut (true);
    player.setTempoSync (true);

    const auto saved = saveState (player);
    Player restored;
    restoreState (restored, saved);

    // The state saved from the restored player must match the original exactly, not just the parts
    // checked below.
    EXPECT_EQ (saveState (restored), saved);
    EXPECT_EQ (restored.workingDocument(), player.workingDocument());
    EXPECT_EQ (restored.exportCreation(), player.exportCreation());
    EXPECT_FALSE (restored.hasSelection.load()); // saved before any creation was chosen
}

TEST (InstrumentState, RestoredSelectionPlaysAtOnce)
{
    Player source;
    ASSERT_TRUE (source.loadCreation (source.workingDocument()).wasOk());
    source.setMidiOut (true);

    Player player;
    player.prepareToPlay (48000.0, 512);
    // The player is prepared before restoring, so the selection must be playable directly from the
    // restored state.
    restoreState (player, saveState (source));
    ASSERT_TRUE (player.hasSelection.load());

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    // The loop stops at the first block with any signal, or after 200 blocks of 512 at 48 kHz,
    // about 2.1 seconds.
    for (int block = 0; block < 200 && peak == 0.0f; ++block)
    {
        player.processBlock (buffer, midi);
        peak = std::max (peak, buffer.getMagnitude (0, 512));
    }
    EXPECT_GT (peak, 0.0f);
}
