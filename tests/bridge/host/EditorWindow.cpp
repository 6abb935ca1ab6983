// Test-only program: the real instrument editor in a window, showing the page named on the command
// line in its web view, for the window tests under a virtual display. It walks through:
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
//   zevrin_bridge_editor_window --page FILE|embedded --cycles N
// instead shows and hides the page N times (each show waits until the page is drawn and
// uncovered), then checks that the process holds as many threads, child processes and sockets as
// before the first show, and that the page's processes have all gone. It also prints, as a figure
// and not a check, the CPU time the program and its page view processes take at rest with the page
// shown. Exits with status 1 when something is left behind.
#include "editor/Editor.h"
#include "editor/FaceplateBridge.h"
#include "platform/WebView.h"
#include "player/Player.h"
#include "tests/documents/Fixtures.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <set>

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

//==============================================================================
/** What the process holds that a page could leave behind. */
struct Holdings
{
    int threads = 0, children = 0, sockets = 0;

    bool operator== (const Holdings& o) const { return threads == o.threads && children == o.children && sockets == o.sockets; }
    juce::String toString() const
    {
        return juce::String (threads) + " threads, " + juce::String (children) + " child processes, " + juce::String (sockets) + " sockets";
    }
};

std::vector<int> numberedEntries (const char* folder)
{
    std::vector<int> result;
    if (auto* d = opendir (folder))
    {
        while (auto* e = readdir (d))
            if (const int n = atoi (e->d_name); n > 0)
                result.push_back (n);
        closedir (d);
    }
    return result;
}

/** Parent and CPU seconds (user and system) of a process, from /proc; parent -1 when it is gone. */
std::pair<int, double> processStat (int pid)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind (')');
    if (close == std::string::npos)
        return { -1, 0.0 };

    const auto fields = juce::StringArray::fromTokens (juce::String (text.substr (close + 2)), " ", "");
    return { fields[1].getIntValue(), (fields[11].getDoubleValue() + fields[12].getDoubleValue()) / (double) sysconf (_SC_CLK_TCK) };
}

std::vector<int> childrenOf (int pid)
{
    std::vector<int> result;
    for (int p : numberedEntries ("/proc"))
        if (processStat (p).first == pid)
            result.push_back (p);
    return result;
}

std::set<int> descendantsOf (int pid)
{
    std::set<int> result;
    for (int child : childrenOf (pid))
    {
        result.insert (child);
        for (int grandchild : descendantsOf (child))
            result.insert (grandchild);
    }
    return result;
}

Holdings holdings()
{
    Holdings h;
    h.threads = (int) numberedEntries ("/proc/self/task").size();
    h.children = (int) childrenOf (getpid()).size();

    for (int fd : numberedEntries ("/proc/self/fd"))
    {
        char target[256] = {};
        const auto path = "/proc/self/fd/" + std::to_string (fd);
        if (readlink (path.c_str(), target, sizeof (target) - 1) > 0 && juce::String (target).startsWith ("socket:"))
            ++h.sockets;
    }
    return h;
}

/** Shows and hides the page again and again; see the top of the file. */
class Cycles : public juce::Timer
{
public:
    Cycles (zevrin::Player& p, zevrin::Editor& e, int count) : player (p), editor (e), cycles (count)
    {
        choose (zevrin::test::modularDocument());
        startTimer (50);
    }

    void timerCallback() override
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        auto* view = dynamic_cast<zevrin::WebView*> (editor.web->getChildComponent (0));

        switch (step)
        {
            case 0: // the native face, before any page
                if (now > since + 1000.0)
                {
                    before = holdings();
                    std::cout << "before the page: " << before.toString() << std::endl;
                    show (now);
                }
                return;

            case 1: // showing: until the page is drawn and uncovered
                if (view != nullptr && view->isPageUncovered() && view->getPageServer().connectedPages() == 1)
                {
                    for (int pid : descendantsOf (getpid()))
                        pageProcesses.insert (pid);

                    if (shows == 1)
                    {
                        // At rest with the page shown: the program and its page view processes.
                        step = 2;
                        since = now;
                        restStart = cpuNow();
                        return;
                    }

                    hide (now);
                }
                break;

            case 2:
                if (now > since + restSeconds * 1000.0)
                {
                    const auto restEnd = cpuNow();
                    const double seconds = (now - since) / 1000.0;
                    std::cout << "figure: CPU at rest with the page shown, " << juce::String (100.0 * (restEnd.first - restStart.first) / seconds, 2)
                              << " % of a core in the program, " << juce::String (100.0 * (restEnd.second - restStart.second) / seconds, 2)
                              << " % in its page view processes (" << pageProcesses.size() << " processes)" << std::endl;
                    hide (now);
                }
                return;

            case 3: // hiding: until the page view has gone
                if (! editor.web->isVisible() && editor.web->getNumChildComponents() == 0)
                {
                    if (shows < cycles)
                        show (now);
                    else
                    {
                        step = 4;
                        since = now;
                    }
                }
                break;

            case 4: // what is left once the page processes have had a moment to end
            {
                const auto after = holdings();
                bool processesGone = true;
                for (int pid : pageProcesses)
                    processesGone = processesGone && processStat (pid).first < 0;

                if (after == before && processesGone)
                {
                    std::cout << "after " << shows << " shows and hides: " << after.toString()
                              << "; all " << pageProcesses.size() << " page processes have ended" << std::endl;
                    return finish (0);
                }

                if (now > since + 5000.0)
                {
                    std::cout << "left behind after " << shows << " shows and hides: " << after.toString()
                              << " (before: " << before.toString() << ")" << (processesGone ? "" : "; page processes still running") << std::endl;
                    return finish (1);
                }
                return;
            }
        }

        if (now > since + 20000.0)
        {
            std::cout << "timed out in step " << step << " after " << shows << " shows" << std::endl;
            finish (1);
        }
    }

private:
    void show (double now)
    {
        ++shows;
        choose (zevrin::test::studioDocument());
        step = 1;
        since = now;
    }

    void hide (double now)
    {
        choose (zevrin::test::modularDocument());
        step = 3;
        since = now;
    }

    /** CPU seconds of the program and of all its descendant processes. */
    std::pair<double, double> cpuNow() const
    {
        double children = 0.0;
        for (int pid : descendantsOf (getpid()))
            children += processStat (pid).second;
        return { processStat (getpid()).second, children };
    }

    void choose (const juce::String& text)
    {
        if (auto result = player.loadCreation (text); result.failed())
        {
            std::cout << "creation refused: " << result.getErrorMessage() << std::endl;
            finish (1);
        }
    }

    void finish (int status)
    {
        stopTimer();
        juce::JUCEApplicationBase::getInstance()->setApplicationReturnValue (status);
        juce::JUCEApplicationBase::quit();
    }

    static constexpr double restSeconds = 5.0;

    zevrin::Player& player;
    zevrin::Editor& editor;
    const int cycles;
    int step = 0, shows = 0;
    double since = juce::Time::getMillisecondCounterHiRes();
    Holdings before;
    std::set<int> pageProcesses;
    std::pair<double, double> restStart;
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
            std::cout << "usage: zevrin_bridge_editor_window --page FILE|embedded [--hold SECONDS | --cycles N]" << std::endl;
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

        if (const auto cyclesIndex = args.indexOf ("--cycles"); cyclesIndex >= 0)
            walkthrough = std::make_unique<Cycles> (*player, *editor, args[cyclesIndex + 1].getIntValue());
        else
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
    std::unique_ptr<juce::Timer> walkthrough;
};
} // namespace

START_JUCE_APPLICATION (EditorWindowApplication)
