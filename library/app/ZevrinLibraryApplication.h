#pragma once

// "Zevrin Library": the library manager program. One instance per user; a second launch brings the
// running window forward.

#include "platform/SingleInstance.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ZevrinLibraryApplication : public juce::JUCEApplication
{
public:
    ZevrinLibraryApplication() = default;
    ~ZevrinLibraryApplication() override = default;

    const juce::String getApplicationName() override { return "Zevrin Library"; }
    const juce::String getApplicationVersion() override { return "0.9.0"; }
    /** One instance per user is ensured before the application starts (see main): JUCE's own
        check on Linux locks a file in /var/tmp for the whole machine, so one user's running
        instance would silently stop every other user's launch. */
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** A stand-in web service origin from the ZEVRIN_LIBRARY_ORIGIN environment setting (tests and
        demos against a local service): "http://127.0.0.1:<port>" or "http://localhost:<port>".
        Empty, meaning the shipped service, when unset or naming anything else. */
    static juce::String originSetting();

    class Window : public juce::DocumentWindow
    {
    public:
        Window();
        ~Window() override = default;
        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Window)
    };

private:
    std::unique_ptr<Window> window;
    std::unique_ptr<zevrin::InstanceChannel> instanceChannel;
};
