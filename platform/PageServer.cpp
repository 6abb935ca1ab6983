#include "platform/PageServer.h"

#include "documents/Documents.h"

#include <juce_events/juce_events.h>

#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <system_error>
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

// Any local program can connect, so a connection has to earn its thread. Until its request head
// has arrived and shown the secret it is "waiting": it gets a whole-head deadline and a byte cap,
// and the oldest waiting connection makes room when too many wait. A browser sends its head in
// one go, so only idle or trickling connections ever meet these limits. Connections that showed
// the secret (the page's stream, its events and resources) never count against the waiting ones.
constexpr auto headTimeout = std::chrono::seconds (5);
constexpr auto bodyTimeout = std::chrono::seconds (5);
constexpr auto writeTimeout = std::chrono::seconds (2);
constexpr size_t maximumHeadBytes = 64 * 1024;
constexpr size_t maximumWaitingConnections = 32;
constexpr int maximumAdmittedConnections = 16;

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

//==============================================================================
using Clock = std::chrono::steady_clock;

/** One accepted connection. Only its own thread reads or changes the deadline and counters. */
struct Connection
{
    explicit Connection (int s) : socket (s) {}

    const int socket;
    Clock::time_point deadline = Clock::now() + headTimeout;
    size_t headBytes = 0;
    bool admitted = false;
};

/** Every open connection of one server: the waiting ones in arrival order, and a count of those
    that showed the secret. */
class Connections
{
public:
    /** Registers a new connection, closing the oldest waiting one when too many wait. Null when
        the server is stopping. */
    std::shared_ptr<Connection> open (int socket)
    {
        std::lock_guard<std::mutex> l (lock);

        if (closing)
            return {};

        if (waiting.size() >= maximumWaitingConnections)
        {
            // Its thread sees the end of the stream at once and closes the descriptor itself.
            ::shutdown (waiting.front()->socket, SHUT_RDWR);
            waiting.pop_front();
        }

        auto connection = std::make_shared<Connection> (socket);
        waiting.push_back (connection);
        all.push_back (connection);
        return connection;
    }

    /** Moves a connection that showed the secret out of the waiting ones. False when the admitted
        ones are already at their bound. */
    bool admit (const std::shared_ptr<Connection>& connection)
    {
        std::lock_guard<std::mutex> l (lock);
        waiting.remove (connection);

        if (admitted >= maximumAdmittedConnections)
            return false;

        ++admitted;
        connection->admitted = true;
        return true;
    }

    /** Called by the connection's thread before it closes the descriptor. */
    void close (const std::shared_ptr<Connection>& connection)
    {
        std::lock_guard<std::mutex> l (lock);
        waiting.remove (connection);
        all.remove (connection);

        if (connection->admitted)
            --admitted;
    }

    /** Ends every open connection and refuses new ones, so that stopping waits for nobody. */
    void closeAll()
    {
        std::lock_guard<std::mutex> l (lock);
        closing = true;

        for (auto& connection : all)
            ::shutdown (connection->socket, SHUT_RDWR);
    }

private:
    std::mutex lock;
    std::list<std::shared_ptr<Connection>> waiting, all;
    int admitted = 0;
    bool closing = false;
};

/** The connection whose request the current thread is handling (one thread per connection). */
thread_local std::shared_ptr<Connection> currentConnection;

int millisecondsUntil (Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
    return (int) std::clamp<long long> (left + 1, 0, 60000);
}

bool waitFor (int socket, short events, int milliseconds)
{
    pollfd p { socket, events, 0 };

    for (;;)
    {
        const auto ready = ::poll (&p, 1, milliseconds);

        if (ready >= 0 || errno != EINTR)
            return ready > 0;
    }
}

/** The socket as the HTTP library reads and writes it, with the connection's deadline and head
    cap on every read instead of a time-out per read. */
class ConnectionStream final : public httplib::Stream
{
public:
    explicit ConnectionStream (Connection& c) : connection (c) {}

    bool is_readable() const override
    {
        return used < filled || waitFor (connection.socket, POLLIN, millisecondsUntil (connection.deadline));
    }

    bool is_writable() const override
    {
        return waitFor (connection.socket, POLLOUT, (int) std::chrono::milliseconds (writeTimeout).count());
    }

