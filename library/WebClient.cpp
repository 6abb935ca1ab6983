// The web service client half of LibraryWorker: one blocking request with the fixed transport rules.

#include "library/LibraryFolder.h"
#include "library/LibraryWorker.h"

namespace
{
// The shipped service origin (scheme and host, no trailing slash).
constexpr const char* shippedOrigin = "https://zevrin.example.com";

constexpr int connectionTimeoutMs = 12000;

// Reads stay small so that the stop request is seen between them even on a slow reply: the
// transport gives up below 100 bytes a second, so one read lasts at most about ten seconds,
// well inside the worker's 20-second shutdown wait.
constexpr int readChunkBytes = 1024;

bool printableAscii (const juce::String& text)
{
    for (auto c : text)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

/** Only paths under the desktop prefix may be requested. Dot segments are refused too: the
    transport would resolve them and reach another path of the service with the token. */
bool allowedPath (const juce::String& path)
{
    if (! path.startsWith (zevrin::desktopApiPrefix) || ! printableAscii (path) || path.containsChar ('\\'))
        return false;
    const auto pathOnly = path.upToFirstOccurrenceOf ("?", false, false);
    for (const auto& segment : juce::StringArray::fromTokens (pathOnly, "/", {}))
        if (segment == "." || segment == ".." || segment.equalsIgnoreCase ("%2e")
            || segment.equalsIgnoreCase ("%2e%2e") || segment.equalsIgnoreCase (".%2e")
            || segment.equalsIgnoreCase ("%2e."))
            return false;
    return true;
}
} // namespace

LibraryWorker::LibraryWorker() : LibraryWorker (juce::String (shippedOrigin)) {}

LibraryWorker::LibraryWorker (const juce::String& serviceOrigin)
    : juce::Thread ("Zevrin library delivery"), origin (serviceOrigin)
{
}

zevrin::HttpReply LibraryWorker::http (const juce::String& method, const juce::String& path,
                                       const juce::String& token, const juce::String& body)
{
    if (threadShouldExit())
        return {};
    if (! allowedPath (path))
        return {};
    // A token is a single header value: line breaks or other controls in it would add headers.
    if (token.isNotEmpty() && ! printableAscii (token))
        return {};
    if (method != "GET" && method != "POST")
        return {};

    juce::String headers;
    headers << "Accept: application/json\r\n"
            << "X-Zevrin-Desktop-Version: " << zevrin::desktopClientVersion << "\r\n";
    if (token.isNotEmpty())
        headers << "Authorization: Bearer " << token << "\r\n";
    if (method == "POST")
        headers << "Content-Type: application/json\r\n";

    auto url = juce::URL::createWithoutParsing (origin + path);
    if (method == "POST")
        url = url.withPOSTData (body);

    int status = 0;
    auto stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                             .withExtraHeaders (headers)
                                             .withConnectionTimeoutMs (connectionTimeoutMs)
                                             .withNumRedirectsToFollow (0)
                                             .withStatusCode (&status)
                                             .withHttpRequestCmd (method));
    // A failed transfer is no usable reply, even when a status line had already arrived.
    if (stream == nullptr)
        return {};

    juce::MemoryBlock buffer;
    char chunk[readChunkBytes];
    while (! stream->isExhausted())
    {
        // Stopping leaves an incomplete body, which is no usable reply either.
        if (threadShouldExit())
            return {};
        const int read = stream->read (chunk, readChunkBytes);
        if (read <= 0)
            break;
        buffer.append (chunk, static_cast<size_t> (read));
        if (static_cast<juce::int64> (buffer.getSize()) > zevrin::maxCreationFileBytes)
            return {};
    }

    // A body cut short (or any other transport error while reading) must not pass for a reply.
    if (auto* web = dynamic_cast<juce::WebInputStream*> (stream.get()); web != nullptr && web->isError())
        return {};

    return { juce::jmax (0, status), juce::String::fromUTF8 (static_cast<const char*> (buffer.getData()),
                                                             static_cast<int> (buffer.getSize())) };
}
