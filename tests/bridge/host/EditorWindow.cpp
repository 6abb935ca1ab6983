// Test-only program: the real instrument editor in a window, showing the page named on the command
// line in its web view, for the window test under a virtual display. It walks through:
//   shown     a studio creation is chosen; the page loads, says "ready", gets "creation" and
//             reports its new height (the test page grows to 500 CSS pixels: 900 x 605)
//   hidden    a modular creation is chosen; the page view hides and its page unloads (its event
//             stream closes), 900 x 470
//   reshown   the studio creation again; the page loads afresh and the same round trip repeats
// and prints "phase <name>" when each is reached, so that a screenshot can be taken then. Each
// phase must be reached within 20 s, else the program exits with status 1. Usage:
//   zevrin_bridge_editor_window --page FILE|embedded [--hold SECONDS]
// "embedded" shows the real faceplate page; --hold is how long it waits in each of the shown
// phases (for the screenshot).

#include "editor/Editor.h"
#include "editor/FaceplateBridge.h"
#include "platform/WebView.h"
#include "player/Player.h"
#include "tests/documents/Fixtures.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
class Walkthrough : public juce::Timer
{
public:
    Walkthrough (zevrin::Player& p, zevrin::Editor& e, double holdSeconds) : player (p), editor (e), hold (holdSeconds)
    {
        startTimer (50);
        choose (zevrin::test::studioDocument());
    }

    void timerCallback() override
    {
        const double now = juce::Time::getMillisecondCounterHiRes();

        switch (step)
        {
            case 0: // waiting for the first round trip
            case 4:
                if (editor.lastCreationJson.isNotEmpty() && editor.pageHeight != 340
                    && editor.getHeight() == editor.pageHeight + 105 && connectedPages() == 1)
                    reached (step == 0 ? "shown" : "reshown", now);
                break;

            case 1:
            case 5:
                if (now > since + hold * 1000.0)
                {
                    if (step == 5)
                        return finish (0);

                    choose (zevrin::test::modularDocument());
                    step = 2;
                    since = now;
                }
                return;

            case 2:
                // The unloaded page's event stream has closed.
                if (! editor.web->isVisible() && editor.getHeight() == 470 && connectedPages() == 0)
                    reached ("hidden", now);
                break;

            case 3:
                if (now > since + 1000.0)
                {
                    // The page must come back by loading again: with the remembered height back at
                    // its start value, only a freshly loaded page (which reports its height anew)
                    // brings the editor to 605 again.
                    editor.pageHeight = 340;
                    choose (zevrin::test::studioDocument());
                    step = 4;
                    since = now;
                }
                return;
        }

        if (now > since + 20000.0)
        {
            std::cout << "timed out in step " << step << " (editor " << editor.getWidth() << " x "
                      << editor.getHeight() << ", page height " << editor.pageHeight << ", ready "
                      << editor.pageReady << ", pages connected " << connectedPages() << ")" << std::endl;
            finish (1);
        }
    }

private:
    int connectedPages() const
    {
        // The page view's browser is its only child while the page is shown; a hidden page view
        // has none, and so no page connected.
        if (auto* view = dynamic_cast<zevrin::WebView*> (editor.web->getChildComponent (0)))
            return view->getPageServer().connectedPages();
        return editor.web->getNumChildComponents() == 0 ? 0 : -1;
    }

    void choose (const juce::String& text)
    {
        if (auto result = player.loadCreation (text); result.failed())
        {
            std::cout << "creation refused: " << result.getErrorMessage() << std::endl;
            finish (1);
        }
    }

    void reached (const char* phase, double now)
    {
        std::cout << "phase " << phase << " " << editor.getWidth() << "x" << editor.getHeight() << std::endl;
        ++step;
        since = now;
    }

    void finish (int status)
    {
        stopTimer();
        juce::JUCEApplicationBase::getInstance()->setApplicationReturnValue (status);
        juce::JUCEApplicationBase::quit();
    }

    zevrin::Player& player;
    zevrin::Editor& editor;
    double hold;
    int step = 0;
    double since = juce::Time::getMillisecondCounterHiRes();
};

class EditorWindowApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Zevrin bridge window test"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        const auto pageIndex = args.indexOf ("--page");
        const auto holdIndex = args.indexOf ("--hold");
        const juce::File page (juce::File::getCurrentWorkingDirectory().getChildFile (args[pageIndex + 1]));

        const bool embedded = args[pageIndex + 1] == "embedded";

        if (pageIndex < 0 || ! (embedded || page.existsAsFile()))
        {
            std::cout << "usage: zevrin_bridge_editor_window --page FILE|embedded [--hold SECONDS]" << std::endl;
            setApplicationReturnValue (2);
            quit();
            return;
        }

        if (! embedded)
            zevrin::faceplate::setDocumentForTesting (page.loadFileAsString().toStdString());

        player = std::make_unique<zevrin::Player>();
        window = std::make_unique<juce::DocumentWindow> ("Zevrin Fendral Player", juce::Colours::black, 0);
        window->setUsingNativeTitleBar (false);
        window->setTitleBarHeight (0);
        auto* editor = dynamic_cast<zevrin::Editor*> (player->createEditor());
        window->setContentOwned (editor, true);
        window->setTopLeftPosition (0, 0);
        window->setVisible (true);

        walkthrough = std::make_unique<Walkthrough> (*player, *editor, holdIndex >= 0 ? args[holdIndex + 1].getDoubleValue() : 2.0);
    }

    void shutdown() override
    {
        walkthrough.reset();
        window.reset();
        player.reset();
    }

    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<zevrin::Player> player;
    std::unique_ptr<juce::DocumentWindow> window;
    std::unique_ptr<Walkthrough> walkthrough;
};
} // namespace

START_JUCE_APPLICATION (EditorWindowApplication)
