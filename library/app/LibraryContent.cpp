/*
 * Builds the library window's page: a drawn backdrop with headline, status card, collection header
 * and footer, the buttons and labels laid over it at fixed offsets, and the collection list whose
 * rows this class also paints. setUp wires clicks to worker commands or the browser and subscribes
 * to the worker's snapshots, which are posted to the message thread and passed to apply. apply
 * stores the snapshot in view and sets each child's visibility and text. paint reads the same view
 * to choose between connected, pairing and item-count layouts, so both are refreshed after each
 * snapshot. The worker thread starts at the end of setUp and is stopped first in the destructor.
 */
#include "library/app/LibraryContent.h"

#include "platform/Browser.h"
#include "LibraryArt.h"

namespace
{
const juce::Colour pageColour { 0xff0c111a };
const juce::Colour textColour { 0xffeef3f8 };
const juce::Colour mutedColour { 0xff91a5ba };
const juce::Colour accentColour { 0xffa7eed7 };

// When the name is absent the result is a null image rather than a failure; paint checks the
// background with isValid before drawing it.
juce::Image embeddedImage (const char* resourceName)
{
    int size = 0;
    const auto* data = LibraryArt::getNamedResource (resourceName, size);
    return data != nullptr ? juce::ImageCache::getFromMemory (data, size) : juce::Image();
}

// Fits the text into the box on at most two lines, shrinking it when needed, left-aligned and
// vertically centred.
void fitted (juce::Graphics& g, const juce::String& text, int x, int y, int w, int h)
{
    g.drawFittedText (text, x, y, w, h, juce::Justification::centredLeft, 2);
}
} // namespace

LibraryContent::LibraryContent()
{
    setUp();
}

LibraryContent::LibraryContent (const juce::String& serviceOrigin) : worker (serviceOrigin)
{
    setUp();
}

// Shared by both constructors; the worker member has already been built, with the given origin or
// its default one, before this runs.
void LibraryContent::setUp()
{
    icon = embeddedImage ("LibraryIcon_png");
    background = embeddedImage ("zevrinstudio_png");
    setSize (1000, 720);
    setLookAndFeel (&look);

    for (auto* child : std::initializer_list<juce::Component*> { &connectButton, &copyLinkButton, &refreshButton,
                                                                 &openWebAppButton, &disconnectButton, &statusLabel,
                                                                 &headingLabel, &collectionList })
        addAndMakeVisible (child);

    // The list gets its row count and row drawing from this object through the ListBoxModel
    // overrides.
    collectionList.setModel (this);
    // Each row is 100 pixels tall; paintListBoxItem draws its card 10 pixels shorter, which leaves
    // the gap between cards.
    collectionList.setRowHeight (100);
    collectionList.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    collectionList.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);

    // StudioLook draws components with this ID in the primary style.
    connectButton.setComponentID ("primary");
    openWebAppButton.setComponentID ("primary");
    // These stay hidden until a snapshot arrives; apply then sets each of them from the view.
    copyLinkButton.setVisible (false);
    disconnectButton.setVisible (false);
    refreshButton.setVisible (false);
    collectionList.setVisible (false);

    statusLabel.setText ("Opening your library...", juce::dontSendNotification);
    statusLabel.setFont (juce::Font (14.0f));
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (0xffa7b8c9));
    statusLabel.setJustificationType (juce::Justification::topLeft);
    headingLabel.setFont (juce::Font (19.0f, juce::Font::bold));
    headingLabel.setColour (juce::Label::textColourId, juce::Colour (0xffeef5f8));

    copyLinkButton.onClick = [this]
    {
        juce::SystemClipboard::copyTextToClipboard (view.verificationUrl);
        statusLabel.setText ("Link copied. Paste it into your browser to confirm.", juce::dontSendNotification);
    };
    connectButton.onClick = [this]
    {
        if (view.userCode.isNotEmpty() && view.verificationUrl.startsWith (worker.getOrigin() + "/#connect="))
        {
            if (! zevrin::openInBrowser (view.verificationUrl))
                statusLabel.setText ("Browser did not open. Use Copy connection link.", juce::dontSendNotification);
        }
        else
        {
            worker.sendCommand (LibraryWorker::connectCommand);
        }
    };
    refreshButton.onClick = [this] { worker.sendCommand (LibraryWorker::refreshCommand); };
    openWebAppButton.onClick = [this] { zevrin::openInBrowser (worker.getOrigin()); };
    disconnectButton.onClick = [this] { worker.sendCommand (LibraryWorker::disconnectCommand); };

    // Called on the worker thread: copy and hand over, nothing else. The weak reference makes a
    // snapshot that arrives after this component is gone harmless.
    worker.onView = [safe = juce::Component::SafePointer<LibraryContent> (this)] (const LibraryView& snapshot)
    {
        juce::MessageManager::callAsync ([safe, copy = snapshot]
        {
            if (auto* content = safe.getComponent())
                content->apply (copy);
        });
    };

    // The thread is started only after onView is set, so every snapshot it produces has a
    // receiver.
    worker.startThread();
}

