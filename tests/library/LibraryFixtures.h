#pragma once

// Shared pieces of the library tests: small JSON builders, creation files, a scratch library
// folder, and the fake web service (tools/fake-library-service.py) run as a child process.

#include "library/WebClient.h"

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <memory>
#include <utility>

namespace zevrin::test
{

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members);
juce::var array (std::initializer_list<juce::var> elements);

/** A deterministic lower-case UUID text numbered n. */
juce::String uuid (int n);

/** A delivered creation file around a document text. */
juce::String licensedFile (const juce::String& document);

/** The same document with its "name" member replaced. */
juce::String renamed (const juce::String& document, const juce::String& name);

/** A fresh empty folder under the system temporary folder, removed with the object. */
struct ScratchFolder
{
    ScratchFolder();
    ~ScratchFolder();
    juce::File folder;
};

/** The fake web service on 127.0.0.1; stops with the object (and by itself with the test). */
class FakeService
{
public:
    FakeService();
    /** Serving HTTPS with the given certificate and private key (PEM files). */
    FakeService (const juce::File& tlsCertificate, const juce::File& tlsKey);
    ~FakeService();

    /** "http://127.0.0.1:<port>" ("https" when serving HTTPS) */
    juce::String origin() const;

    /** Replaces the service's fixture (accounts, pairing, faults); see the tool's header. */
    void setFixture (const juce::var& fixture);

    /** Every request so far, as logged: objects with "method", "path", "headers", "body", "fault". */
    juce::Array<juce::var> requests() const;

    /** "METHOD path" of every request so far. */
    juce::StringArray requestLines() const;

private:
    void start (const juce::StringArray& extraArguments);

    ScratchFolder scratch;
    juce::ChildProcess process;
    juce::String scheme = "http";
    int port = 0;
};

} // namespace zevrin::test
