/*
 * Serves the faceplate page and reacts to the events it sends. resource answers three fixed paths
 * from embedded data, and the "/" document can be replaced under a mutex through
 * setDocumentForTesting. options puts that provider and five event listeners into web view
 * options, and the listeners write through the references held in a PageState. applyControl checks
 * a "control" payload against the controls declared in the exported creation before it changes the
 * player. pushCreation sends the creation only while the page is ready and its JSON text differs
 * from the last text sent, and a "ready" event clears that text.
 */
#include "editor/FaceplateBridge.h"

#include "documents/ControlTargets.h"
#include "documents/Documents.h"
#include "player/Player.h"

#include <cmath>
#include <cstring>
#include <mutex>

// The generated resource groups: the page (FaceplateUI) and the two material pictures
// (BinaryData). Declared here rather than through their generated headers, which also carry each
// file's size and so differ between a real and a stand-in page.
namespace FaceplateUI
{
const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);
}

namespace BinaryData
{
const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);
}

namespace zevrin
{
namespace faceplate
{
namespace
{
// Guards documentOverride, which resource reads on whichever thread asks for "/" while
// setDocumentForTesting writes it.
std::mutex documentOverrideLock;
std::optional<std::string> documentOverride;

// Copies the bytes into the resource's own buffer, so the result never points into embedded data
// or into the override string after the lock is released.
WebResource copyOf (const char* data, size_t size, const char* mimeType)
{
    WebResource r;
    r.mimeType = mimeType;
    r.data.resize (size);
    std::memcpy (r.data.data(), data, size);
    return r;
}

// A null pointer or a negative size from lookup gives no resource; size is cast to size_t only
// after that check.
std::optional<WebResource> embedded (const char* (*lookup) (const char*, int&), const char* name, const char* mimeType)
{
    int size = 0;
    const char* data = lookup (name, size);

    if (data == nullptr || size < 0)
        return std::nullopt;

    return copyOf (data, (size_t) size, mimeType);
}

// Reads object.first.second; a missing property at either level yields a void var, whose getArray
// is null, so the callers' if-blocks are skipped.
const juce::Array<juce::var>* arrayAt (const juce::var& object, const char* first, const char* second)
{
    return object.getProperty (first, {}).getProperty (second, {}).getArray();
}
} // namespace

std::optional<WebResource> resource (const juce::String& path)
{
    // The lock covers only the override check and its copy; the embedded page is read after the
    // lock is released.
    if (path == "/")
    {
        {
            std::lock_guard<std::mutex> l (documentOverrideLock);

            if (documentOverride.has_value())
                return copyOf (documentOverride->data(), documentOverride->size(), "text/html");
        }

        return embedded (&FaceplateUI::getNamedResource, "faceplate_html", "text/html");
    }

    if (path == "/materials/aged-metal.png")
        return embedded (&BinaryData::getNamedResource, "agedmetal_png", "image/png");

    if (path == "/materials/machined-knob.png")
        return embedded (&BinaryData::getNamedResource, "machinedknob_png", "image/png");

    return std::nullopt;
}

void setDocumentForTesting (std::optional<std::string> html)
{
    std::lock_guard<std::mutex> l (documentOverrideLock);
    documentOverride = std::move (html);
}

int pageHeightFrom (const juce::var& payload)
{
    const auto value = payload.getProperty ("value", {});
    double height = 0.0;

    if (number (value))
        height = std::trunc ((double) value);

    // trunc keeps infinities and NaN, so this check sends them to 0 and then to the lower bound.
    if (! std::isfinite (height))
        height = 0.0;

    // Examples: 512.9 becomes 512, -20 or a missing value becomes 300, and 5000 becomes 1000.
    return (int) juce::jlimit (300.0, 1000.0, height);
}

bool applyControl (Player& player, const juce::var& payload)
{
    const auto target = payload.getProperty ("target", {}).toString();
    const double value = payload.getProperty ("value", 0);
    const bool finite = std::isfinite (value);

    const auto document = parseJson (player.exportCreation());

    bool declared = false;

    // This pass only records whether a non-display studio control names the target; its range is
    // checked after the synth controls have been tried.
    if (auto* controls = arrayAt (document, "studio", "controls"))
        for (const auto& control : *controls)
            if (control.getProperty ("target", {}).toString() == target
                && control.getProperty ("kind", {}).toString() != "display")
                declared = true;

    if (auto* controls = arrayAt (document, "synth", "controls"))
    {
        for (const auto& control : *controls)
        {
            const auto path = "synth." + toJson (control.getProperty ("node", {}), true, 17)
                              + "." + toJson (control.getProperty ("parameter", {}), true, 17);

            // A matching synth path whose value is outside 0..1 does not return, so the studio
            // check below can still accept the target.
            if (path == target && finite && value >= 0.0 && value <= 1.0)
            {
                player.setStudioTarget (target, value);
                return true;
            }
        }
    }

    if (declared && finite)
    {
        // studioTarget supplies the inclusive min..max range for a declared studio target.
        const auto info = studioTarget (document, target);

        if (value >= info.min && value <= info.max)
        {
            player.setStudioTarget (target, value);
            return true;
        }
    }

    return false;
}

juce::var creationPayload (Player& player)
{
    // If the export does not parse to an object, the payload is returned without
    // "nativeHostTempo".
    auto payload = parseJson (player.exportCreation());

    if (auto* object = payload.getDynamicObject())
        object->setProperty ("nativeHostTempo", player.hostTempo.load());

    return payload;
}

WebViewOptions options (Player& player, PageState state, std::function<void (const juce::String&)> afterEvent)
{
    // Lets every listener call afterEvent without its own null check; capturing by value keeps the
    // function alive in each listener.
    auto after = [afterEvent] (const char* name)
    {
        if (afterEvent != nullptr)
            afterEvent (name);
    };

    // state is copied into the lambdas but holds references, so writes reach the owner's fields;
    // player is captured by reference and must outlive the options.
    return WebViewOptions()
        .withNativeIntegrationEnabled()
        .withResourceProvider ([] (const juce::String& path) { return resource (path); })
        .withEventListener ("ready", [state, after] (const juce::var&)
        {
            state.pageReady = true;
            // A freshly loaded page has drawn nothing, so clearing the text makes the next
            // pushCreation send even an unchanged creation.
            state.lastCreationJson.clear();
            after ("ready");
        })
        .withEventListener ("height", [state, after] (const juce::var& payload)
        {
            state.pageHeight = pageHeightFrom (payload);
            after ("height");
        })
        .withEventListener ("midiOut", [&player, after] (const juce::var& payload)
        {
            const auto enabled = payload.getProperty ("enabled", {});

            // A non-bool "enabled" leaves the player unchanged, but afterEvent still runs.
            if (enabled.isBool())
                player.setMidiOut ((bool) enabled);

            after ("midiOut");
        })
        .withEventListener ("tempoSync", [&player, after] (const juce::var& payload)
        {
            const auto enabled = payload.getProperty ("enabled", {});

            if (enabled.isBool())
                player.setTempoSync ((bool) enabled);

            after ("tempoSync");
        })
        .withEventListener ("control", [&player, after] (const juce::var& payload)
        {
            applyControl (player, payload);
            after ("control");
        });
}

bool pushCreation (Player& player, PageState state, const std::function<void (const juce::var&)>& emit)
{
    const auto payload = creationPayload (player);
    // The serialised text is the change test: an identical creation produces the same text and is
    // not sent again on each tick.
    const auto text = toJson (payload, false, 15);

    if (! state.pageReady || text == state.lastCreationJson)
        return false;

    // The text is stored before emit runs, so a push made from inside emit sees it as already
    // sent.
    state.lastCreationJson = text;
    emit (payload);
    return true;
}

} // namespace faceplate

//==============================================================================
FaceplateBridge::FaceplateBridge (Player& p, std::function<void (const juce::String&)> afterEvent)
    : player (p),
      server (faceplate::options (p, { pageReady, pageHeight, lastCreationJson }, std::move (afterEvent)))
{
}

bool FaceplateBridge::pushCreation()
{
    // Passes the same three members as the constructor does, so the listeners and the pushes share
    // one state.
    return faceplate::pushCreation (player, { pageReady, pageHeight, lastCreationJson },
                                    [this] (const juce::var& payload) { server.emitEvent ("creation", payload); });
}

} // namespace zevrin
