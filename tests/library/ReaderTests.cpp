// The library folder reader, its key and its two small tests, against folders written by hand.

#include "library/LibraryFolder.h"
#include "documents/Documents.h"
#include "tests/library/LibraryFixtures.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <functional>
#include <string>

namespace zevrin::test
{
namespace
{
// Every Library writes into this account, and by default every entry carries this one checksum of
// the text "a".
const juce::String account = uuid (1);
const juce::String sumA = checksum ("a");

// Ids default to uuid (100 + n) and names to "Creation n". revision is a var so that tests can
// pass fractions, huge numbers or negatives.
juce::var entry (int n, const juce::var& revision = 1, const juce::String& kind = "effect",
                 const juce::String& sum = sumA, const juce::String& id = {})
{
    return object ({ { "id", id.isEmpty() ? uuid (100 + n) : id }, { "checksum", sum }, { "kind", kind },
                     { "revision", revision }, { "name", "Creation " + juce::String (n) } });
}

/** A library folder with active.json naming the account and an index with these entries, and a
    creation file of `bytes` bytes for every entry whose file name the reader would form. */
struct Library
{
    ScratchFolder scratch;
    juce::File root = scratch.folder.getChildFile ("Library");

    // Files are named with the revision that entryRevision derives from each entry, so an entry
    // the reader accepts finds its file already in place.
    void write (const juce::Array<juce::var>& entries, juce::int64 bytes = 100,
                const juce::String& activeText = {}) const
    {
        root.getChildFile (account).createDirectory();
        // An empty activeText means the default active.json naming account. Tests pass their own
        // text to break it.
        root.getChildFile ("active.json")
            .replaceWithText (activeText.isNotEmpty() ? activeText
                                                      : toJson (object ({ { "accountId", account } }), false, 15));
        root.getChildFile (account).getChildFile ("index.json")
            .replaceWithText (toJson (object ({ { "accountId", account }, { "creations", entries } }), false, 15));
        for (const auto& e : entries)
            makeFile (e["id"].toString(), entryRevision (e["revision"]), e["checksum"].toString(), bytes);
    }