LibraryContent::~LibraryContent()
{
    // The exit flag is set and the worker is woken from any wait, so it sees the flag before
    // stopThread waits for it.
    worker.signalThreadShouldExit();
    worker.notify();
    worker.stopThread (20000);
    // Cleared before the look member is destroyed, so this component is not left pointing at it.
    setLookAndFeel (nullptr);
}

void LibraryContent::apply (const LibraryView& snapshot)
{
    view = snapshot;
    // Pairing means the worker holds a user code. The heading then shows that code instead of the
    // account name, and the copy-link button appears. Example: connected false, busy true, no code
    // gives a visible but disabled "Connect account" button, with Disconnect and Refresh hidden.
    const auto pairing = view.userCode.isNotEmpty();

    connectButton.setVisible (! view.connected);
    connectButton.setEnabled (! view.busy);
    connectButton.setButtonText (pairing ? "Open confirmation page" : "Connect account");
    copyLinkButton.setVisible (pairing);
    disconnectButton.setVisible (view.connected);
    refreshButton.setVisible (view.connected);
    refreshButton.setEnabled (! view.busy);
    statusLabel.setText (view.status, juce::dontSendNotification);
    headingLabel.setText (pairing ? view.userCode : view.account, juce::dontSendNotification);
    // The list is hidden when empty, so the placeholder panel that paint draws in the same area
    // shows through.
    collectionList.setVisible (! view.items.isEmpty());
    // updateContent rereads getNumRows, which follows view.items.
    collectionList.updateContent();
    collectionList.repaint();

    // paint also depends on view (headline, card label, item count), so the whole page is
    // repainted, not only the children.
    resized();
    repaint();
}

int LibraryContent::getNumRows()
{
    return view.items.size();
}

void LibraryContent::resized()
{
    const auto w = getWidth(), h = getHeight();
    // Right-hand controls are placed by offset from the right edge, and the labels widen with the
    // window to line up with the card drawn in paint. Example: at the default width of 1000, the
    // connect button spans x 730 to 952, 48 pixels in from the edge.
    openWebAppButton.setBounds (w - 254, 127, 222, 44);
    headingLabel.setBounds (48, 261, w - 340, 30);
    statusLabel.setBounds (48, 297, w - 340, 49);
    connectButton.setBounds (w - 270, 244, 222, 40);
    copyLinkButton.setBounds (w - 270, 296, 222, 34);
    disconnectButton.setBounds (w - 196, 299, 148, 32);
    refreshButton.setBounds (w - 238, 383, 206, 38);
    // The list fills the space from below the collection heading to 80 pixels above the bottom,
    // which is 187 pixels tall at height 720; jmax keeps both sizes from going negative.
    collectionList.setBounds (32, 453, juce::jmax (0, w - 64), juce::jmax (0, h - 533));
}

