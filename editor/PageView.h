#pragma once

// The view that shows the faceplate page for studio and synth creations. The editor only creates
// it, shows and hides it, places it and hands it the "creation" event; what the page is, how it is
// served and what its events do belong to the page bridge, which defines createPageView.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace zevrin
{

class Editor;

class PageView : public juce::Component
{
public:
    ~PageView() override = default;

    /** Sends one event with a JSON object to the page; delivers nothing while the view is not
        visible. Message thread. */
    virtual void emitEventIfBrowserIsVisible (const juce::String& eventId, const juce::var& object) = 0;
};

/** Makes the editor's page view with its resources and event listeners and opens the page.
    Called once by the editor's constructor, on the message thread. */
std::unique_ptr<PageView> createPageView (Editor& editor);

} // namespace zevrin
