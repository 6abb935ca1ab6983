// The library manager's window content without a window: which buttons show, what they read, the
// layout at two sizes, and what a snapshot changes. Snapshots are applied directly, as the message
// thread would after the worker posted them.

#include "library/app/LibraryContent.h"

#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

namespace
{
// Each value doubles as a child index, so the order must match the order in which LibraryContent
// adds its eight children: connect is child 0 and list is child 7.
enum Child { connect, copyLink, refresh, openWebApp, disconnect, status, heading, list };

class Content : public ::testing::Test
{
protected:
    // Declared before content so JUCE's GUI side is up before LibraryContent is built and, since
    // members are destroyed in reverse order, still up when it is destroyed.
    juce::ScopedJuceInitialiser_GUI gui;
    // A port nobody answers on: the worker stays idle without a command.
    std::unique_ptr<LibraryContent> content = std::make_unique<LibraryContent> ("http://127.0.0.1:9");

    juce::Component& child (Child c) { return *content->getChildComponent ((int) c); }
    // A reference dynamic_cast throws std::bad_cast when the child is not a TextButton, so a
    // shifted child order fails loudly instead of reading the wrong widget.
    juce::TextButton& button (Child c) { return dynamic_cast<juce::TextButton&> (child (c)); }
    juce::Label& label (Child c) { return dynamic_cast<juce::Label&> (child (c)); }

    // Lists visible buttons in enum order, not screen order, and marks disabled ones; a busy
    // connected view gives "Refresh collection (disabled), Open Zevrin Fendral, Disconnect
    // account".
    juce::String visibleButtons()
    {
        juce::StringArray shown;
        for (auto c : { connect, copyLink, refresh, openWebApp, disconnect })
            if (child (c).isVisible())
                shown.add (button (c).getButtonText() + (button (c).isEnabled() ? "" : " (disabled)"));
        return shown.joinIntoString (", ");
    }

    // Only the name varies; the ids, kind, a 64-character checksum and revision 1 are fixed.
    static zevrin::LibraryItem item (const juce::String& name)
    {
        zevrin::LibraryItem i;
        i.accountId = "7d1f3a52-0c4e-4b8a-9e21-5f6a7b8c9d0e";
        i.id = "2a9c4e61-3b7d-4f08-8c15-d6e7f8a9b0c1";
        i.name = name;
        i.kind = "effect";
        i.checksum = juce::String::repeatedString ("a", 64);
        i.revision = 1;
        return i;
    }
};

TEST_F (Content, StartsWithConnectAndTheWebApplicationOnly)
{
    // The size the content gives itself before anyone calls setSize.
    EXPECT_EQ (content->getWidth(), 1000);
    EXPECT_EQ (content->getHeight(), 720);
    EXPECT_EQ (content->getNumChildComponents(), 8);
    // The connect button is listed first and, while pairing, reads "Open confirmation page"
    // instead.
    EXPECT_EQ (visibleButtons(), "Connect account, Open Zevrin Fendral");
    EXPECT_EQ (button (connect).getComponentID(), "primary");
    EXPECT_EQ (button (openWebApp).getComponentID(), "primary");
    EXPECT_EQ (label (status).getText(), "Opening your library...");
    EXPECT_FALSE (child (list).isVisible());
    EXPECT_EQ (content->getNumRows(), 0);
}

TEST_F (Content, SnapshotsDecideButtonsAndLabels)
{
    struct Case
    {
        const char* what;
        LibraryView view;
        const char* buttons;
        const char* heading;
    };

    LibraryView pairing;
    pairing.userCode = "KQ4-7TZ";
    pairing.verificationUrl = "http://127.0.0.1:9/#connect=KQ4-7TZ";
    pairing.status = "pairing";
    // An account left over while pairing must not win the heading: the pairing cases expect the
    // user code there.
    pairing.account = "old@example.com";

    LibraryView busyPairing = pairing;
    busyPairing.busy = true;

    LibraryView connected;
    connected.connected = true;
    connected.account = "ada@example.com";
    connected.status = "connected";

    LibraryView syncing = connected;
    syncing.busy = true;

    const Case cases[] = {
        { "pairing", pairing, "Open confirmation page, Copy connection link, Open Zevrin Fendral", "KQ4-7TZ" },
        { "busy while pairing", busyPairing, "Open confirmation page (disabled), Copy connection link, Open Zevrin Fendral", "KQ4-7TZ" },
        { "connected", connected, "Refresh collection, Open Zevrin Fendral, Disconnect account", "ada@example.com" },
        { "synchronising", syncing, "Refresh collection (disabled), Open Zevrin Fendral, Disconnect account", "ada@example.com" },
        { "disconnected", LibraryView(), "Connect account, Open Zevrin Fendral", "" },
    };
    // All cases go to the same content in turn, so each also checks that the previous state is
    // fully undone; the final default view must bring back the starting buttons.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        content->apply (c.view);
        EXPECT_EQ (visibleButtons(), c.buttons);
        EXPECT_EQ (label (heading).getText(), c.heading);
        // The status label shows the snapshot's status text unchanged.
        EXPECT_EQ (label (status).getText(), c.view.status);
    }
}

