#pragma once

// The library manager's single background thread. It owns the account connection and is the only
// place that talks to the web service, writes the library folder and touches the stored credential.

#include "library/LibraryView.h"
#include "library/WebClient.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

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
        before the request and between reads. The connection to the origin stays open for the next
        request (one handle per worker). Never throws.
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

    /** Asks the thread to stop, wakes it and waits for it for at most 20,000 ms. */
    ~LibraryWorker() override;

    /** The commands the window stores in pendingCommand. */
    enum Command { noCommand = 0, connectCommand = 1, disconnectCommand = 2, refreshCommand = 3 };

    /** Stores a command (replacing one the worker has not taken yet) and wakes the thread.
        Message thread. */
    void sendCommand (int command);

    /** Receives every snapshot, on the worker thread; the receiver copies what it keeps.
        Set before the thread starts. */
    std::function<void (const LibraryView&)> onView;

    /** Command from the window: 0 none, 1 connect, 2 disconnect, 3 refresh. */
    std::atomic<int> pendingCommand { 0 };

    /** Waits and lifetimes of the delivery loop. The programs keep the defaults; tests shorten
        them. Set before the thread starts. */
    struct Timings
    {
        int idleWaitMs = 2000;        // between cycles when no pairing is pending
        int pairingWaitMs = 5000;     // between cycles while a pairing waits (token polling)
        int syncIntervalMs = 10000;   // between synchronisation passes while connected
        int codeLifetimeMs = 600000;  // lifetime of a device code from the pairing start reply
    };
    Timings timings;

    /** The library folder the worker writes and lists. Set before the thread starts. */
    juce::File libraryRoot = zevrin::libraryFolder();

    /** Opens a confirmation link; when empty the link is handed to the message thread, which opens
        it in the default browser. Tests record it instead. Set before the thread starts. */
    std::function<void (const juce::String& url)> openLink;

    /** Worker thread only. */
    void run() override;

    /** Lists the library folder into view.items and hands view to onView. Worker thread only. */
    void publish();

private:
    //==========================================================================
    // Web service client state
    const juce::String origin;

    /** The worker's one HTTP connection handle, made on the first request and reused by every later
        one, so the connection to origin stays open across the requests of a pass. */
    struct Transport;
    struct TransportDeleter
    {
        void operator() (Transport*) const noexcept;
    };
    std::unique_ptr<Transport, TransportDeleter> transport;

    //==========================================================================
    // Delivery state: only the worker thread writes it.
    LibraryView view;

    /** The account connection as the run loop holds it between cycles. */
    struct Connection
    {
        juce::String token, accountId;
        juce::String deviceCode;        // the pairing in progress; empty when none
        juce::int64 expiry = 0;         // when that pairing's code expires
        juce::int64 lastSync = 0;       // when the last synchronisation pass started
    };

    // The steps of the run loop. Worker thread only.

    /** The stored credential as far as it makes a connection, published. */
    Connection restoreConnection();
    /** Asks the service for a device code and opens its confirmation link. */
    void startPairing (Connection& connection);
    void disconnect (Connection& connection);
    /** Ends the pairing in progress, if any (its code and what the view shows of it). */
    void endPairing (Connection& connection);
    /** Asks whether the pairing was confirmed, and keeps the credential when it was. */
    void pollPairing (Connection& connection);
    /** One synchronisation pass of the library folder. */
    void synchronise (Connection& connection);
};
