#pragma once

// The faceplate page's link to the processor: the three resources the page loads, the five page
// events and what each does to the processor, and the "creation" event the page draws from. The
// editor's page view uses it inside a window; FaceplateBridge below runs the same server and
// listeners without one, for tests and tools that drive the page from a plain browser.

#include "platform/PageServer.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>

namespace zevrin
{

class Player;

namespace faceplate
{

/** The editor's page state that the page's events write (members of the editor, or of
    FaceplateBridge). */
struct PageState
{
    bool& pageReady;
    int& pageHeight;
    juce::String& lastCreationJson;
};

/** "/", "/materials/aged-metal.png" and "/materials/machined-knob.png", exactly; nothing for any
    other path. Any thread: reads embedded data only. */
std::optional<WebResource> resource (const juce::String& path);

/** Test programs serve their own "/" document in place of the embedded page; nullopt goes back to
    the embedded one. Call before any view or bridge is made. */
void setDocumentForTesting (std::optional<std::string> html);

/** The height a "height" payload asks for: "value" truncated toward zero, 0 when missing or not a
    number, clamped to 300..1000. */
int pageHeightFrom (const juce::var& payload);

/** Applies a "control" payload when its target is a synth control of the creation and the value
    lies in 0..1, or a non-display studio control declares the target and the value lies in its
    range. Returns whether the processor was changed. Message thread. */
bool applyControl (Player& player, const juce::var& payload);

/** The "creation" payload: the exported creation with "nativeHostTempo" added. Message thread. */
juce::var creationPayload (Player& player);

/** The web view's options: the resource provider and the listeners for "ready", "height",
    "midiOut", "tempoSync" and "control", in that order. afterEvent, when given, runs after each
    listener with the event's name (tests watch the state through it). */
WebViewOptions options (Player& player, PageState state,
                        std::function<void (const juce::String&)> afterEvent = nullptr);

/** One push of the editor's tick: sends "creation" through emit when the page is ready and the
    payload's text differs from the last one sent. Returns whether it sent. Message thread. */
bool pushCreation (Player& player, PageState state, const std::function<void (const juce::var&)>& emit);

} // namespace faceplate

/** The bridge without a window: the page server with the faceplate resources and listeners around
    a real processor. The page is opened from getRootUrl() in any browser; call pushCreation() as
    the editor's tick would. Message thread. */
class FaceplateBridge
{
public:
    explicit FaceplateBridge (Player& player, std::function<void (const juce::String&)> afterEvent = nullptr);

    juce::String getRootUrl() const { return server.getResourceProviderRoot(); }
    bool pushCreation();

    PageServer& getServer() noexcept { return server; }

    bool pageReady = false;
    int pageHeight = 340;
    juce::String lastCreationJson;

private:
    Player& player;
    PageServer server;

    JUCE_DECLARE_NON_COPYABLE (FaceplateBridge)
};

} // namespace zevrin