TEST_F (Content, ListShowsOnlyWithItems)
{
    LibraryView view;
    view.connected = true;
    view.items.add (item ("One"));
    content->apply (view);
    EXPECT_TRUE (child (list).isVisible());
    EXPECT_EQ (content->getNumRows(), 1);
    // Rows are 100 pixels tall, so one item fills one 600 by 100 test image.
    EXPECT_EQ (dynamic_cast<juce::ListBox&> (child (list)).getRowHeight(), 100);

    view.items.clear();
    content->apply (view);
    EXPECT_FALSE (child (list).isVisible());
    EXPECT_EQ (content->getNumRows(), 0);

    // Rows beyond the items draw nothing (and do not crash).
    juce::Image image (juce::Image::ARGB, 600, 100, true);
    juce::Graphics g (image);
    // Row 3 is past the now-empty item list; the image starts fully transparent, so alpha 0 at
    // (10, 10) means nothing was drawn.
    content->paintListBoxItem (3, g, 600, 100, false);
    EXPECT_EQ (image.getPixelAt (10, 10).getAlpha(), 0);
}

TEST_F (Content, LayoutFollowsTheSize)
{
    // Going from 1000 to 1400 wide shifts the right-hand controls 400 to the right and widens
    // heading and status from 660 to 1060; the list also grows 400 wider and 180 taller (187 to
    // 367), matching 720 to 900.
    struct Expect { Child child; juce::Rectangle<int> at1000, at1400; };
    const Expect table[] = {
        { openWebApp, { 746, 127, 222, 44 }, { 1146, 127, 222, 44 } },
        { heading, { 48, 261, 660, 30 }, { 48, 261, 1060, 30 } },
        { status, { 48, 297, 660, 49 }, { 48, 297, 1060, 49 } },
        { connect, { 730, 244, 222, 40 }, { 1130, 244, 222, 40 } },
        { copyLink, { 730, 296, 222, 34 }, { 1130, 296, 222, 34 } },
        { disconnect, { 804, 299, 148, 32 }, { 1204, 299, 148, 32 } },
        { refresh, { 762, 383, 206, 38 }, { 1162, 383, 206, 38 } },
        { list, { 32, 453, 936, 187 }, { 32, 453, 1336, 367 } },
    };
    content->setSize (1000, 720);
    for (const auto& e : table)
        EXPECT_EQ (child (e.child).getBounds(), e.at1000) << (int) e.child;
    content->setSize (1400, 900);
    for (const auto& e : table)
        EXPECT_EQ (child (e.child).getBounds(), e.at1400) << (int) e.child;

    // The list keeps its origin while its width and height bottom out at 0 instead of going
    // negative.
    content->setSize (40, 400); // smaller than the window allows: sizes clamp at 0
    EXPECT_EQ (child (list).getBounds(), juce::Rectangle<int> (32, 453, 0, 0));
}

TEST_F (Content, PaintsWithAndWithoutItems)
{
    // The page draws in both states; the empty-state card's icon and the first row's tile differ.
    juce::Image empty (juce::Image::ARGB, 1000, 720, true);
    {
        juce::Graphics g (empty);
        content->paintEntireComponent (g, false);
    }
    LibraryView view;
    view.connected = true;
    view.items.add (item ("One"));
    content->apply (view);
    juce::Image full (juce::Image::ARGB, 1000, 720, true);
    {
        juce::Graphics g (full);
        content->paintEntireComponent (g, false);
    }
    // (90, 510) falls in the list area, where the empty-state card's icon and the first row's tile
    // differ.
    EXPECT_NE (empty.getPixelAt (90, 510), full.getPixelAt (90, 510));
    EXPECT_EQ (empty.getPixelAt (500, 5), full.getPixelAt (500, 5)); // the header stays
}
TEST_F (Content, WorkerSnapshotsArriveOnTheMessageThread)
{
    // The worker publishes its initial view at start; it is applied once messages are dispatched.
    for (int i = 0; i < 100 && label (status).getText() == "Opening your library..."; ++i)
        zevrin::test::pumpMessages (std::chrono::milliseconds (20));
    EXPECT_EQ (label (status).getText(), "Connect your account to bring your creations here.");
}

TEST_F (Content, SnapshotPostedAfterTheContentIsGoneIsDropped)
{
    // The sleep lets a snapshot be posted before the content goes, so the later pumping has one to
    // deliver.
    juce::Thread::sleep (300); // the worker has posted its first snapshot by now
    content.reset();           // stops the worker first, then goes
    zevrin::test::pumpMessages (std::chrono::milliseconds (200));
    // Reaching this line means pumping the leftover message neither crashed nor touched the
    // destroyed content.
    SUCCEED();
}
} // namespace
