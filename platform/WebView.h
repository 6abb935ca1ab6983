#pragma once

// The editor's web view: the framework's WebBrowserComponent (WebKit2GTK here) showing a page that
// our own PageServer serves, with the options and calls that the editor's faceplate page relies
// on (resource provider and its root address, named page events, events to the page only while
// the view is visible, the page unloaded while the view is hidden).

#include "platform/PageServer.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace zevrin
{

class WebView : public juce::WebBrowserComponent
{
public:
    using Options = WebViewOptions;
    using Resource = WebResource;

    /** Starts the view's page server. Message thread. */
    explicit WebView (const Options& options);
    ~WebView() override;

    /** The address of the resource provider's "/" resource; the view's one page. */
    juce::String getResourceProviderRoot() const;

    /** Opens url now when the view is showing (or keeps its page while hidden), else as soon as it
        is shown. Message thread. */
    void goToURL (const juce::String& url);

    /** Sends a named event with a JSON-able payload to the page; nothing is delivered while the
        view is not visible. Message thread. */
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventName, const juce::var& payload);

    /** The server behind the view, for tests. */
    PageServer& getPageServer() noexcept { return server; }
    /** The address the view has loaded, or empty while it shows nothing. */
    juce::String getLoadedURL() const { return loadedURL; }

    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    void updatePageLoading();

    PageServer server;
    bool keepPageLoaded;
    juce::String wantedURL, loadedURL;
    juce::Array<juce::Component*> detachedChildren;   // owned by the framework's view

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebView)
};

} // namespace zevrin
