#include "platform/PageServer.h"

#include "documents/Documents.h"

#include <juce_events/juce_events.h>

#include <httplib.h>
#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace zevrin
{

//==============================================================================
WebViewOptions WebViewOptions::withNativeIntegrationEnabled (bool on) const
{
    auto copy = *this;
    copy.nativeIntegrationEnabled = on;
    return copy;
}

WebViewOptions WebViewOptions::withResourceProvider (ResourceProvider provider) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    return copy;
}

WebViewOptions WebViewOptions::withEventListener (const juce::Identifier& name, EventListener listener) const
{
    auto copy = *this;
    copy.eventListeners.emplace_back (name, std::move (listener));
    return copy;
}

WebViewOptions WebViewOptions::withKeepPageLoadedWhenBrowserIsHidden() const
{
    auto copy = *this;
    copy.keepPageLoadedWhenHidden = true;
    return copy;
}

//==============================================================================
namespace
{
constexpr int secretBytes = 32;                 // 256 bits, written as 64 hex digits
constexpr size_t maximumEventBatchBytes = 1 << 20;
constexpr auto providerWait = std::chrono::milliseconds (100);
constexpr auto heartbeatInterval = std::chrono::seconds (1);

std::string randomSecret()
{
    unsigned char bytes[secretBytes];
    size_t filled = 0;

    while (filled < sizeof (bytes))
    {
        auto got = getrandom (bytes + filled, sizeof (bytes) - filled, 0);

        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            // Without the kernel's generator there is no secret worth having: serve nothing.
            return {};
        }

        filled += (size_t) got;
    }

    static const char* digits = "0123456789abcdef";
    std::string text;

    for (auto b : bytes)
    {
        text += digits[b >> 4];
        text += digits[b & 15];
    }

    return text;
}

bool sameText (const std::string& a, const std::string& b)
{
    // Compares in time independent of where the texts differ.
    if (a.size() != b.size())
        return false;

    unsigned char difference = 0;

    for (size_t i = 0; i < a.size(); ++i)
        difference |= (unsigned char) (a[i] ^ b[i]);

    return difference == 0;
}

bool startsWithCaseless (const std::string& text, size_t at, const char* word)
{
    for (size_t i = 0; word[i] != 0; ++i)
        if (at + i >= text.size() || std::tolower ((unsigned char) text[at + i]) != word[i])
            return false;

    return true;
}
} // namespace

//==============================================================================
struct PageServer::Core
{
    struct Stream
    {
        std::deque<std::string> pending;
    };

    WebViewOptions options;
    std::string secret;
    std::string prefix;      // "/<secret>/"
    std::string hostHeader;  // "127.0.0.1:<port>"
    int port = 0;

    httplib::Server server;
    std::thread thread;

    // Page events are posted to the message thread under this lock, so batches keep their order.
    std::mutex postOrder;

    mutable std::mutex streamLock;
    std::condition_variable streamWake;
    std::vector<std::shared_ptr<Stream>> streams;
    bool stopping = false;

    bool isStopping() const
    {
        std::lock_guard<std::mutex> l (streamLock);
        return stopping;
    }

    void dispatch (std::weak_ptr<Core> weak, const juce::var& batch)
    {
        std::lock_guard<std::mutex> order (postOrder);

        for (const auto& event : *batch.getArray())
        {
            const auto name = event.getProperty ("name", {});

            if (! name.isString() || name.toString().isEmpty())
                continue;

            const auto payload = event.getProperty ("payload", {});
            juce::MessageManager::callAsync ([weak, id = juce::Identifier (name.toString()), payload]
            {
                auto self = weak.lock();

                if (self == nullptr)
                    return;

                for (auto& [listenerName, listener] : self->options.eventListeners)
                    if (listenerName == id && listener != nullptr)
                        listener (payload);
            });
        }
    }

    std::optional<WebResource> provide (std::weak_ptr<Core> weak, const juce::String& path)
    {
        if (options.resourceProvider == nullptr)
            return std::nullopt;

        // The provider runs on the message thread; wait for it, but give up when the server stops
        // (its destructor runs on that thread and must not wait for us).
        auto result = std::make_shared<std::promise<std::optional<WebResource>>>();
        auto future = result->get_future();

        juce::MessageManager::callAsync ([weak, path, result]
        {
            auto self = weak.lock();
            result->set_value (self != nullptr ? self->options.resourceProvider (path) : std::nullopt);
        });

        while (future.wait_for (providerWait) != std::future_status::ready)
            if (isStopping())
                return std::nullopt;

        return future.get();
    }

