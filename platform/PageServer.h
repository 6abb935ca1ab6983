#pragma once

// The page server behind our web view: a small HTTP server on 127.0.0.1 that serves one view's
// resources and carries named events between its page and the native side. It stands in for the
// native integration that newer framework versions build into the web view, so the page's code is
// the same: it finds `window.__JUCE__.backend` with `addEventListener(name, handler)` and
// `emitEvent(name, object)`.
//
// Security: the server listens on 127.0.0.1 only; every request must carry the view's random
// secret as the first path segment and a Host header naming exactly our address and port (other
// pages in the user's browser cannot learn the secret, and a rebound DNS name cannot pass the
// Host check); no CORS headers are sent. Request paths reach the resource provider only as text;
// nothing is ever read from a file.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zevrin
{

/** Bytes and MIME type of one served resource. */
struct WebResource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

/** The view's options: what it serves and which page events it listens to. */
class WebViewOptions
{
public:
    /** Takes a request path ("/", "/materials/x.png"...) and returns the resource, or nothing for
        "not found". Called on the message thread. */
    using ResourceProvider = std::function<std::optional<WebResource> (const juce::String& path)>;
    /** Receives one page event's payload. Called on the message thread. */
    using EventListener = std::function<void (const juce::var& payload)>;

    [[nodiscard]] WebViewOptions withNativeIntegrationEnabled (bool on = true) const;
    [[nodiscard]] WebViewOptions withResourceProvider (ResourceProvider provider) const;
    [[nodiscard]] WebViewOptions withEventListener (const juce::Identifier& name, EventListener listener) const;
    /** Off by default: a hidden view then shows a blank page and loads its page afresh when shown. */
    [[nodiscard]] WebViewOptions withKeepPageLoadedWhenBrowserIsHidden() const;

    bool nativeIntegrationEnabled = false;
    bool keepPageLoadedWhenHidden = false;
    ResourceProvider resourceProvider;
    std::vector<std::pair<juce::Identifier, EventListener>> eventListeners;
};

/** One view's server. Starts listening in the constructor and stops in the destructor; both on the
    message thread. Page events are handed to the message thread one at a time, in the order the
    page sent them. */
class PageServer
{
public:
    explicit PageServer (const WebViewOptions& options);
    ~PageServer();

    /** False when no port could be bound; the view then shows nothing. */
    bool isRunning() const noexcept;
    int getPort() const noexcept;
    /** "http://127.0.0.1:<port>" */
    juce::String getOrigin() const;
    /** "http://127.0.0.1:<port>/<secret>/": the address of the provider's "/" resource. */
    juce::String getResourceProviderRoot() const;

    /** Sends an event to every page currently connected; a page that is not connected (still
        loading, or unloaded) misses it. Any thread. */
    void emitEvent (const juce::Identifier& name, const juce::var& payload);

    /** Number of pages holding an open event stream. Any thread. */
    int connectedPages() const;

    /** The script the "/" document gets in front of its own code, for a root address. */
    static juce::String bridgeScript (const juce::String& root);
    /** The "/" document as served: the bridge script placed after any doctype, and absolute
        references in attributes and style sheets ("/materials/...") moved under the root, since
        every request must carry the secret in its path. */
    static std::string servedDocument (const std::string& document, const juce::String& root);

    /** Path segments under the root that carry events; never passed to the resource provider. */
    static constexpr const char* eventPostPath = "__bridge/emit";
    static constexpr const char* eventStreamPath = "__bridge/stream";

private:
    struct Core;
    std::shared_ptr<Core> core;

    JUCE_DECLARE_NON_COPYABLE (PageServer)
};

} // namespace zevrin
