// Test-only program: the faceplate bridge without a window around a real instrument processor, for
// the browser tests. It loads a creation, serves the page named on the command line in place of
// the embedded one, pushes "creation" four times a second as the editor does, and reports on
// stdout:
//   url <root address>            once, when the server listens
//   event <name> ready=<0|1> height=<n>   after each page event
//   pushed <n>                    after each "creation" sent
// It stops by itself when stdin is a pipe that closes, on SIGTERM/SIGINT, or after --seconds (default 120).

#include "editor/FaceplateBridge.h"
#include "player/Player.h"
#include "tests/documents/Fixtures.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::atomic<bool> stopRequested { false };

void requestStop (int)
{
    stopRequested = true;
}

class Pusher : public juce::Timer
{
public:
    Pusher (zevrin::FaceplateBridge& b, double endTime) : bridge (b), end (endTime) { startTimerHz (4); }

    void timerCallback() override
    {
        if (stopRequested || juce::Time::getMillisecondCounterHiRes() > end)
        {
            stopTimer();
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }

        if (bridge.pushCreation())
            std::cout << "pushed " << ++pushes << std::endl;
    }

private:
    zevrin::FaceplateBridge& bridge;
    double end;
    int pushes = 0;
};

int usage()
{
    std::cerr << "usage: zevrin_bridge_host --page FILE [--creation studio|synth|FILE] [--seconds N]\n";
    return 2;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::String pageFile, creation = "studio";
    double seconds = 120.0;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]), value (argv[i + 1]);

        if (option == "--page")
            pageFile = value;
        else if (option == "--creation")
            creation = value;
        else if (option == "--seconds")
            seconds = value.getDoubleValue();
        else
            return usage();
    }

    if (pageFile.isEmpty() || (argc - 1) % 2 != 0)
        return usage();

    const juce::File page (juce::File::getCurrentWorkingDirectory().getChildFile (pageFile));

    if (! page.existsAsFile())
    {
        std::cerr << "no such page: " << page.getFullPathName() << "\n";
        return 2;
    }

    std::signal (SIGTERM, requestStop);
    std::signal (SIGINT, requestStop);

    juce::ScopedJuceInitialiser_GUI juce;
    zevrin::faceplate::setDocumentForTesting (page.loadFileAsString().toStdString());

    zevrin::Player player;
    const auto text = creation == "studio" ? zevrin::test::studioDocument()
                    : creation == "synth"  ? zevrin::test::synthDocument()
                                           : juce::File::getCurrentWorkingDirectory().getChildFile (creation).loadFileAsString();

    if (auto result = player.loadCreation (text); result.failed())
    {
        std::cerr << "creation refused: " << result.getErrorMessage() << "\n";
        return 1;
    }

    std::unique_ptr<zevrin::FaceplateBridge> bridge;
    bridge = std::make_unique<zevrin::FaceplateBridge> (player, [&bridge] (const juce::String& name)
    {
        std::cout << "event " << name << " ready=" << (bridge->pageReady ? 1 : 0)
                  << " height=" << bridge->pageHeight << std::endl;
    });

    if (! bridge->getServer().isRunning())
    {
        std::cerr << "the page server did not start\n";
        return 1;
    }

    std::cout << "url " << bridge->getRootUrl() << std::endl;

    // A pipe on stdin closing (the test runner went away) ends the program too.
    struct stat input {};
    if (fstat (0, &input) == 0 && S_ISFIFO (input.st_mode))
    {
        std::thread ([]
        {
            char c;
            while (! stopRequested && read (0, &c, 1) > 0) {}
            stopRequested = true;
        }).detach();
    }

    Pusher pusher (*bridge, juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0);
    juce::MessageManager::getInstance()->runDispatchLoop();

    bridge.reset();
    return 0;
}
