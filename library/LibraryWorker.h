#pragma once

// The library manager's single background thread. It owns the account connection and is the only
// place that talks to the web service, writes the library folder and touches the stored credential.

#include "library/WebClient.h"

#include <juce_core/juce_core.h>

class LibraryWorker : public juce::Thread
{
public:
    //==========================================================================
    // Web service client
    //==========================================================================

    /** The shipped service origin. */
    LibraryWorker();

    /** serviceOrigin: scheme and host (and port), no trailing slash. Tests point it at a loopback
        server; the programs use the default constructor. Names the thread; does not start it. */
    explicit LibraryWorker (const juce::String& serviceOrigin);

    /** One blocking request to the web service (method "GET" or "POST", path under "/api/desktop/",
        bearer token or empty, body sent only with POST). No redirects, no retries, 12 s connection
        time-out, replies over 850,000 bytes count as no reply. Honours this thread's stop request
        before the request and between reads. Never throws.
        Worker thread only (tests may call it from their own thread while the worker is not running). */
    zevrin::HttpReply http (const juce::String& method, const juce::String& path,
                            const juce::String& token, const juce::String& body);

    /** The service origin requests go to; pairing links must begin with it. */
    const juce::String& getOrigin() const noexcept { return origin; }

    //==========================================================================
    // Delivery thread (run loop, commands, view) - declared below by its owner.
    // Members added here must initialise themselves (default member initialisers): the two
    // constructors above are defined with the client and set only the thread name and origin.
    //==========================================================================

private:
    //==========================================================================
    // Web service client state
    const juce::String origin;
};
