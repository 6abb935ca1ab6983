#include "platform/WebView.h"

namespace zevrin
{

namespace
{
juce::WebBrowserComponent::Options browserOptions (const WebViewOptions& options)
{
    juce::WebBrowserComponent::Options framework;
    return options.keepPageLoadedWhenHidden ? framework.withKeepPageLoadedWhenBrowserIsHidden() : framework;
}
} // namespace

WebView::WebView (const Options& options)
    : juce::WebBrowserComponent (browserOptions (options)),
      server (options),
      keepPageLoaded (options.keepPageLoadedWhenHidden)
{
}

WebView::~WebView() = default;

juce::String WebView::getResourceProviderRoot() const
{
    return server.getResourceProviderRoot();
}

void WebView::goToURL (const juce::String& url)
{
    wantedURL = url;
    loadedURL.clear();
    updatePageLoading();
}

void WebView::emitEventIfBrowserIsVisible (const juce::Identifier& eventName, const juce::var& payload)
{
    if (isVisible())
        server.emitEvent (eventName, payload);
}

void WebView::visibilityChanged()
{
    juce::WebBrowserComponent::visibilityChanged();
    updatePageLoading();
}

void WebView::parentHierarchyChanged()
{
    juce::WebBrowserComponent::parentHierarchyChanged();
    updatePageLoading();
}

void WebView::updatePageLoading()
{
    const bool onScreen = isShowing();

    // The framework's Linux view keeps its embedded native window on screen when the component is
    // hidden, covering whatever is drawn there instead. Taking the embedding component out of the
    // hierarchy unmaps that window; putting it back maps it again.
    if (! onScreen && detachedChildren.isEmpty() && getNumChildComponents() > 0)
    {
        while (getNumChildComponents() > 0)
        {
            detachedChildren.add (getChildComponent (0));
            removeChildComponent (0);
        }

        // While the page shows, the keyboard focus belongs to its native window, or to nothing once
        // a menu over it closes; the window's own focus state goes stale meanwhile, and its first
        // focus request afterwards (a click into a number box) is undone by the late focus-in event,
        // which puts the focus back on the component that last held it. The window takes the
        // focus back as the page goes, so later requests work.
        if (auto* peer = getPeer(); peer != nullptr && ! peer->isFocused())
            peer->grabFocus();
    }
    else if (onScreen && ! detachedChildren.isEmpty())
    {
        for (auto* child : detachedChildren)
            addAndMakeVisible (child);

        detachedChildren.clear();
        resized();
    }

    // The framework's Linux view also ignores its own unload-when-hidden setting, so the view does
    // it: a hidden page is replaced by a blank one (its event stream closes with it) and the wanted
    // page loads afresh when the view shows again.
    const bool loaded = keepPageLoaded || onScreen;

    if (loaded && loadedURL.isEmpty() && wantedURL.isNotEmpty())
    {
        loadedURL = wantedURL;
        juce::WebBrowserComponent::goToURL (loadedURL);
    }
    else if (! loaded && loadedURL.isNotEmpty())
    {
        loadedURL.clear();
        juce::WebBrowserComponent::goToURL ("about:blank");
    }
}

} // namespace zevrin
