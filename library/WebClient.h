#pragma once

// What one web service request gives back, and the shape of the request function that the
// synchronisation receives (the worker passes one that calls LibraryWorker::http).

#include <juce_core/juce_core.h>

#include <functional>

namespace zevrin
{

/** Status and body of one web service request. status is 0 when there was no usable reply
    (no connection, time-out, stopped, refused locally, or a body over the size cap); body is then
    empty. */
struct HttpReply
{
    int status = 0;
    juce::String body;
};

/** (method, path, token, body) -> reply. */
using HttpRequest = std::function<HttpReply (const juce::String& method, const juce::String& path,
                                             const juce::String& token, const juce::String& body)>;

/** The desktop client's version, sent in a header on every request and in the pairing request. */
constexpr const char* desktopClientVersion = "0.9.0";

/** Every request path starts with this; anything else is refused locally. */
constexpr const char* desktopApiPrefix = "/api/desktop/";

/** Printable ASCII without spaces: what may stand in a request line or a header value. */
inline bool printableAscii (const juce::String& text)
{
    for (auto c : text)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

/** Whether the client can send this token: it travels as one header value, so only printable
    ASCII without spaces (a line break or other control would add headers of its own). The client
    refuses any other token, and pairing stores none that it would refuse. */
inline bool sendableToken (const juce::String& token)
{
    return printableAscii (token);
}

} // namespace zevrin
