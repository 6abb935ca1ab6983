/*
 * Supplies the fixture behind the editor tests: each test gets a fresh temporary HOME and its own
 * Player, and openEditor makes the editor on demand. ticks calls the editor's timerCallback
 * directly, so a test decides exactly when the editor reads the player's state. install writes a
 * library under that HOME, and boundParameter finds a knob's binding by turning it and watching
 * the host parameters. The destructor releases the editor before the player, then deletes the
 * folder and restores HOME.
 */
#include "tests/editor/EditorTestSupport.h"

#include <cstdlib>

namespace zevrin::test
{

const juce::String EditorTest::defaultAccount = "0a1b2c3d-0000-4000-8000-00000000a11c";

// The last group is n in hex, left-padded with zeros to 12 digits; uuid(26) ends in
// "00000000001a".
juce::String uuid (int n)
{
    return "5eed0000-0000-4000-8000-" + juce::String::toHexString (n).paddedLeft ('0', 12);
}

// Chosen by the ZEVRIN_INSTRUMENT build flag; otherKind below always returns the opposite kind.
const char* builtKind()
{
    return ZEVRIN_INSTRUMENT ? "instrument" : "effect";
}

const char* otherKind()
{
    return ZEVRIN_INSTRUMENT ? "effect" : "instrument";
}

// HOME is saved, then pointed at the temporary folder before the Player is made, so the Player and
// libraryRoot resolve their paths under it (the application-data folder follows HOME on Linux).
EditorTest::EditorTest()
{
    if (const char* home = std::getenv ("HOME"))
        previousHome = home;
    homeFolder.getFile().createDirectory();
    setenv ("HOME", homeFolder.getFile().getFullPathName().toRawUTF8(), 1);
    player = std::make_unique<Player>();
}

EditorTest::~EditorTest()
{
    // The editor was made by the player, so it is destroyed first.
    editorWindow.reset();
    player.reset();
    homeFolder.getFile().deleteRecursively();
    if (previousHome.isNotEmpty())
        setenv ("HOME", previousHome.toRawUTF8(), 1);
}

juce::File EditorTest::libraryRoot() const
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Zevrin/Library");
}

// For each item, this writes the document wrapped in a "format" and "document" object at a path
// built from the id, revision and checksum, then records a matching index entry. Because
// ASSERT_TRUE returns from this void function, a failed write stops install early while the test
// itself keeps running.
void EditorTest::install (const std::vector<Installed>& items, const juce::String& accountId)
{
    const auto root = libraryRoot();
    const auto account = root.getChildFile (accountId);
    account.createDirectory();

    juce::Array<juce::var> entries;
    for (const auto& item : items)
    {
        const auto sum = checksum (item.document);
        auto file = creationFile (account, item.id, item.revision, sum);
        file.getParentDirectory().createDirectory();

        // Once wrapped in a var, the object is owned by the var's reference count, so it is never
        // deleted here.
        auto* delivered = new juce::DynamicObject();
        delivered->setProperty ("format", "zevrin-licensed-v1");
        delivered->setProperty ("document", item.document);
        ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (juce::var (delivered)), false, false, "\n"));

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("id", item.id);
        entry->setProperty ("name", item.name);
        entry->setProperty ("kind", item.kind);
        entry->setProperty ("revision", item.revision);
        entry->setProperty ("checksum", sum);
        entry->setProperty ("installed", true);
        entries.add (juce::var (entry));
    }

    auto* index = new juce::DynamicObject();
    index->setProperty ("accountId", accountId);
    index->setProperty ("creations", entries);
    ASSERT_TRUE (account.getChildFile ("index.json").replaceWithText (juce::JSON::toString (juce::var (index)), false, false, "\n"));

    auto* active = new juce::DynamicObject();
    active->setProperty ("accountId", accountId);
    ASSERT_TRUE (root.getChildFile ("active.json").replaceWithText (juce::JSON::toString (juce::var (active)), false, false, "\n"));
}

Editor& EditorTest::openEditor()
{
    // reset deletes any earlier editor before keeping the new one.
    editorWindow.reset (player->createEditor());
    editor = dynamic_cast<Editor*> (editorWindow.get());
    // A throw is used here rather than an ASSERT because the function has to return a reference.
    if (editor == nullptr)
        throw std::runtime_error ("createEditor did not make the player's editor");
    return *editor;
}

void EditorTest::ticks (int n)
{
    // openEditor must run first, or editor is null.
    for (int i = 0; i < n; ++i)
        editor->timerCallback();
}

// Records all nine parameter values, moves the knob to 37% of its range, reports the parameter
// that changed, then puts the knob back. If several changed, the one latest in allIds wins.
juce::String EditorTest::boundParameter (int knob)
{
    auto& slider = editor->knobs[(size_t) knob];
    auto& parameters = player->getParameters();
    static const char* const allIds[] { "delay.timeMs", "delay.feedback", "delay.mix", "delay.toneHz", "delay.drive",
                                        "macro.1", "macro.2", "macro.3", "macro.4" };
    std::vector<float> before;
    for (auto* id : allIds)
        before.push_back (parameters.getParameter (id)->getValue());

    const double oldValue = slider.getValue();
    // A point inside the range, so a knob resting at either end still moves.
    const double target = slider.getMinimum() + 0.37 * (slider.getMaximum() - slider.getMinimum());
    slider.setValue (target, juce::sendNotificationSync);

    juce::String moved;
    for (size_t i = 0; i < std::size (allIds); ++i)
        if (parameters.getParameter (allIds[i])->getValue() != before[i])
            moved = allIds[i];

    // Restoring through a notifying setValue also returns a bound parameter to its old value.
    slider.setValue (oldValue, juce::sendNotificationSync);
    return moved;
}

} // namespace zevrin::test
