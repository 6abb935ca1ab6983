#pragma once

// The library manager's window content: shows the delivery worker's latest snapshot on a drawn
// page with five buttons, two labels and the collection list, and turns clicks into worker
// commands. Message thread only, except the snapshot hand-over from the worker.

#include "library/LibraryWorker.h"
#include "library/app/StudioLook.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

class LibraryContent : public juce::Component, public juce::ListBoxModel
{
public:
    /** Talks to the shipped web service. */
    LibraryContent();

    /** Talks to the web service at serviceOrigin (scheme, host and port, no trailing slash). */
    explicit LibraryContent (const juce::String& serviceOrigin);

    /** Stops the worker (waiting at most 20,000 ms) before anything else goes. */
    ~LibraryContent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;

    /** A 144 x 144 picture of the built-in tile matching the creation's id or name, or a null
        image. */
    static juce::Image presetThumbnail (const juce::var& document, const juce::String& name);

    /** The thumbnail a row shows for one creation file: its faceplate artwork when it has one,
        else the matching built-in tile, else a null image (the row then draws the program icon). */
    static juce::Image makeThumbnail (const juce::File& creationFile, const juce::String& name);

    /** Applies one snapshot of the worker's state. Message thread. */
    void apply (const LibraryView& snapshot);

    const LibraryView& currentView() const noexcept { return view; }

private:
    void setUp();

    juce::Image background;
    juce::Image icon;
    StudioLook look;
    std::map<juce::String, juce::Image> thumbnails;
    LibraryView view;
    LibraryWorker worker;
    juce::TextButton copyLinkButton { "Copy connection link" };
    juce::TextButton connectButton { "Connect account" };
    juce::TextButton refreshButton { "Refresh collection" };
    juce::TextButton openWebAppButton { "Open Zevrin Fendral" };
    juce::TextButton disconnectButton { "Disconnect account" };
    juce::Label statusLabel;
    juce::Label headingLabel;
    juce::ListBox collectionList;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryContent)
};
