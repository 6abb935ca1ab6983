#include "editor/Editor.h"
#include "editor/FaceplateBridge.h"
#include "platform/WebView.h"

// The editor's page view: our web view showing the faceplate page from its own page server, with
// the page's events wired to the editor's page state and to the processor.

namespace zevrin
{
namespace
{
class FaceplatePageView final : public PageView
{
public:
    explicit FaceplatePageView (Editor& editor)
        : options (faceplate::options (editor.player, { editor.pageReady, editor.pageHeight, editor.lastCreationJson }))
    {
    }

    void emitEventIfBrowserIsVisible (const juce::String& eventId, const juce::var& object) override
    {
        if (isVisible() && browser != nullptr)
            browser->emitEventIfBrowserIsVisible (eventId, object);
    }

    void resized() override
    {
        if (browser != nullptr)
            browser->setBounds (getLocalBounds());
    }

    void visibilityChanged() override { update(); }
    void parentHierarchyChanged() override { update(); }

private:
    void update()
    {
        // The browser (a WebKit process of its own) is made the first time the page is to be seen,
        // so editors that never show a page never start one.
        if (browser == nullptr && isShowing())
        {
            browser = std::make_unique<WebView> (options);
            browser->setBounds (getLocalBounds());
            addAndMakeVisible (*browser);
            browser->goToURL (browser->getResourceProviderRoot());
        }

        // A child hears nothing of its parent's visibility; hiding the browser itself unloads its
        // page, and showing it again loads the page afresh.
        if (browser != nullptr)
            browser->setVisible (isVisible());
    }

    WebViewOptions options;
    std::unique_ptr<WebView> browser;
};
} // namespace

std::unique_ptr<PageView> createPageView (Editor& editor)
{
    return std::make_unique<FaceplatePageView> (editor);
}

} // namespace zevrin