    juce::File makeFile (const juce::String& id, int revision, const juce::String& sum, juce::int64 bytes) const
    {
        const auto file = creationFile (root.getChildFile (account), id, revision, sum);
        file.getParentDirectory().createDirectory();
        if (bytes == 0)
        {
            file.create(); // replaceWithData would delete the file instead
            return file;
        }
        juce::MemoryBlock data (static_cast<size_t> (bytes), true);
        data.fillWith ('x');
        file.replaceWithData (data.getData(), data.getSize());
        return file;
    }
};

juce::Array<juce::var> entries (int count)
{
    juce::Array<juce::var> result;
    for (int i = 0; i < count; ++i)
        result.add (entry (i));
    return result;
}
} // namespace

// Items follow the index order, not id order: entry 2 comes first. The file path joins account, id
// and "revision-checksum.zevrin.licensed".
TEST (LibraryReader, ListsTheActiveAccountsEntriesInIndexOrder)
{
    Library library;
    library.write ({ entry (2, 3, "instrument"), entry (1, 1, "effect") });
    const auto items = readLibrary (library.root);
    ASSERT_EQ (items.size(), 2);
    EXPECT_EQ (items[0].accountId, account);
    EXPECT_EQ (items[0].id, uuid (102));
    EXPECT_EQ (items[0].name, "Creation 2");
    EXPECT_EQ (items[0].kind, "instrument");
    EXPECT_EQ (items[0].checksum, sumA);
    EXPECT_EQ (items[0].revision, 3);
    EXPECT_EQ (items[0].file, library.root.getChildFile (account + "/" + uuid (102) + "/3-" + sumA + ".zevrin.licensed"));
    EXPECT_EQ (items[1].id, uuid (101));
}

TEST (LibraryReader, UnusableFoldersListNothing)
{
    struct Case { const char* what; std::function<void (Library&)> make; };
    // Each case breaks the folder in one way, and any of them empties the whole library. The path
    // case keeps the id 36 characters long ("../" takes the place of three), so only its form is
    // wrong. 201 entries is one over the cap and lists nothing rather than the first 200.
    const Case cases[] = {
        { "no library folder", [] (Library&) {} },
        { "empty active.json", [] (Library& l) { l.write ({ entry (1) }); l.root.getChildFile ("active.json").replaceWithText (""); } },
        { "active.json not JSON", [] (Library& l) { l.write ({ entry (1) }); l.root.getChildFile ("active.json").replaceWithText ("{\"accountId\":"); } },
        { "upper-case account id", [] (Library& l) { l.write ({ entry (1) }, 100, "{\"accountId\":\"" + account.toUpperCase() + "\"}"); } },
        { "account id as a path", [] (Library& l) { l.write ({ entry (1) }, 100, "{\"accountId\":\"../" + account.substring (3) + "\"}"); } },
        { "no index", [] (Library& l) { l.write ({ entry (1) }); l.root.getChildFile (account + "/index.json").deleteFile(); } },
        { "creations not an array", [] (Library& l) { l.write ({ entry (1) }); l.root.getChildFile (account + "/index.json").replaceWithText ("{\"creations\":{\"0\":1}}"); } },
        { "201 entries", [] (Library& l) { l.write (entries (201)); } },
    };
    for (const auto& c : cases)
    {
        // A fresh Library per case keeps one case's files out of the next.
        Library library;
        c.make (library);
        EXPECT_TRUE (readLibrary (library.root).isEmpty()) << c.what;
    }
}

TEST (LibraryReader, TwoHundredEntriesAreTheMostItLists)
{
    // Together with the 201 case above, this puts the cap at 200 inclusive.
    Library library;
    library.write (entries (200));
    EXPECT_EQ (readLibrary (library.root).size(), 200);
}

TEST (LibraryReader, EntriesThatBreakARuleAreSkipped)
{
    struct Case { const char* what; juce::var entry; bool listed; };
    // Each case is a single entry in an otherwise valid folder, and listed tells whether the
    // reader keeps it. The braced id keeps 36 characters, so only its form fails. 2.9 is accepted
    // while 1.0e12 is not.
    const Case cases[] = {
        { "valid", entry (1), true },
        { "revision 0", entry (1, 0), false },
        { "revision -1", entry (1, -1), false },
        { "revision missing", object ({ { "id", uuid (101) }, { "checksum", sumA }, { "kind", "effect" } }), false },
        { "revision 2.9 reads as 2", entry (1, 2.9), true },
        { "revision far beyond int", entry (1, 1.0e12), false },
        { "kind with a capital", entry (1, 1, "Effect"), false },
        { "kind instrument", entry (1, 1, "instrument"), true },
        { "checksum of 63 digits", entry (1, 1, "effect", sumA.substring (1)), false },
        { "upper-case checksum", entry (1, 1, "effect", sumA.toUpperCase()), false },
        { "upper-case id", entry (1, 1, "effect", sumA, uuid (101).toUpperCase()), false },
        { "id in braces", entry (1, 1, "effect", sumA, "{" + uuid (101).substring (1, 35) + "}"), false },
        { "entry not an object", juce::var (5), false },
    };
    for (const auto& c : cases)
    {
        Library library;
        library.write ({ c.entry });
        const auto items = readLibrary (library.root);
        EXPECT_EQ (items.size(), c.listed ? 1 : 0) << c.what;
    }
}

TEST (LibraryReader, FractionalRevisionNeedsTheTruncatedFileName)
{
    // This checks truncation, not rounding. After the file moves to the "3-" name that rounding
    // 2.9 would give, the reader finds no file and lists nothing.
    Library library;
    library.write ({ entry (1, 2.9) });
    auto items = readLibrary (library.root);
    ASSERT_EQ (items.size(), 1);
    EXPECT_EQ (items[0].revision, 2);
    EXPECT_TRUE (items[0].file.getFileName().startsWith ("2-"));

    items[0].file.moveFileTo (items[0].file.getSiblingFile ("3-" + sumA + ".zevrin.licensed"));
    EXPECT_TRUE (readLibrary (library.root).isEmpty());
}

TEST (LibraryReader, CreationFilesMustExistAndFitTheCap)
{
    // The cap is 850000 bytes inclusive: 850001 drops the entry, while an empty file is still
    // listed.
    for (const auto& [bytes, listed] : { std::pair<juce::int64, bool> { 850000, true }, { 850001, false }, { 0, true } })
    {
        Library library;
        library.write ({ entry (1) }, bytes);
        EXPECT_EQ (readLibrary (library.root).size(), listed ? 1 : 0) << bytes << " bytes";
    }

    Library library;
    library.write ({ entry (1), entry (2) });
    // Removing entry 1's id folder drops only that entry, and entry 2 stays listed.
    library.root.getChildFile (account + "/" + uuid (101)).deleteRecursively();
    const auto items = readLibrary (library.root);
    ASSERT_EQ (items.size(), 1);
    EXPECT_EQ (items[0].id, uuid (102));
}

TEST (LibraryReader, RepeatedIdsAndForeignIndexAccountsAreListedAsTheyStand)
{
    Library library;
    library.write ({ entry (1), entry (1) });
    auto index = library.root.getChildFile (account + "/index.json");
    // The replace turns the index's accountId into uuid (9). Entries are still read from the
    // folder that active.json names, and both copies of entry 1 are listed.
    index.replaceWithText (index.loadFileAsString().replace (account, uuid (9)));
    EXPECT_EQ (readLibrary (library.root).size(), 2);
}

TEST (LibraryReader, AnIndexAtTheReplyCapWithARepeatedListIsReadByItsLastList)
{
    // A listing as large as a reply may be, most of it one member of some 70,000 names, with an empty
    // "creations" before the real one. The repeat keeps its first place and its last value, as in
    // any JSON reader; the padding costs one pass over its text.
    Library library;
    library.write (entries (3));

    // real's text minus its opening brace is appended after the padding, so its "creations" comes
    // last and its value replaces the earlier empty one.
    const auto real = toJson (object ({ { "creations", entries (3) } }), true, 15);
    std::string padding = "{";

    // The multiplier and the modulus share no factor, so the key names stay distinct across the
    // loop. The loop stops once the object passes 800000 characters, some 70,000 names.
    for (int i = 0; padding.size() < 800000; ++i)
        padding += (i > 0 ? "," : "") + ("\"" + std::to_string ((i * 7919) % 1000003) + "\":0");

    padding += "}";
    std::string text = "{\"accountId\":\"" + account.toStdString() + "\",\"creations\":[],\"padding\":" + padding + ","
                       + real.substring (1).toStdString();
    ASSERT_LT (text.size(), (size_t) maxCreationFileBytes);
    // Spaces go just before the final closing brace, which keeps the JSON valid while filling it
    // to 20 bytes under maxCreationFileBytes.
    text.insert (text.size() - 1, std::string ((size_t) maxCreationFileBytes - 20 - text.size(), ' '));
    ASSERT_EQ (text.size(), (size_t) maxCreationFileBytes - 20);
    ASSERT_TRUE (library.root.getChildFile (account).getChildFile ("index.json").replaceWithText (juce::String (text)));

    const auto items = readLibrary (library.root);
    ASSERT_EQ (items.size(), 3);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (items[i].id, uuid (100 + i));
}

TEST (LibraryReader, EveryReadSeesTheFilesAsTheyStandNow)
{
    // What a read made of a file is kept for the next read of the same bytes; files replaced by
    // others of the same size, many times within one clock tick, must still be read anew.
    Library library;
    library.write (entries (2));
    const auto index = library.root.getChildFile (account + "/index.json");
    const auto text = index.loadFileAsString();
    // The lengths are equal, so the two texts differ only in content. Fifty quick rewrites can
    // also share one modification time.
    const auto renamed = text.replace ("Creation 1", "Creation 7");
    ASSERT_EQ (renamed.length(), text.length());

    for (int round = 0; round < 50; ++round)
    {
        const bool odd = round % 2 == 1;
        ASSERT_TRUE (index.replaceWithText (odd ? renamed : text));
        const auto items = readLibrary (library.root);
        ASSERT_EQ (items.size(), 2);
        ASSERT_EQ (items[1].name, odd ? "Creation 7" : "Creation 1") << "round " << round;
    }

    // Another account of the same id length, then no index at all, then the first again.
    const auto other = uuid (2);
    library.root.getChildFile (other).createDirectory();
    library.root.getChildFile (other + "/index.json").replaceWithText (text.replace (account, other));
    const auto active = library.root.getChildFile ("active.json");
    const auto activeText = active.loadFileAsString();
    active.replaceWithText (activeText.replace (account, other));
    EXPECT_TRUE (readLibrary (library.root).isEmpty()); // no creation files in that account's folder
    active.replaceWithText (activeText);
    EXPECT_EQ (readLibrary (library.root).size(), 2);
    index.deleteFile();
    EXPECT_TRUE (readLibrary (library.root).isEmpty());
    index.replaceWithText (text);
    EXPECT_EQ (readLibrary (library.root).size(), 2);

    // Several library folders read in turn each list their own entries.
    Library more[3];
    for (int i = 0; i < 3; ++i)
        more[i].write (entries (i + 1));
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (readLibrary (more[i].root).size(), i + 1);
}

TEST (LibraryReader, NamesKeepTheirFirstEightyCharacters)
{
    Library library;
    // Each é is one character but two UTF-8 bytes, so the cut falls at 80 characters, which is 160
    // bytes.
    const juce::String longName = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 100);
    auto e = entry (1);
    e.getDynamicObject()->setProperty ("name", longName);
    library.write ({ e });
    const auto items = readLibrary (library.root);
    ASSERT_EQ (items.size(), 1);
    EXPECT_EQ (items[0].name, longName.substring (0, 80));
    EXPECT_EQ (items[0].name.length(), 80);
}

