#include "editor/Editor.h"

#include "platform/ProgramStart.h"

namespace zevrin
{
namespace
{
#if ZEVRIN_INSTRUMENT
const char* const listedKind = "instrument";
#else
const char* const listedKind = "effect";
#endif

constexpr int firstItemId = 1000;
const char* const programName = "Zevrin Library";
} // namespace

void Editor::refreshPersonalLibrary()
{
    const auto root = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                          .getChildFile ("Zevrin/Library");

    juce::Array<LibraryItem> kept;
    juce::String key;
    for (const auto& item : readLibrary (root))
    {
        if (item.kind != listedKind)
            continue;
        kept.add (item);
        key << itemKey (item);
    }

    // An unchanged library leaves the menu alone, so an open menu is not disturbed.
    if (key == libraryKey)
        return;

    libraryKey = key;
    libraryItems = kept;
    libraryBox.clear (juce::dontSendNotification);
    if (kept.isEmpty())
        return;

    libraryBox.addSectionHeading ("My creations");
    for (int i = 0; i < kept.size(); ++i)
        libraryBox.addItem (kept[i].name + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 r")) + juce::String (kept[i].revision),
                            firstItemId + i);
    libraryBox.addSeparator();
}

void Editor::chooseLibraryItem()
{
    const int id = libraryBox.getSelectedId();
    if (id < firstItemId)
        return;
    const int position = id - firstItemId;
    if (position >= libraryItems.size())
        return;

    const auto item = libraryItems[position];
    const auto result = player.loadCreation (item.file.loadFileAsString());
    if (result.wasOk())
        statusLabel.setText (item.name + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 Revision "))
                                 + juce::String (item.revision)
                                 + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 Saved songs keep their own version.")),
                             juce::dontSendNotification);
    else
        statusLabel.setText (result.getErrorMessage(), juce::dontSendNotification);
}

juce::File Editor::libraryProgram()
{
    // The install step puts the program in <prefix>/bin: a per-user install under ~/.local wins
    // over the system-wide one.
    const auto own = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                         .getChildFile (".local/bin").getChildFile (programName);
    if (own.existsAsFile())
        return own;
    return juce::File ("/usr/local/bin").getChildFile (programName);
}

void Editor::openLibraryProgram()
{
    // Started directly, without a shell, and only when it is there: a missing program stays
    // silent instead of being handed to a file opener. It gets none of our descriptors and is no
    // child of the host, so it never waits as a zombie for the host to quit.
    const auto program = libraryProgram();
    if (! program.existsAsFile())
        return;
    startProgram (program);
}

} // namespace zevrin
