/*
 * Test helpers build JSON values and repeatable ids, wrap a document as a delivered creation file,
 * and give each user a uniquely named temporary folder that is deleted with it. FakeService
 * launches the Python fake service as a child process, pointing it at a fixture file and a request
 * log in its own scratch folder, and learns the listening port from the first line the process
 * prints. While the service runs, setFixture rewrites that fixture file and requests reads the log
 * back, so tests steer the service and inspect its traffic only through those two files.
 */
#include "tests/library/LibraryFixtures.h"

#include "documents/Documents.h"
#include "library/Sync.h"

#include <gtest/gtest.h>

namespace zevrin::test
{

// The DynamicObject is owned by the returned var's reference count, so the plain new needs no
// matching delete.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : members)
        o->setProperty (name, value);
    return juce::var (o);
}

juce::var array (std::initializer_list<juce::var> elements)
{
    juce::Array<juce::var> a;
    for (const auto& e : elements)
        a.add (e);
    return juce::var (a);
}

// Both variable fields are lower-case hex: uuid (1) gives "00000001-abcd-4000-8000-000000000008",
// the last field being 1 * 7 + 1.
juce::String uuid (int n)
{
    return juce::String::formatted ("%08x-abcd-4000-8000-%012x", n, n * 7 + 1);
}

juce::String licensedFile (const juce::String& document)
{
    return toJson (object ({ { "format", "zevrin-licensed-v1" }, { "document", document } }), false, 15);
}

// The document must parse to a JSON object, since the new name is set on its DynamicObject.
juce::String renamed (const juce::String& document, const juce::String& name)
{
    auto parsed = parseJson (document);
    parsed.getDynamicObject()->setProperty ("name", name);
    return toJson (parsed, true, 17);
}

ScratchFolder::ScratchFolder()
    // Test processes run side by side: a name that is merely unused now could be picked by two of
    // them at once, so each folder carries a fresh random identifier.
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("zevrin-library-test-" + juce::Uuid().toString()))
{
    folder.createDirectory();
}

ScratchFolder::~ScratchFolder()
{
    folder.deleteRecursively();
}

FakeService::FakeService()
{
    start ({});
}

FakeService::FakeService (const juce::File& tlsCertificate, const juce::File& tlsKey)
{
    // Set before start so that origin reports https once the port is known.
    scheme = "https";
    start ({ "--tls-cert", tlsCertificate.getFullPathName(), "--tls-key", tlsKey.getFullPathName() });
}

void FakeService::start (const juce::StringArray& extraArguments)
{
    // The fixture file is written before the launch so the service finds one when it starts.
    setFixture (object ({}));
    juce::StringArray command { ZEVRIN_PYTHON3, ZEVRIN_SOURCE_DIR "/tools/fake-library-service.py",
                                "--fixture", scratch.folder.getChildFile ("fixture.json").getFullPathName(),
                                "--log", scratch.folder.getChildFile ("log.jsonl").getFullPathName(),
                                "--lifetime", "600" };
    command.addArray (extraArguments);
    if (! process.start (command, juce::ChildProcess::wantStdOut))
    {
        ADD_FAILURE() << "the fake web service did not start";
        return;
    }
    juce::String line;
    char c = 0;
    // Reads one byte at a time up to the first newline or the end of output. A line "PORT 51234"
    // yields 51234; a line without "PORT " yields 0, which is reported as a failure.
    while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
        line += c;
    port = line.fromFirstOccurrenceOf ("PORT ", false, false).getIntValue();
    if (port <= 0)
        ADD_FAILURE() << "the fake web service printed no port: " << line;
}

FakeService::~FakeService()
{
    // Members are destroyed after this body, so the scratch folder holding fixture and log is
    // removed only after the process is killed and waited on for up to 5000 ms.
    process.kill();
    process.waitForProcessToFinish (5000);
}

juce::String FakeService::origin() const
{
    return scheme + "://127.0.0.1:" + juce::String (port);
}

void FakeService::setFixture (const juce::var& fixture)
{
    ASSERT_TRUE (atomicText (scratch.folder.getChildFile ("fixture.json"), toJson (fixture, false, 15)));
}

juce::Array<juce::var> FakeService::requests() const
{
    juce::Array<juce::var> result;
    juce::StringArray lines;
    scratch.folder.getChildFile ("log.jsonl").readLines (lines);
    // Blank lines, such as the one after a trailing newline, are skipped before parsing.
    for (const auto& line : lines)
        if (line.isNotEmpty())
            result.add (parseJson (line));
    return result;
}

juce::StringArray FakeService::requestLines() const
{
    juce::StringArray result;
    for (const auto& r : requests())
        result.add (r["method"].toString() + " " + r["path"].toString());
    return result;
}

} // namespace zevrin::test
