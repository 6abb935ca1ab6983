#pragma once

// The editor's web view: a page that our own PageServer serves, shown by our page view program
// (zevrin-page-view: WebKit2GTK in a GtkPlug, see PageViewProcess) and embedded here through
// XEmbed. It keeps the calls that the editor's faceplate page relies on: the resource provider and
// its root address, named page events, events to the page only while the view is visible, and the
// page unloaded while the view is hidden (the program runs only while the page is loaded).
//
// Each page it loads stays covered by the view's background colour until the owner calls
// uncoverPage(), so that the user sees no partly built page; whenFrameDrawn() tells the owner when
// the page has drawn what it holds.

#include "platform/PageServer.h"
#include "platform/PageViewProcess.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <map>
#include <memory>

namespace zevrin
{

class WebView : public juce::Component
{
public:
    using Options = WebViewOptions;
    using Resource = WebResource;

    /** Starts the view's page server. background is shown until the page is uncovered. Message
        thread. */
    explicit WebView (const Options& options, juce::Colour background = juce::Colours::black);
    /** Ends the page view program (waiting for it) and the page server. Message thread. */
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

    /** Calls drawn on the message thread once the page has drawn a frame after this call, at the
        view's current size; never when the page goes first. Message thread. */
    void whenFrameDrawn (std::function<void()> drawn);
    /** Shows the loaded page in place of the background colour. Message thread. */
    void uncoverPage();
    bool isPageUncovered() const noexcept { return uncovered; }

    /** The page view program's process id while it runs, else 0. */
    int getPageViewProcessId() const noexcept { return process != nullptr ? process->getProcessId() : 0; }
    /** What the view shows in place of the page when the page view program cannot run; empty
        otherwise. */
    juce::String getProblem() const { return problem; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    void updatePageLoading();
    void startPage();
    void stopPage();
    void embed (unsigned long windowId);
    void showProblem (const juce::String& text);
    void takeFocusBack();

    PageServer server;
    bool keepPageLoaded;
    juce::Colour background;
    juce::String wantedURL, loadedURL, problem;
    bool uncovered = false;
    std::unique_ptr<PageViewProcess> process;
    std::unique_ptr<juce::XEmbedComponent> embedded;
    int lastFrameToken = 0;
    std::map<int, std::function<void()>> frameCallbacks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebView)
};

} // namespace zevrin
