// zevrin-page-view: shows one web page for an editor that embeds it. It runs WebKit2GTK in a
// program of its own so that no GTK main loop and no WebKit thread ever live inside the editor's
// process (which may be a plug-in host with no GTK loop at all). The editor embeds the page's
// GtkPlug through XEmbed and talks to this program over one socket:
//
//   editor -> page view      page view -> editor
//   "load <url>"             "plug <window id>"   once, when the plug can be embedded
//   "frame <n>"              "frame <n>"          after the page has drawn a frame since the request
//   "uncover"
//
// Each load starts under a cover in the background colour, which stays until the editor says
// "uncover": the editor knows when the page is complete, so no partly built frame shows.
// The program ends when the editor closes the socket or dies.
//
// Usage: zevrin-page-view --channel FD --parent PID --url URL [--background #rrggbb]
//                         [--size WIDTHxHEIGHT]

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
struct PageView
{
    int channel = -1;
    GdkRGBA background { 0.0, 0.0, 0.0, 1.0 };
    GtkWidget* plug = nullptr;
    GtkWidget* cover = nullptr;
    WebKitWebView* web = nullptr;
};

void tell (const PageView& view, const std::string& message)
{
    // A closed socket means the editor has gone; the channel watch ends the program then.
    [[maybe_unused]] auto sent = send (view.channel, message.data(), message.size(), MSG_NOSIGNAL);
}

gboolean drawCover (GtkWidget*, cairo_t* cr, gpointer data)
{
    const auto& c = static_cast<PageView*> (data)->background;
    cairo_set_source_rgb (cr, c.red, c.green, c.blue);
    cairo_paint (cr);
    return TRUE;
}

void frameDrawn (GObject* web, GAsyncResult* result, gpointer data)
{
    auto* request = static_cast<std::pair<PageView*, std::string>*> (data);

    if (auto* value = webkit_web_view_call_async_javascript_function_finish (WEBKIT_WEB_VIEW (web), result, nullptr))
        g_object_unref (value);

    // Sent even when the script failed (a page still loading): the editor decides what comes next.
    tell (*request->first, "frame " + request->second);
    delete request;
}

void handle (PageView& view, const std::string& message)
{
    const auto space = message.find (' ');
    const auto verb = message.substr (0, space);
    const auto argument = space == std::string::npos ? std::string() : message.substr (space + 1);

    if (verb == "load")
    {
        gtk_widget_show (view.cover);
        webkit_web_view_load_uri (view.web, argument.c_str());
    }
    else if (verb == "frame")
    {
        // Two animation frames: the first runs before the page's next drawing, the second after it.
        // An isolated world keeps the page's own globals untouched.
        static const char* twoFrames = "await new Promise (done => requestAnimationFrame (() => requestAnimationFrame (done)));";
        webkit_web_view_call_async_javascript_function (view.web, twoFrames, -1, nullptr, "zevrin-page-view", nullptr,
                                                        nullptr, frameDrawn, new std::pair<PageView*, std::string> (&view, argument));
    }
    else if (verb == "uncover")
    {
        gtk_widget_hide (view.cover);
    }
}

gboolean channelReady (gint fd, GIOCondition condition, gpointer data)
{
    auto& view = *static_cast<PageView*> (data);
    char buffer[65536];

    for (;;)
    {
        const auto received = recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);

        if (received > 0)
        {
            handle (view, std::string (buffer, (size_t) received));
            continue;
        }

        if (received < 0 && (errno == EAGAIN || errno == EINTR))
            return G_SOURCE_CONTINUE;

        // End of the channel: the editor closed it or died. The page is closed first, so that
        // WebKit's own processes end with it rather than finding their connections cut mid-load.
        gtk_widget_destroy (view.plug);
        return G_SOURCE_REMOVE;
    }
}

void webProcessEnded (WebKitWebView* web, WebKitWebProcessTerminationReason reason, gpointer data)
{
    // A crashed page is loaded again (it keeps nothing of its own: the editor sends it everything
    // anew); one that keeps crashing ends the program, and the editor says so.
    auto& crashes = *static_cast<int*> (data);
    std::fprintf (stderr, "zevrin-page-view: the page's web process ended (%s)\n",
                  reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                  : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "over its memory limit" : "ended by WebKit");

    if (++crashes > 3)
        gtk_main_quit();
    else
        webkit_web_view_reload (web);
}

