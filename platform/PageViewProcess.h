#pragma once

// The running page view program (zevrin-page-view) behind one web view: started with a real exec
// (never a copy of the caller's process, which may be a multi-threaded plug-in host), reached over
// one socket that the message thread watches through the framework's event loop. Nothing polls:
// the editor's side only runs when the program has written something, and the program blocks in
// its GTK loop. Closing the socket ends the program.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zevrin
{

class PageViewProcess
{
public:
    /** What the program reports; each runs on the message thread. */
    struct Callbacks
    {
        /** The plug's X window, ready to be embedded. */
        std::function<void (unsigned long windowId)> plugReady;
        /** The page has drawn a frame since requestFrame (token). */
        std::function<void (int token)> frameDrawn;
        /** The program has gone without being asked to (it crashed or could not start WebKit). Runs
            asynchronously, so the owner may destroy this object in it. */
        std::function<void()> ended;
    };

    /** Starts the program showing url on the given background, sized for the view. Message thread.
        isRunning() tells whether it could be started. */
    PageViewProcess (const juce::File& program, const juce::String& url, juce::Colour background,
                     int width, int height, Callbacks callbacks);

    /** Closes the socket, which ends the program, and waits briefly for it to exit (killing it if it
        does not), so no process is left behind. Message thread. */
    ~PageViewProcess();

    bool isRunning() const noexcept { return channel >= 0; }
    int getProcessId() const noexcept { return (int) pid; }

    void load (const juce::String& url);
    void requestFrame (int token);
    void uncover();

    /** The program to start: the file that the environment setting ZEVRIN_PAGE_VIEW names (for
        tests), else the one in the folder of the module holding this code (the program, or a
        plug-in's library inside its bundle), else the one in ../lib/zevrin beside that folder. A
        non-existent file when there is none. */
    static juce::File findProgram();
    static juce::File findProgramFrom (const juce::File& moduleFolder);

    static constexpr const char* programName = "zevrin-page-view";

private:
    void send (const juce::String& message);
    void readMessages();
    void closeChannel();

    Callbacks callbacks;
    int channel = -1;
    pid_t pid = 0;
    bool endReported = false;
    juce::WeakReference<PageViewProcess>::Master masterReference;
    friend class juce::WeakReference<PageViewProcess>;

    JUCE_DECLARE_NON_COPYABLE (PageViewProcess)
};

} // namespace zevrin
