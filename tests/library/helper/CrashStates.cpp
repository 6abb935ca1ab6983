/*
 * Defines two fixed library states, 0 and anything else, and derives everything the crash tests
 * compare from one entry list. listing() turns a state's entries into the library reply with
 * checksums. syncCrashState answers a syncLibrary pass from memory with that reply and each
 * entry's document. crashStateKeys builds the keys such a pass should leave, so the reply, the
 * served files and the expected keys cannot drift apart.
 */
#include "tests/library/helper/CrashStates.h"

#include "documents/Documents.h"
#include "library/LibraryFolder.h"
#include "tests/documents/Fixtures.h"

#include <vector>

namespace zevrin::test
{
namespace
{
// The one account id shared by the listing body, the syncLibrary call and every expected key.
const juce::String account = "0000aaaa-0000-4000-8000-000000000001";

struct Entry
{
    juce::String id;
    int revision;
    juce::String kind;
    juce::String document;
};

// Re-serialises a fixture document with its name property set; listing() reads the name back from
// this text, so listed and stored names match.
juce::String named (const juce::String& document, const juce::String& name)
{
    auto parsed = parseJson (document);
    parsed.getDynamicObject()->setProperty ("name", name);
    return toJson (parsed, true, 17);
}

std::vector<Entry> entries (int state)
{
    const juce::String x = "0000bbbb-0000-4000-8000-000000000001";
    const juce::String y = "0000bbbb-0000-4000-8000-000000000002";
    const juce::String z = "0000bbbb-0000-4000-8000-000000000003";
    // State 0 has x and y at revision 1; any other state moves x to revision 2 and adds z between
    // them.
    if (state == 0)
        return { { x, 1, "effect", named (delayDocument(), "Echo") },
                 { y, 1, "instrument", named (synthDocument(), "Pluck") } };
    // Whenever the delay text contains "420", revision 2 differs from revision 1, so its checksum
    // and key differ too.
    return { { x, 2, "effect", named (delayDocument(), "Echo") .replace ("420", "421") },
             { z, 1, "instrument", named (generativeDocument(), "Tide") },
             { y, 1, "instrument", named (synthDocument(), "Pluck") } };
}

juce::String listing (int state)
{
    juce::Array<juce::var> list;
    for (const auto& e : entries (state))
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", e.id);
        o->setProperty ("revision", e.revision);
        o->setProperty ("kind", e.kind);
        o->setProperty ("name", parseJson (e.document)["name"]);
        o->setProperty ("checksum", checksum (e.document));
        o->setProperty ("installed", true);
        list.add (juce::var (o));
    }
    auto* body = new juce::DynamicObject();
    body->setProperty ("accountId", account);
    body->setProperty ("creations", list);
    return toJson (juce::var (body), false, 15);
}
} // namespace

juce::String crashText (long state)
{
    // Each line is 99 letters plus CRLF, 101 characters: state 0 gives 4000 lines, 404,000
    // characters; any other state 2500 lines, 252,500 characters.
    const auto line = juce::String::repeatedString (state == 0 ? "a" : "b", 99) + "\r\n";
    return juce::String::repeatedString (line, state == 0 ? 4000 : 2500);
}

SyncResult syncCrashState (const juce::File& root, int state)
{
    auto request = [state] (const juce::String&, const juce::String& path, const juce::String&, const juce::String&)
    {
        if (path == "/api/desktop/library")
            return HttpReply { 200, listing (state) };
        // Only the path is looked at: a document path matches by containing the id and ending in
        // "=" and the revision, e.g. "=2" for x in state 1; anything else gets a default reply.
        for (const auto& e : entries (state))
            if (path.contains (e.id) && path.endsWith ("=" + juce::String (e.revision)))
            {
                auto* file = new juce::DynamicObject();
                file->setProperty ("format", "zevrin-licensed-v1");
                file->setProperty ("document", e.document);
                return HttpReply { 200, toJson (juce::var (file), false, 15) };
            }
        return HttpReply {};
    };
    auto check = [] (const juce::String& text)
    {
        juce::var scratch;
        return validate (text, scratch);
    };
    return syncLibrary (request, check, "zdt_crash", account, root);
}

juce::StringArray crashStateKeys (const juce::File& root, int state)
{
    juce::StringArray keys;
    for (const auto& e : entries (state))
        keys.add (account + "/" + e.id + "/" + juce::String (e.revision) + "/" + checksum (e.document));
    return keys;
}

} // namespace zevrin::test
