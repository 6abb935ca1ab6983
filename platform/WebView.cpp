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
    // The framework's Linux view ignores its own unload-when-hidden setting, so the view does it:
    // a hidden page is replaced by a blank one (its event stream closes with it) and the wanted
    // page loads afresh when the view shows again.
    const bool showing = keepPageLoaded || isShowing();

    if (showing && loadedURL.isEmpty() && wantedURL.isNotEmpty())
    {
        loadedURL = wantedURL;
        juce::WebBrowserComponent::goToURL (loadedURL);
    }
    else if (! showing && loadedURL.isNotEmpty())
    {
        loadedURL.clear();
        juce::WebBrowserComponent::goToURL ("about:blank");
    }
}

} // namespace zevrin
