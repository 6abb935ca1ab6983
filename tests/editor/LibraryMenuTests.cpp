// The "My creations" menu against a real library folder, the choice of an entry, and the start of
// the library program.

#include "tests/documents/Fixtures.h"
#include "tests/editor/EditorTestSupport.h"

#include "documents/Documents.h"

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

} // namespace zevrin::test
