#include "editor/PageView.h"

// Stand-in for the page bridge's view: an empty component, so that the editor's faces, sizes and
// layouts work before the page and its server exist. The page bridge replaces this definition of
// createPageView with the real web view.

namespace zevrin
{
namespace
{
class BlankPageView final : public PageView
{
public:
    void emitEventIfBrowserIsVisible (const juce::String&, const juce::var&) override {}
};
} // namespace

std::unique_ptr<PageView> createPageView (Editor&)
{
    return std::make_unique<BlankPageView>();
}

} // namespace zevrin