void LibraryContent::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    const auto wf = (float) w, hf = (float) h;
    const auto pairing = view.userCode.isNotEmpty();
    const auto connected = view.connected;

    // Layers: the flat page colour, then the background image scaled to cover the whole component,
    // then two gradients over it, one running across from the left edge and one running down from
    // y 180 to the bottom.
    g.fillAll (pageColour);
    if (background.isValid())
        g.drawImage (background, getLocalBounds().toFloat(),
                     juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xd90a111a), 0.0f, 0.0f, juce::Colour (0x180a111a), wf, 0.0f, false));
    g.fillAll();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x000a111a), 0.0f, 180.0f, juce::Colour (0xd90a111a), 0.0f, hf, false));
    g.fillAll();

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (icon, { 30.0f, 20.0f, 52.0f, 52.0f }, juce::RectanglePlacement::centred);

    g.setColour (textColour);
    g.setFont (juce::Font ("Georgia", 22.0f, juce::Font::plain));
    g.drawText ("Z E V R I N", 96, 25, 230, 28, juce::Justification::centredLeft, true);

    g.setColour (mutedColour);
    g.setFont (juce::Font (9.0f));
    fitted (g, "F E N D R A L   /   L I B R A R Y", 97, 54, 260, 16);

    g.setColour (juce::Colour (0xff344451));
    g.drawHorizontalLine (88, 32.0f, wf - 32.0f);

    g.setColour (textColour);
    g.setFont (juce::Font (34.0f, juce::Font::bold));
    fitted (g, connected ? "Your sound. Your signature." : "Great sounds start here.", 32, 108, w - 330, 50);

    g.setColour (mutedColour);
    g.setFont (juce::Font (15.0f));
    fitted (g, connected ? "Your creations, together. Ready for your next session."
                         : "Create something unmistakably yours. Bring it into your music.",
            34, 162, w - 350, 40);

    // The status card sits behind the heading, the status label and the right-hand buttons placed
    // in resized.
    const juce::Rectangle<float> card (32.0f, 222.0f, wf - 64.0f, 132.0f);
    g.setColour (juce::Colour (0xe619232f));
    g.fillRoundedRectangle (card, 14.0f);
    g.setColour (juce::Colour (0xff344654));
    g.drawRoundedRectangle (card, 14.0f, 1.0f);

    g.setColour (connected ? accentColour : juce::Colour (0xffb8a4eb));
    g.fillEllipse (50.0f, 242.0f, 7.0f, 7.0f);

    g.setColour (connected ? accentColour : juce::Colour (0xffcbbbf0));
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    // The label checks connected first, then pairing, then falls back to the plain prompt.
    fitted (g, connected ? "CONNECTED TO YOUR STUDIO" : pairing ? "ONE LAST STEP / CONFIRM IN YOUR BROWSER" : "CONNECT YOUR STUDIO",
            66, 232, w - 350, 27);

    g.setColour (textColour);
    g.setFont (juce::Font (22.0f, juce::Font::bold));
    fitted (g, "Your collection", 32, 379, 300, 36);

    const auto count = view.items.size();
    g.setColour (mutedColour);
    g.setFont (juce::Font (13.0f));
    // Example: 1 gives "1 creation", while 0 and 2 give "0 creations" and "2 creations".
    fitted (g, juce::String (count) + (count == 1 ? " creation" : " creations"), 32, 414, 220, 24);

    // With no items the list is hidden (see apply), and this panel takes the list's exact bounds
    // instead.
    if (count == 0)
    {
        const juce::Rectangle<float> empty (32.0f, 453.0f, wf - 64.0f, hf - 533.0f);
        g.setColour (juce::Colour (0xcd131c28));
        g.fillRoundedRectangle (empty, 14.0f);
        g.setColour (juce::Colour (0xff2a3a4b));
        g.drawRoundedRectangle (empty, 14.0f, 1.0f);

        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (icon, { 58.0f, 477.0f, 72.0f, 72.0f }, juce::RectanglePlacement::centred);

        g.setColour (textColour);
        g.setFont (juce::Font (22.0f, juce::Font::bold));
        fitted (g, connected ? "Make room for your next idea." : "Your collection is waiting.", 156, 472, w - 215, 35);
        g.setColour (mutedColour);
        g.setFont (juce::Font (15.0f));
        fitted (g, connected ? "Open Zevrin Fendral to shape a sound and make it yours."
                             : "Connect your account to receive the creations you own.",
                156, 510, w - 215, 28);
        g.setFont (juce::Font (13.0f));
        fitted (g, "Unlock a creation in Fendral and it arrives here automatically.", 156, 543, w - 215, 28);
    }

    // The footer rule and texts are anchored to the bottom edge, so they follow the window height.
    g.setColour (juce::Colour (0xff263443));
    g.drawHorizontalLine (h - 59, 32.0f, wf - 32.0f);
    g.setColour (mutedColour);
    g.setFont (juce::Font (11.0f));
    fitted (g, "INSTRUMENTS  /  Zevrin Fendral Player     EFFECTS  /  Zevrin Fendral FX", 32, h - 48, w - 64, 20);
    fitted (g, "Open the matching Zevrin plugin in your music app to play. Keep Library open to sync.", 32, h - 28, w - 64, 18);
}