TEST (LibraryReader, ItemKeyJoinsAccountIdRevisionAndChecksum)
{
    LibraryItem item;
    item.accountId = account;
    item.id = uuid (5);
    item.revision = 3;
    item.checksum = sumA;
    // Here the revision stands between its own slashes, unlike the "3-" prefix in the file name.
    EXPECT_EQ (itemKey (item), account + "/" + uuid (5) + "/3/" + sumA);
}

TEST (LibraryReader, ChecksumIsSha256OfTheUtf8Bytes)
{
    // Known digests of the empty text and of "abc". The é case is checked against juce::SHA256
    // over its raw bytes as well as against a fixed value.
    EXPECT_EQ (checksum (""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ (checksum ("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // U+00E9 is hashed as its two UTF-8 bytes C3 A9.
    const unsigned char utf8[] = { 0xc3, 0xa9 };
    EXPECT_EQ (checksum (juce::String::fromUTF8 ("\xc3\xa9")), juce::SHA256 (utf8, 2).toHexString());
    EXPECT_EQ (checksum (juce::String::fromUTF8 ("\xc3\xa9")), "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c");
}

TEST (LibraryReader, SafeUuidTakesOnlyTheLowerCaseTextForm)
{
    struct Case { juce::String text; bool safe; };
    // Only the 36-character lower-case 8-4-4-4-12 form passes. Braces, a leading space, an extra
    // digit, a missing hyphen or a non-hex letter each fail, and so does the empty text.
    const Case cases[] = {
        { "123e4567-e89b-12d3-a456-426614174000", true },
        { "ffffffff-ffff-ffff-ffff-ffffffffffff", true },
        { "123E4567-e89b-12d3-a456-426614174000", false },
        { "{123e4567-e89b-12d3-a456-42661417400}", false },
        { " 123e4567-e89b-12d3-a456-42661417400", false },
        { "123e4567-e89b-12d3-a456-42661417400-", false },  // a fifth hyphen in place of a digit
        { "123e4567-e89b-12d3-a456-4266141740000", false },
        { "123e4567e89b-12d3-a456-4266141740000", false },
        { "123e4567-e89b-12d3-a456-42661417400g", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (safeUuid (c.text), c.safe) << c.text;
}

} // namespace zevrin::test
