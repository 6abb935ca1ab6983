#include "library/app/ZevrinLibraryApplication.h"

#include "library/app/LibraryContent.h"
#include "platform/TerminationSignals.h"

juce::String ZevrinLibraryApplication::originSetting()
{
    // Only a service on this computer may stand in for the real one: the stored token goes to
    // whatever origin is used, and it must never leave for another host this way.
    const auto setting = juce::SystemStats::getEnvironmentVariable ("ZEVRIN_LIBRARY_ORIGIN", {}).trim().trimCharactersAtEnd ("/");
    for (const auto* host : { "http://127.0.0.1:", "http://localhost:" })
    {
        const auto port = setting.fromFirstOccurrenceOf (host, false, false);
        if (setting.startsWith (host) && port.isNotEmpty() && port.containsOnly ("0123456789") && port.length() <= 5)
            return setting;
    }
    return {};
}

void ZevrinLibraryApplication::initialise (const juce::String&)
{
    window = std::make_unique<Window>();

    // Later launches reach us through the channel and quit; we come forward.
    instanceChannel = std::make_unique<zevrin::InstanceChannel> (getApplicationName(), []
    {
        juce::MessageManager::callAsync ([]
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->anotherInstanceStarted ({});
        });
    });
}

void ZevrinLibraryApplication::shutdown()
{
    instanceChannel = nullptr;
    window = nullptr;
}

void ZevrinLibraryApplication::anotherInstanceStarted (const juce::String&)
{
    if (window == nullptr)
        return;
    window->setVisible (true);
    window->setMinimised (false);
    window->toFront (true);
}

void ZevrinLibraryApplication::systemRequestedQuit()
{
    quit();
}

ZevrinLibraryApplication::Window::Window()
    : juce::DocumentWindow ("Zevrin Library", juce::Colour (0xff0c1820), juce::DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);
    const auto origin = originSetting();
    setContentOwned (origin.isEmpty() ? new LibraryContent() : new LibraryContent (origin), true);
    setResizable (true, false);
    setResizeLimits (900, 680, 1500, 1100);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void ZevrinLibraryApplication::Window::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

//==============================================================================
// The program's entry: a launch while another instance runs only brings that one forward.
namespace
{
juce::JUCEApplicationBase* createApplication()
{
    return new ZevrinLibraryApplication();
}
} // namespace

int main (int argc, char* argv[])
{
    // Another instance of this user runs: ask it to come forward (it may still be starting up),
    // then leave.
    if (! zevrin::InstanceChannel::claim ("Zevrin Library"))
    {
        for (int attempt = 0; attempt < 25 && ! zevrin::InstanceChannel::activateRunningInstance ("Zevrin Library"); ++attempt)
            juce::Thread::sleep (200);
        return 0;
    }

    zevrin::quitOnTerminationSignals();
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