const char* argument (int argc, char** argv, const char* name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], name) == 0)
            return argv[i + 1];

    return nullptr;
}
} // namespace

int main (int argc, char** argv)
{
    const char* channelText = argument (argc, argv, "--channel");
    const char* parentText = argument (argc, argv, "--parent");
    const char* url = argument (argc, argv, "--url");

    if (channelText == nullptr || parentText == nullptr || url == nullptr)
    {
        std::fprintf (stderr, "usage: zevrin-page-view --channel FD --parent PID --url URL "
                              "[--background #rrggbb] [--size WIDTHxHEIGHT]\n");
        return 2;
    }

    // The socket is the main way the editor ends us; this is the backstop for an editor that is
    // killed. The parent check covers an editor that died before the request took effect.
    prctl (PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != (pid_t) std::atol (parentText))
        return 0;

    PageView view;
    view.channel = std::atoi (channelText);
    // WebKit's own processes must not hold the channel open after we are gone.
    fcntl (view.channel, F_SETFD, FD_CLOEXEC);

    if (const char* colour = argument (argc, argv, "--background"))
        gdk_rgba_parse (&view.background, colour);

    int width = 800, height = 400;
    if (const char* size = argument (argc, argv, "--size"))
        std::sscanf (size, "%dx%d", &width, &height);

    // WebKit cannot be embedded into an X11 window through the Wayland back end.
    gdk_set_allowed_backends ("x11");
    if (! gtk_init_check (&argc, &argv))
        return 1;

    // The plug's window takes this colour as its X background, so it is dark from the moment the
    // editor maps it, before GTK has drawn anything.
    auto* css = gtk_css_provider_new();
    gchar* colourText = gdk_rgba_to_string (&view.background);
    const std::string style = std::string ("window { background-color: ") + colourText + "; }";
    g_free (colourText);
    gtk_css_provider_load_from_data (css, style.c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen (gdk_screen_get_default(), GTK_STYLE_PROVIDER (css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    // WebKit's compositing would draw through OpenGL, which on machines without a graphics
    // driver means a software rasteriser with a thread per core in this program; the page is a
    // still picture between edits and looks the same drawn directly.
    g_setenv ("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);

    // One page served from memory by the editor: nothing is kept on disk. (The document viewer's
    // cache model was measured to leave the page's process 15 MB larger than the default.)
    auto* context = webkit_web_context_new_ephemeral();
    auto* settings = webkit_settings_new_with_settings ("enable-developer-extras", FALSE,
                                                        "enable-page-cache", FALSE,
                                                        "enable-webgl", FALSE,
                                                        "enable-smooth-scrolling", FALSE,
                                                        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
                                                        nullptr);
    view.web = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    webkit_web_view_set_background_color (view.web, &view.background);

    view.cover = gtk_drawing_area_new();
    g_signal_connect (view.cover, "draw", G_CALLBACK (drawCover), &view);

    auto* overlay = gtk_overlay_new();
    gtk_container_add (GTK_CONTAINER (overlay), GTK_WIDGET (view.web));
    gtk_overlay_add_overlay (GTK_OVERLAY (overlay), view.cover);

    view.plug = gtk_plug_new (0);
    gtk_window_set_default_size (GTK_WINDOW (view.plug), width, height);
    gtk_container_add (GTK_CONTAINER (view.plug), overlay);
    g_signal_connect (view.plug, "destroy", G_CALLBACK (gtk_main_quit), nullptr);
    int crashes = 0;
    g_signal_connect (view.web, "web-process-terminated", G_CALLBACK (webProcessEnded), &crashes);

    webkit_web_view_load_uri (view.web, url);
    gtk_widget_show_all (view.plug);

    tell (view, "plug " + std::to_string ((unsigned long) gtk_plug_get_id (GTK_PLUG (view.plug))));
    g_unix_fd_add (view.channel, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), channelReady, &view);

    gtk_main();
    return 0;
}
