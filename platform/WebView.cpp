#include "platform/WebView.h"

namespace zevrin
{

WebView::WebView (const Options& options, juce::Colour backgroundToUse)
    : server (options),
      keepPageLoaded (options.keepPageLoadedWhenHidden),
      background (backgroundToUse)
{
    setOpaque (true);
}

WebView::~WebView()
{
    stopPage();
}

juce::String WebView::getResourceProviderRoot() const
{
    return server.getResourceProviderRoot();
}

void WebView::goToURL (const juce::String& url)
{
    wantedURL = url;
    updatePageLoading();
}

void WebView::emitEventIfBrowserIsVisible (const juce::Identifier& eventName, const juce::var& payload)
{
    if (isVisible())
        server.emitEvent (eventName, payload);
}

void WebView::whenFrameDrawn (std::function<void()> drawn)
{
    if (process == nullptr)
        return;

    frameCallbacks[++lastFrameToken] = std::move (drawn);
    process->requestFrame (lastFrameToken);
}

void WebView::uncoverPage()
{
    if (process != nullptr && ! uncovered)
        process->uncover();

    uncovered = true;
}

void WebView::paint (juce::Graphics& g)
{
    g.fillAll (background);

    if (problem.isNotEmpty())
    {
        g.setColour (juce::Colour (0xffd8dee4));
        g.setFont (juce::Font (16.0f));
        g.drawFittedText (problem, getLocalBounds().reduced (24), juce::Justification::centred, 4);
    }
}

void WebView::resized()
{
    if (embedded != nullptr)
        embedded->setBounds (getLocalBounds());
}

void WebView::visibilityChanged()
{
    updatePageLoading();
}

void WebView::parentHierarchyChanged()
{
    updatePageLoading();
}

void WebView::updatePageLoading()
{
    const bool onScreen = isShowing();
    const bool loaded = keepPageLoaded || onScreen;

    if (! loaded)
    {
        // The page goes with its program; a later show starts both afresh (and tries again after
        // a failure).
        stopPage();
        problem.clear();
        return;
    }

    if (wantedURL.isEmpty())
        return;

    if (process == nullptr && problem.isEmpty())
        startPage();
    else if (process != nullptr && loadedURL != wantedURL)
    {
        loadedURL = wantedURL;
        uncovered = false;
        process->load (loadedURL);
    }

    // A page kept loaded while hidden leaves the screen with its embedding window.
    if (embedded != nullptr && onScreen != (embedded->getParentComponent() == this))
    {
        if (onScreen)
        {
            addAndMakeVisible (*embedded);
            embedded->setBounds (getLocalBounds());
        }
        else
        {
            removeChildComponent (embedded.get());
            takeFocusBack();
        }
    }
}

void WebView::startPage()
{
    const auto program = PageViewProcess::findProgram();

    if (! program.existsAsFile())
    {
        showProblem ("The page cannot be shown: its page view program (" + juce::String (PageViewProcess::programName)
                     + ") is not installed next to this program or in ../lib/zevrin.");
        return;
    }

    PageViewProcess::Callbacks callbacks;
    callbacks.plugReady = [this] (unsigned long windowId) { embed (windowId); };
    callbacks.frameDrawn = [this] (int token)
    {
        const auto found = frameCallbacks.find (token);
        if (found == frameCallbacks.end())
            return;

        auto drawn = std::move (found->second);
        frameCallbacks.erase (found);
        drawn();
    };
    callbacks.ended = [this]
    {
        stopPage();
        showProblem ("The page view program (" + juce::String (PageViewProcess::programName) + ") stopped unexpectedly.");
    };

    uncovered = false;
    process = std::make_unique<PageViewProcess> (program, wantedURL, background, getWidth(), getHeight(), std::move (callbacks));

    if (! process->isRunning())
    {
        process.reset();
        showProblem ("The page cannot be shown: its page view program (" + program.getFullPathName() + ") could not be started.");
        return;
    }

    loadedURL = wantedURL;
}

void WebView::embed (unsigned long windowId)
{
    embedded = std::make_unique<juce::XEmbedComponent> (windowId, true, false);

    if (isShowing())
        addAndMakeVisible (*embedded);

    embedded->setBounds (getLocalBounds());
}

void WebView::stopPage()
{
    const bool hadPage = embedded != nullptr;

    // The embedding goes first, while the program's window still exists to be given back.
    embedded.reset();
    process.reset();
    frameCallbacks.clear();
    loadedURL.clear();
    uncovered = false;

    if (hadPage)
        takeFocusBack();
}

void WebView::takeFocusBack()
{
    // While the page shows, the keyboard focus belongs to its native window, or to nothing once
    // a menu over it closes; the window's own focus state goes stale meanwhile, and its first
    // focus request afterwards (a click into a number box) is undone by the late focus-in event,
    // which puts the focus back on the component that last held it. The window takes the
    // focus back as the page goes, so later requests work.
    if (auto* peer = getPeer(); peer != nullptr && ! peer->isFocused())
        peer->grabFocus();
}

void WebView::showProblem (const juce::String& text)
{
    problem = text;
    repaint();
}

} // namespace zevrin
