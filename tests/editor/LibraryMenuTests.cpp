// The "My creations" menu against a real library folder, the choice of an entry, and the start of
// the library program.

#include "tests/documents/Fixtures.h"
#include "tests/editor/EditorTestSupport.h"

#include "documents/Documents.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zevrin::test
{
namespace
{

juce::StringArray menuTexts (const juce::ComboBox& box)
{
    juce::StringArray texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.add (juce::String (box.getItemId (i)) + ":" + box.getItemText (i));
    return texts;
}

juce::String withDot (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

/** A document of this build's kind, renamed. */
juce::String ownDocument (const juce::String& name)
{
    return edited (ZEVRIN_INSTRUMENT ? generativeDocument() : modularDocument(),
                   [&] (juce::var& d) { set (d, "name", name); });
}

/** Parent process id and state letter of a process, from /proc; parent 0 when it is gone. */
std::pair<int, char> parentAndState (int pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
    // "pid (name) state parent ...": the name may hold spaces and parentheses.
    const auto close = text.rfind (')');
    if (close == std::string::npos)
        return { 0, '?' };
    std::istringstream rest (text.substr (close + 1));
    char state = '?';
    int parent = 0;
    rest >> state >> parent;
    return { parent, state };
}

/** Zombie children of this process. */
std::vector<int> zombieChildren()
{
    std::vector<int> zombies;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc"))
    {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of ("0123456789") != std::string::npos)
            continue;
        const auto [parent, state] = parentAndState (std::stoi (name));
        if (parent == ::getpid() && state == 'Z')
            zombies.push_back (std::stoi (name));
    }
    return zombies;
}

} // namespace

TEST_F (EditorTest, EmptyLibraryStillBuildsTheMenuOnce)
{
    auto& e = openEditor();
    EXPECT_EQ (e.libraryKey, "") << "the empty key differs from the initial one, so the first refresh ran";
    EXPECT_EQ (e.libraryBox.getNumItems(), 0);
    EXPECT_EQ (e.libraryBox.getText(), "");
    EXPECT_TRUE (e.libraryItems.isEmpty());
}

TEST_F (EditorTest, MenuListsThisBuildsKindInIndexOrder)
{
    install ({ { uuid (1), "Night Bloom", builtKind(), 3, ownDocument ("Night Bloom") },
               { uuid (2), "Other Kind", otherKind(), 1, delayDocument() },
               { uuid (3), "Copper Hall", builtKind(), 12, ownDocument ("Copper Hall") } });
    auto& e = openEditor();

    EXPECT_EQ (menuTexts (e.libraryBox).joinIntoString ("\n"),
               withDot ("1000:Night Bloom \xc2\xb7 r3\n1001:Copper Hall \xc2\xb7 r12"));
    ASSERT_EQ (e.libraryItems.size(), 2);
    EXPECT_EQ (e.libraryItems[1].id, uuid (3));
    EXPECT_EQ (e.libraryKey, itemKey (e.libraryItems[0]) + itemKey (e.libraryItems[1]));

    // The heading, the two entries and the separator, as the popup menu shows them.
    juce::PopupMenu::MenuItemIterator it (*e.libraryBox.getRootMenu());
    juce::StringArray shown;
    while (it.next())
    {
        const auto& item = it.getItem();
        shown.add (item.isSectionHeader ? "[" + item.text + "]" : item.isSeparator ? juce::String ("---") : item.text);
    }
    EXPECT_EQ (shown.joinIntoString ("|"),
               withDot ("[My creations]|Night Bloom \xc2\xb7 r3|Copper Hall \xc2\xb7 r12|---"));
}

TEST_F (EditorTest, MenuIsRebuiltOnlyWhenTheLibraryChanges)
{
    install ({ { uuid (1), "Night Bloom", builtKind(), 3, ownDocument ("Night Bloom") } });
    auto& e = openEditor();
    ASSERT_EQ (e.libraryBox.getNumItems(), 1);

    // A marker entry survives refreshes that find nothing new (an open menu is not disturbed).
    e.libraryBox.addItem ("marker", 1);
    ticks (3);   // ticks 1 to 3 do not read the folder
    e.refreshPersonalLibrary();
    EXPECT_EQ (e.libraryBox.getNumItems(), 2);

    // A new revision changes the key; the refresh on the fourth tick rebuilds the menu.
    install ({ { uuid (1), "Night Bloom", builtKind(), 4, ownDocument ("Night Bloom") } });
    ticks (2);  // ticks 4 and 5: the fourth refreshes
    EXPECT_EQ (menuTexts (e.libraryBox).joinIntoString ("\n"), withDot ("1000:Night Bloom \xc2\xb7 r4"));

    // A library of the other kind only empties the menu.
    install ({ { uuid (5), "Other Kind", otherKind(), 1, delayDocument() } });
    e.refreshPersonalLibrary();
    EXPECT_EQ (e.libraryBox.getNumItems(), 0);
    EXPECT_EQ (e.libraryKey, "");
}

TEST_F (EditorTest, ChoosingAnEntryLoadsItsCreation)
{
    install ({ { uuid (1), "Night Bloom", builtKind(), 3, ownDocument ("Night Bloom") },
               { uuid (2), "Copper Hall", builtKind(), 7, ownDocument ("Copper Hall") } });
    auto& e = openEditor();

    e.libraryBox.setSelectedId (1001, juce::sendNotificationSync);
    EXPECT_TRUE (player->hasSelection.load());
    EXPECT_EQ (player->creationName(), "Copper Hall");
    EXPECT_EQ (e.statusLabel.getText(), withDot ("Copper Hall \xc2\xb7 Revision 7 \xc2\xb7 Saved songs keep their own version."));

    // The next tick names the loaded creation in the box (no entry matches) and the status line.
    ticks();
    EXPECT_EQ (e.libraryBox.getText(), withDot ("Copper Hall \xc2\xb7 saved sound"));
    EXPECT_EQ (e.libraryBox.getSelectedId(), 0);
    EXPECT_EQ (e.statusLabel.getText(), withDot ("Copper Hall \xc2\xb7 saved sound \xc2\xb7 Saved songs keep their own version."));

    // Choosing the same entry again loads it again, which empties its runtime changes.
    player->setTempoSync (true);
    ASSERT_EQ (player->runtimeChanges().getDynamicObject()->getProperties().size(), 1);
    e.libraryBox.setSelectedId (1001, juce::sendNotificationSync);
    EXPECT_EQ (player->runtimeChanges().getDynamicObject()->getProperties().size(), 0);
}

TEST_F (EditorTest, AFailedLoadShowsItsMessageUntilTheNextTick)
{
    install ({ { uuid (1), "Night Bloom", builtKind(), 3, ownDocument ("Night Bloom") },
               { uuid (2), "Broken", builtKind(), 1, ownDocument ("Broken") } });
    auto& e = openEditor();
    e.libraryBox.setSelectedId (1000, juce::sendNotificationSync);
    ASSERT_EQ (player->creationName(), "Night Bloom");

    // The file changed since the refresh: its text no longer validates.
    const auto broken = e.libraryItems[1].file;
    ASSERT_TRUE (broken.replaceWithText (R"({"format":"zevrin-licensed-v1","document":"{\"schemaVersion\":9}"})", false, false, "\n"));
    Player reference;
    const auto expected = reference.loadCreation (broken.loadFileAsString());
    ASSERT_TRUE (expected.failed());

    e.libraryBox.setSelectedId (1001, juce::sendNotificationSync);
    EXPECT_EQ (e.statusLabel.getText(), expected.getErrorMessage());
    EXPECT_EQ (player->creationName(), "Night Bloom") << "the current creation stays loaded";

    // A vanished file reads as empty text and fails the same way.
    ASSERT_TRUE (broken.deleteFile());
    e.libraryBox.setSelectedId (1000, juce::dontSendNotification);
    e.libraryBox.setSelectedId (1001, juce::sendNotificationSync);
    EXPECT_EQ (e.statusLabel.getText(), reference.loadCreation ({}).getErrorMessage());

    ticks();
    EXPECT_EQ (e.statusLabel.getText(), withDot ("Night Bloom \xc2\xb7 saved sound \xc2\xb7 Saved songs keep their own version."));
}

TEST_F (EditorTest, LibraryProgramStartsFromTheUsersOwnInstallFirst)
{
    auto& e = openEditor();
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    EXPECT_EQ (Editor::libraryProgram(), juce::File ("/usr/local/bin/Zevrin Library"));

    // Nothing installed in the home folder (and whatever the system has is not ours to start in a
    // test): the button must stay silent when the program is missing.
    if (! Editor::libraryProgram().existsAsFile())
        e.openLibraryButton.onClick();

    const auto own = home.getChildFile (".local/bin/Zevrin Library");
    const auto marker = home.getChildFile ("started");
    ASSERT_TRUE (own.getParentDirectory().createDirectory());
    ASSERT_TRUE (own.replaceWithText ("#!/bin/sh\necho \"$#\" > \"$HOME/started\"\n", false, false, "\n"));
    ASSERT_TRUE (own.setExecutePermission (true));
    EXPECT_EQ (Editor::libraryProgram(), own);

    e.openLibraryButton.onClick();
    for (int i = 0; i < 100 && ! marker.existsAsFile(); ++i)
        juce::Thread::sleep (50);
    ASSERT_TRUE (marker.existsAsFile()) << "the user's own copy was started";
    EXPECT_EQ (marker.loadFileAsString().trim(), "0") << "started without arguments";
}

TEST_F (EditorTest, LibraryProgramGetsNoDescriptorsAndIsNoChildOfThePlayer)
{
    auto& e = openEditor();
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto own = home.getChildFile (".local/bin/Zevrin Library");
    ASSERT_TRUE (own.getParentDirectory().createDirectory());
    ASSERT_TRUE (juce::File (ZEVRIN_DESCRIPTOR_LISTER).copyFileTo (own));
    ASSERT_TRUE (own.setExecutePermission (true));
    const auto reportFile = own.getSiblingFile (own.getFileName() + ".report");

    // What a player in a host holds open without close-on-exec: a pipe, a connected socket pair,
    // a listening socket on the loopback address (like the page server's), a file.
    int pipeEnds[2] = {}, pair[2] = {};
    ASSERT_EQ (::pipe (pipeEnds), 0);
    ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int listener = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ASSERT_EQ (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    ASSERT_EQ (::listen (listener, 4), 0);
    const int file = ::open (home.getChildFile ("open.txt").getFullPathName().toRawUTF8(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE (file, 0);

    e.openLibraryButton.onClick();
    for (int i = 0; i < 200 && ! reportFile.existsAsFile(); ++i)
        juce::Thread::sleep (50);
    ASSERT_TRUE (reportFile.existsAsFile()) << "the program was started";

    juce::StringArray lines;
    reportFile.readLines (lines);
    lines.removeEmptyStrings();
    ASSERT_GE (lines.size(), 2);
    EXPECT_EQ (lines[1], "arguments 0");
    const int pid = lines[0].fromFirstOccurrenceOf ("pid ", false, false).getIntValue();
    ASSERT_GT (pid, 0);

    // Standard input and output lead nowhere; nothing else of ours came along.
    lines.removeRange (0, 2);
    EXPECT_EQ (lines.joinIntoString ("\n").toStdString(), "fd 0 /dev/null\nfd 1 /dev/null\nfd 2 /dev/null");

    // The program is no child of ours, so it can never wait for us as a zombie.
    bool handedOff = false;
    for (int i = 0; i < 100 && ! handedOff; ++i, juce::Thread::sleep (50))
        handedOff = parentAndState (pid).first != ::getpid();
    EXPECT_TRUE (handedOff);
    EXPECT_TRUE (zombieChildren().empty());

    for (const int fd : { pipeEnds[0], pipeEnds[1], pair[0], pair[1], listener, file })
        ::close (fd);
}

} // namespace zevrin::test
