#include "platform/WebView.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace
{
// Without its page view program the web view says so where the page would be: no crash, no blank.
// (A view that keeps its page loaded while hidden starts it without being on screen.)
TEST (WebViewWithoutItsProgram, ShowsWhyInPlaceOfThePage)
{
    juce::ScopedJuceInitialiser_GUI gui;
    setenv ("ZEVRIN_PAGE_VIEW", "/nonexistent/zevrin-page-view", 1);

    {
        zevrin::WebView view (zevrin::WebViewOptions().withNativeIntegrationEnabled().withKeepPageLoadedWhenBrowserIsHidden(),
                              juce::Colour (0xff111f27));
        view.setSize (600, 300);
        view.goToURL (view.getResourceProviderRoot());

        EXPECT_EQ (view.getPageViewProcessId(), 0);
        EXPECT_TRUE (view.getLoadedURL().isEmpty());
        EXPECT_TRUE (view.getProblem().contains ("zevrin-page-view")) << view.getProblem();

        // The text is drawn over the background.
        const auto snapshot = view.createComponentSnapshot (view.getLocalBounds());
        int light = 0;
        for (int y = 0; y < snapshot.getHeight(); ++y)
            for (int x = 0; x < snapshot.getWidth(); ++x)
                light += snapshot.getPixelAt (x, y).getBrightness() > 0.5f;
        EXPECT_GT (light, 200);
    }

    unsetenv ("ZEVRIN_PAGE_VIEW");
}
} // namespace