    void openStream (httplib::Response& res)
    {
        auto stream = std::make_shared<Stream>();

        {
            std::lock_guard<std::mutex> l (streamLock);
            streams.push_back (stream);
        }

        res.set_header ("Cache-Control", "no-store");
        res.set_chunked_content_provider ("text/event-stream",
            [this, stream] (size_t, httplib::DataSink& sink)
            {
                std::unique_lock<std::mutex> l (streamLock);
                streamWake.wait_for (l, heartbeatInterval, [&] { return stopping || ! stream->pending.empty(); });

                if (stopping)
                    return false;

                auto batch = std::move (stream->pending);
                stream->pending.clear();
                l.unlock();

                // A comment line keeps the stream alive and finds out when the page has gone.
                if (batch.empty())
                    return sink.write (":\n\n", 3);

                for (const auto& message : batch)
                    if (! sink.write (message.data(), message.size()))
                        return false;

                return true;
            },
            [this, stream] (bool)
            {
                std::lock_guard<std::mutex> l (streamLock);
                streams.erase (std::remove (streams.begin(), streams.end(), stream), streams.end());
            });
    }
};

//==============================================================================
PageServer::PageServer (const WebViewOptions& options)
    : core (std::make_shared<Core>())
{
    auto& c = *core;
    c.options = options;
    c.secret = randomSecret();

    if (c.secret.empty())
        return;

    c.prefix = "/" + c.secret + "/";

    c.server.set_keep_alive_max_count (1);   // no idle connections to wait for when stopping
    c.server.set_read_timeout (2, 0);
    c.server.set_write_timeout (2, 0);
    c.server.set_payload_max_length (maximumEventBatchBytes);

    std::weak_ptr<Core> weak = core;
    auto* self = core.get();

    // Every request passes the address and secret checks before any handler sees it.
    c.server.set_pre_routing_handler ([self] (const httplib::Request& req, httplib::Response& res)
    {
        if (! sameText (req.get_header_value ("Host"), self->hostHeader))
        {
            res.status = 403;
            return httplib::Server::HandlerResponse::Handled;
        }

        if (req.path.size() < self->prefix.size()
            || ! sameText (req.path.substr (0, self->prefix.size()), self->prefix))
        {
            res.status = 403;
            return httplib::Server::HandlerResponse::Handled;
        }

        return httplib::Server::HandlerResponse::Unhandled;
    });

    c.server.Get (".*", [self, weak] (const httplib::Request& req, httplib::Response& res)
    {
        const auto rest = req.path.substr (self->prefix.size());

        if (self->options.nativeIntegrationEnabled && rest == eventStreamPath)
        {
            self->openStream (res);
            return;
        }

        // The path arrives %-decoded, so it can hold any bytes. Resource names are printable
        // ASCII; anything else (a NUL, an overlong or cut-short UTF-8 sequence that JUCE's string
        // constructors would misread) names nothing.
        const auto raw = "/" + rest;
        if (std::any_of (raw.begin(), raw.end(), [] (char c) { return c < 0x20 || c > 0x7e; }))
        {
            res.status = 404;
            return;
        }
        const auto path = juce::String (raw.data(), raw.size());
        auto resource = self->provide (weak, path);

        if (! resource.has_value())
        {
            res.status = 404;
            return;
        }

        std::string body (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());

        if (self->options.nativeIntegrationEnabled && path == "/"
            && resource->mimeType.startsWithIgnoreCase ("text/html"))
            body = servedDocument (body, juce::String (self->prefix));

        res.set_header ("Cache-Control", "no-store");
        res.set_content (body, resource->mimeType.toStdString().c_str());
    });

    c.server.Post (".*", [self, weak] (const httplib::Request& req, httplib::Response& res)
    {
        const auto rest = req.path.substr (self->prefix.size());

        if (! self->options.nativeIntegrationEnabled || rest != eventPostPath)
        {
            res.status = 404;
            return;
        }

        const auto batch = parseJson (juce::String::fromUTF8 (req.body.data(), (int) req.body.size()));

        if (! batch.isArray())
        {
            res.status = 400;
            return;
        }

        self->dispatch (weak, batch);
        res.status = 204;
    });

    c.port = c.server.bind_to_any_port ("127.0.0.1");

    if (c.port <= 0)
        return;

    c.hostHeader = "127.0.0.1:" + std::to_string (c.port);
    c.thread = std::thread ([self] { self->server.listen_after_bind(); });

    // stop() only takes effect once the loop runs; wait for it so the destructor can end it.
    for (int i = 0; i < 5000 && ! c.server.is_running(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

PageServer::~PageServer()
{
    {
        std::lock_guard<std::mutex> l (core->streamLock);
        core->stopping = true;
    }

    core->streamWake.notify_all();
    core->server.stop();

    if (core->thread.joinable())
        core->thread.join();
}

bool PageServer::isRunning() const noexcept
{
    return core->thread.joinable();
}

int PageServer::getPort() const noexcept
{
    return core->port;
}

juce::String PageServer::getOrigin() const
{
    return "http://" + juce::String (core->hostHeader);
}

juce::String PageServer::getResourceProviderRoot() const
{
    return isRunning() ? getOrigin() + juce::String (core->prefix) : juce::String ("about:blank");
}

void PageServer::emitEvent (const juce::Identifier& name, const juce::var& payload)
{
    auto* message = new juce::DynamicObject();
    message->setProperty ("name", name.toString());
    message->setProperty ("payload", payload);

    // One line per event: the writer escapes line breaks inside texts.
    const auto text = "data: " + toJson (juce::var (message), true, 17).toStdString() + "\n\n";

    {
        std::lock_guard<std::mutex> l (core->streamLock);

        for (auto& stream : core->streams)
            stream->pending.push_back (text);
    }

    core->streamWake.notify_all();
}

int PageServer::connectedPages() const
{
    std::lock_guard<std::mutex> l (core->streamLock);
    return (int) core->streams.size();
}

//==============================================================================
juce::String PageServer::bridgeScript (const juce::String& root)
{
    // Page -> native: events queue up and go out as one ordered POST at a time, only once the
    // event stream is open, so that anything the native side answers with reaches the page.
    // Native -> page: one Server-Sent Events stream.
    return juce::String (R"(<script>
(function () {
  "use strict";
  if (window.__JUCE__ && window.__JUCE__.backend) return;
  var root = ")") + root + R"(";
  var listeners = new Map();
  var nextId = 1;
  var queue = [];
  var sending = false;
  var open = false;

  function send() {
    if (sending || !open || queue.length === 0) return;
    sending = true;
    var batch = queue;
    queue = [];
    fetch(root + ")" + eventPostPath + R"(", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(batch)
    }).catch(function () {}).then(function () { sending = false; send(); });
  }

  var stream = new EventSource(root + ")" + eventStreamPath + R"(");
  stream.onopen = function () { open = true; send(); };
  stream.onerror = function () { open = stream.readyState === EventSource.OPEN; };
  stream.onmessage = function (message) {
    var event;
    try { event = JSON.parse(message.data); } catch (e) { return; }
    var handlers = listeners.get(event.name);
    if (!handlers) return;
    Array.from(handlers.values()).forEach(function (handler) {
      try { handler(event.payload); } catch (e) { console.error(e); }
    });
  };

  window.__JUCE__ = {
    initialisationData: {},
    backend: {
      addEventListener: function (name, handler) {
        if (!listeners.has(name)) listeners.set(name, new Map());
        var id = nextId++;
        listeners.get(name).set(id, handler);
        return [name, id];
      },
      removeEventListener: function (token) {
        var handlers = listeners.get(token[0]);
        if (handlers) handlers.delete(token[1]);
      },
      emitEvent: function (name, object) {
        queue.push({ name: String(name), payload: object === undefined ? {} : object });
        send();
      }
    }
  };
})();
</script>
)";
}

std::string PageServer::servedDocument (const std::string& document, const juce::String& root)
{
    const auto rootText = root.toStdString();
    std::string out;
    out.reserve (document.size() + 4096);

    size_t start = 0;

    if (startsWithCaseless (document, 0, "<!doctype"))
    {
        auto end = document.find ('>');
        start = end == std::string::npos ? document.size() : end + 1;
    }

    out.append (document, 0, start);
    out += (start > 0 ? "\n" : "");
    out += bridgeScript (root).toStdString();

    // Absolute-path references ("/x", not "//host/x") in attributes and url() forms.
    static const char* openers[] = { "url(\"/", "url('/", "url(/", "src=\"/", "src='/", "href=\"/", "href='/" };

    for (size_t i = start; i < document.size();)
    {
        bool moved = false;

        for (auto* opener : openers)
        {
            const auto length = std::strlen (opener);

            if (document.compare (i, length, opener) == 0
                && (i + length >= document.size() || document[i + length] != '/'))
            {
                out.append (opener, length - 1);
                out += rootText;
                i += length;
                moved = true;
                break;
            }
        }

        if (! moved)
            out += document[i++];
    }

    return out;
}

} // namespace zevrin
