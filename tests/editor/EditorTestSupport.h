#pragma once

// Editor tests run the real editor on a real processor, with the timer's tick called directly,
// in a temporary home folder whose library folder the tests write in the library manager's format.

#include "editor/Editor.h"
#include "library/LibraryFolder.h"
#include "player/Player.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace zevrin::test
{

/** One creation to install: its document text and its index entry. */
struct Installed
{
    juce::String id;
    juce::String name;
    juce::String kind;
    int revision = 1;
    juce::String document;
};

/** A temporary home folder (HOME points at it while it lives) with the GUI framework initialised. */
class EditorTest : public ::testing::Test
{
protected:
    EditorTest();
    ~EditorTest() override;

    /** "Zevrin/Library" under the temporary home's application-data folder. */
    juce::File libraryRoot() const;

    /** Writes active.json, the account's index.json and one delivered creation file per item. */
    void install (const std::vector<Installed>& items, const juce::String& accountId = defaultAccount);

    /** The editor the processor makes (Player::createEditor). */
    Editor& openEditor();

    /** Runs the editor's tick n times. */
    void ticks (int n = 1);

    /** The host parameter a knob is bound to, found by moving the knob: empty when none moved. */
    juce::String boundParameter (int knob);

    static const juce::String defaultAccount;

    juce::ScopedJuceInitialiser_GUI gui;
    juce::TemporaryFile homeFolder;
    juce::String previousHome;
    std::unique_ptr<Player> player;
    std::unique_ptr<juce::AudioProcessorEditor> editorWindow;
    Editor* editor = nullptr;
};

/** A lower-case UUID text made from a small number, for index entries. */
juce::String uuid (int n);

/** The effect kind of this build's menu and the other build's kind. */
const char* builtKind();
const char* otherKind();

} // namespace zevrin::test
