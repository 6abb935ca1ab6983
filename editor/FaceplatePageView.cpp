#include "editor/Editor.h"
#include "editor/FaceplateBridge.h"
#include "platform/WebView.h"

// The editor's page view: our web view showing the faceplate page from its own page server, with
// the page's events wired to the editor's page state and to the processor.

namespace zevrin
{
namespace
{
class FaceplatePageView final : public PageView, private juce::Timer
{
public:
    explicit FaceplatePageView (Editor& e)
        : editor (e),
          options (faceplate::options (e.player, { e.pageReady, e.pageHeight, e.lastCreationJson },
                                       [this] (const juce::String& event) { pageEvent (event); }))
    {
        // A page without a creation reports the height of its empty root, 0; the first height
        // above that is the creation drawn.
        for (auto& [name, listener] : options.eventListeners)
            if (name == juce::Identifier ("height"))
                listener = [this, heightListener = listener] (const juce::var& payload)
                {
                    contentReported = contentReported || (double) payload.getProperty ("value", 0) > 0;
                    heightListener (payload);
                };
    }

    void emitEventIfBrowserIsVisible (const juce::String& eventId, const juce::var& object) override
    {
        if (! isVisible() || browser == nullptr)
            return;

        browser->emitEventIfBrowserIsVisible (eventId, object);

        if (eventId == "creation" && pageLoaded && ! creationSent)
        {
            creationSent = true;
            startTimer (heightWaitMs);
            uncoverWhenComplete();
        }
    }

    void resized() override
    {
        if (browser != nullptr)
            browser->setBounds (getLocalBounds());

        update();
        uncoverWhenComplete();
    }

    void visibilityChanged() override { update(); }
    void parentHierarchyChanged() override { update(); }

private:
    void update()
    {
        // The browser (its page server and a page view program) exists only while the page is to
        // be seen: hiding it unloads the page and gives back every thread, process and socket it
        // took, and showing it loads the page afresh. It waits for its first bounds, so the page
        // is never laid out at a size it will not have.
        if (isShowing() && browser == nullptr && ! getLocalBounds().isEmpty())
        {
            pageLoaded = creationSent = uncovered = frameWanted = waitedForHeight = contentReported = false;
            heightsSinceReady = 0;
            browser = std::make_unique<WebView> (options, juce::Colour (Editor::pageBackground));
            browser->setBounds (getLocalBounds());
            addAndMakeVisible (*browser);
            browser->goToURL (browser->getResourceProviderRoot());
        }
        else if (! isShowing() && browser != nullptr)
        {
            stopTimer();
            browser.reset();
        }
    }

    void pageEvent (const juce::String& event)
    {
        if (event == "ready")
        {
            pageLoaded = true;
            creationSent = waitedForHeight = contentReported = false;
            heightsSinceReady = 0;
            stopTimer();
        }
        else if (event == "height")
        {
            ++heightsSinceReady;
        }
        else
        {
            return;
        }

        // The editor sends the creation and applies a height on its next tick; a fresh page is
        // waiting for both, so that tick runs now rather than up to a quarter second later (after
        // the listener, which runs inside the page server's delivery).
        juce::MessageManager::callAsync ([self = juce::Component::SafePointer<FaceplatePageView> (this)]
        {
            if (self != nullptr && self->browser != nullptr)
            {
                self->editor.timerCallback();
                if (self != nullptr)
                    self->uncoverWhenComplete();
            }
        });
    }

    /** The page has drawn the creation sent since it loaded (or has been given enough time to: a
        page that reports no height). */
    bool creationDrawn() const
    {
        return creationSent && (contentReported || waitedForHeight);
    }

    // The page is complete once it has drawn the creation at the height it asked for and a frame
    // passes at the view's height without a new "height" report. Until then the view shows the
    // editor's background.
    void uncoverWhenComplete()
    {
        if (browser == nullptr || uncovered || frameWanted || ! creationDrawn() || browser->getHeight() != editor.pageHeight)
            return;

        frameWanted = true;
        browser->whenFrameDrawn ([this, heightsBefore = heightsSinceReady]
        {
            frameWanted = false;

            if (heightsSinceReady == heightsBefore && browser->getHeight() == editor.pageHeight)
            {
                uncovered = true;
                stopTimer();
                browser->uncoverPage();
            }
            else
            {
                uncoverWhenComplete();
            }
        });
    }

    void timerCallback() override
    {
        stopTimer();
        waitedForHeight = true;
        uncoverWhenComplete();
    }

    static constexpr int heightWaitMs = 1000;

    Editor& editor;
    WebViewOptions options;
    std::unique_ptr<WebView> browser;
    bool pageLoaded = false, creationSent = false, uncovered = false, frameWanted = false;
    bool waitedForHeight = false, contentReported = false;
    int heightsSinceReady = 0;
};
} // namespace

std::unique_ptr<PageView> createPageView (Editor& editor)
{
    return std::make_unique<FaceplatePageView> (editor);
}

} // namespace zevrin