    ssize_t read (char* ptr, size_t size) override
    {
        if (used == filled)
        {
            if (! connection.admitted && connection.headBytes >= maximumHeadBytes)
                return -1;

            const auto wait = millisecondsUntil (connection.deadline);

            if (wait <= 0 || ! waitFor (connection.socket, POLLIN, wait))
                return -1;

            const auto got = ::recv (connection.socket, buffer, sizeof (buffer), 0);

            if (got <= 0)
                return got;

            used = 0;
            filled = (size_t) got;

            if (! connection.admitted)
                connection.headBytes += (size_t) got;
        }

        const auto n = std::min (size, filled - used);
        std::memcpy (ptr, buffer + used, n);
        used += n;
        return (ssize_t) n;
    }

    ssize_t write (const char* ptr, size_t size) override
    {
        if (! is_writable())
            return -1;

        return ::send (connection.socket, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port (std::string& ip, int& port) const override
    {
        address (::getpeername, ip, port);
    }

    void get_local_ip_and_port (std::string& ip, int& port) const override
    {
        address (::getsockname, ip, port);
    }

    socket_t socket() const override { return connection.socket; }

private:
    template <typename Query>
    void address (Query query, std::string& ip, int& port) const
    {
        sockaddr_in a {};
        socklen_t length = sizeof (a);
        char text[INET_ADDRSTRLEN] = {};

        if (query (connection.socket, reinterpret_cast<sockaddr*> (&a), &length) == 0 && a.sin_family == AF_INET
            && ::inet_ntop (AF_INET, &a.sin_addr, text, sizeof (text)) != nullptr)
        {
            ip = text;
            port = ntohs (a.sin_port);
        }
    }

    Connection& connection;
    char buffer[4096];
    size_t used = 0, filled = 0;
};

/** One thread per connection, so that no connection waits for another's thread; the waiting
    bound in Connections keeps their number small. Threads are joined, never detached, so none
    outlives the server. */
class ThreadPerConnection final : public httplib::TaskQueue
{
public:
    void enqueue (std::function<void()> fn) override
    {
        auto task = std::make_shared<std::function<void()>> (std::move (fn));

        {
            std::lock_guard<std::mutex> l (lock);

            for (auto w = workers.begin(); w != workers.end();)
            {
                if (w->finished.load())
                {
                    w->thread.join();
                    w = workers.erase (w);
                }
                else
                {
                    ++w;
                }
            }

            auto& worker = workers.emplace_back();

            try
            {
                worker.thread = std::thread ([&worker, task]
                {
                    (*task)();
                    worker.finished = true;
                });
                return;
            }
            catch (const std::system_error&)
            {
                workers.pop_back();
            }
        }

        // No thread to be had: serve the connection here, which its deadline keeps short.
        (*task)();
    }

    void shutdown() override
    {
        std::lock_guard<std::mutex> l (lock);

        for (auto& worker : workers)
            worker.thread.join();

        workers.clear();
    }

private:
    struct Worker
    {
        std::thread thread;
        std::atomic<bool> finished { false };
    };

    std::mutex lock;
    std::list<Worker> workers;
};

/** The HTTP library's server with our own connection handling: one request per connection,
    read through ConnectionStream. */
class BoundedServer final : public httplib::Server
{
public:
    BoundedServer()
    {
        new_task_queue = [] { return new ThreadPerConnection(); };
    }

    Connections connections;

    /** The library listens with a queue of five: a burst of local connections would fill it and
        make the page's next connection wait a second for the kernel to retry. Listening again
        on the bound socket only lengthens the queue. */
    void lengthenAcceptQueue()
    {
        ::listen (svr_sock_, SOMAXCONN);
    }

private:
    bool process_and_close_socket (socket_t socket) override
    {
        if (auto connection = connections.open (socket))
        {
            currentConnection = connection;
            ConnectionStream stream (*connection);
            bool closed = false;
            process_request (stream, true, closed, nullptr);
            currentConnection.reset();
            connections.close (connection);
        }

        ::shutdown (socket, SHUT_RDWR);
        ::close (socket);
        return true;
    }
};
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

    BoundedServer server;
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

        // From here on the request is the page's own: it leaves the waiting connections, and its
        // body gets a deadline of its own.
        if (auto& connection = currentConnection)
        {
            if (! self->server.connections.admit (connection))
            {
                res.status = 503;
                return httplib::Server::HandlerResponse::Handled;
            }

            connection->deadline = Clock::now() + bodyTimeout;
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

    c.server.lengthenAcceptQueue();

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
    core->server.connections.closeAll();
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
