#include "platform/PageServer.h"

#include "documents/Documents.h"

#include <juce_events/juce_events.h>

#include <http_parser.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <set>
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

// Any local program can connect, so a connection has to earn a thread. Until its request head has
// arrived and shown the secret it is "waiting": one thread reads the heads of all waiting
// connections, with a whole-head deadline and a byte cap each, and the oldest waiting connection
// makes room when too many wait. A browser sends its head in one go, so only idle or trickling
// connections ever meet these limits. A connection that showed the secret (the page's stream, its
// events and resources) is "admitted": its body gets a deadline of its own, and once its request is
// whole a worker thread answers it. Admitted connections are bounded, and so are worker threads.
constexpr auto headTimeout = std::chrono::seconds (5);
constexpr auto bodyTimeout = std::chrono::seconds (5);
constexpr auto writeTimeout = std::chrono::seconds (2);
constexpr size_t maximumHeadBytes = 64 * 1024;
constexpr size_t maximumWaitingConnections = 32;
constexpr int maximumAdmittedConnections = 16;
// Every admitted request can hold a worker (an event stream holds one for as long as its page
// lives), so there are as many workers as admitted connections and none ever waits for one.
constexpr size_t maximumWorkers = maximumAdmittedConnections;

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

/** The request target's path: the part before any query, with %XX sequences decoded. */
std::string decodedPath (const std::string& target)
{
    const auto path = target.substr (0, target.find ('?'));
    std::string out;
    out.reserve (path.size());

    const auto hex = [] (char c) -> int
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };

    for (size_t i = 0; i < path.size(); ++i)
    {
        if (path[i] == '%' && i + 2 < path.size() && hex (path[i + 1]) >= 0 && hex (path[i + 2]) >= 0)
        {
            out += (char) (hex (path[i + 1]) * 16 + hex (path[i + 2]));
            i += 2;
        }
        else
        {
            out += path[i];
        }
    }

    return out;
}

//==============================================================================
using Clock = std::chrono::steady_clock;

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

/** Sends every byte, waiting at most the write time-out for the socket to take each part. */
bool sendAll (int socket, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto sent = ::send (socket, data, size, MSG_NOSIGNAL);

        if (sent > 0)
        {
            data += sent;
            size -= (size_t) sent;
        }
        else if (sent < 0 && errno == EINTR)
        {
            continue;
        }
        else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (! waitFor (socket, POLLOUT, (int) std::chrono::milliseconds (writeTimeout).count()))
                return false;
        }
        else
        {
            return false;
        }
    }

    return true;
}

const char* reasonPhrase (int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 413: return "Payload Too Large";
        case 503: return "Service Unavailable";
        default:  return "Error";
    }
}

/** A whole reply: status line, headers, and the body with its length. Every connection carries one
    request, so every reply closes it. */
std::string reply (int status, const std::string& body = {}, const std::string& contentType = {}, bool noStore = false)
{
    std::string text = "HTTP/1.1 " + std::to_string (status) + " " + reasonPhrase (status) + "\r\n";

    if (noStore)
        text += "Cache-Control: no-store\r\n";
    if (! contentType.empty())
        text += "Content-Type: " + contentType + "\r\n";
    if (status != 204)
        text += "Content-Length: " + std::to_string (body.size()) + "\r\n";

    text += "Connection: close\r\n\r\n";
    return text + body;
}

void closeSocket (int socket)
{
    ::shutdown (socket, SHUT_RDWR);
    ::close (socket);
}

//==============================================================================
/** One connection's request, as the reading thread collects it: head and body are parsed as they
    arrive, a piece at a time. */
struct Exchange
{
    explicit Exchange (int s) : socket (s)
    {
        http_parser_init (&parser, HTTP_REQUEST);
        parser.data = this;
    }

    int socket;
    Clock::time_point deadline = Clock::now() + headTimeout;
    size_t headBytes = 0;
    bool admitted = false;

    http_parser parser;
    std::string method, target, host, body;
    std::string field, value;
    bool inValue = false, hostSeen = false, headComplete = false, complete = false, bodyTooLarge = false;

    void endHeaderLine()
    {
        // The first Host line counts; a second one cannot change what was checked.
        if (! hostSeen && field.size() == 4 && startsWithCaseless (field, 0, "host"))
        {
            host = value;
            hostSeen = true;
        }

        field.clear();
        value.clear();
        inValue = false;
    }

    static Exchange& of (http_parser* p) { return *static_cast<Exchange*> (p->data); }

    static const http_parser_settings& settings()
    {
        static const http_parser_settings s = []
        {
            http_parser_settings callbacks {};
            callbacks.on_url = [] (http_parser* p, const char* at, size_t length)
            {
                of (p).target.append (at, length);
                return 0;
            };
            callbacks.on_header_field = [] (http_parser* p, const char* at, size_t length)
            {
                auto& e = of (p);
                if (e.inValue)
                    e.endHeaderLine();
                e.field.append (at, length);
                return 0;
            };
            callbacks.on_header_value = [] (http_parser* p, const char* at, size_t length)
            {
                auto& e = of (p);
                e.inValue = true;
                e.value.append (at, length);
                return 0;
            };
            callbacks.on_headers_complete = [] (http_parser* p)
            {
                auto& e = of (p);
                if (e.inValue || ! e.field.empty())
                    e.endHeaderLine();
                e.method = http_method_str ((http_method) p->method);
                e.headComplete = true;
                return 0;
            };
            callbacks.on_body = [] (http_parser* p, const char* at, size_t length)
            {
                auto& e = of (p);
                if (e.body.size() + length > maximumEventBatchBytes)
                {
                    e.bodyTooLarge = true;
                    return 1;
                }
                e.body.append (at, length);
                return 0;
            };
            callbacks.on_message_complete = [] (http_parser* p)
            {
                of (p).complete = true;
                // One request per connection: anything sent after it is never read.
                http_parser_pause (p, 1);
                return 0;
            };
            return callbacks;
        }();
        return s;
    }

    /** Feeds bytes that arrived; false when they are no HTTP request. */
    bool feed (const char* data, size_t size)
    {
        http_parser_execute (&parser, &settings(), data, size);
        const auto error = HTTP_PARSER_ERRNO (&parser);
        return error == HPE_OK || (error == HPE_PAUSED && complete);
    }
};

/** A fixed number of threads, started as requests need them and kept until the server stops. */
class Workers
{
public:
    void run (std::function<void()> task)
    {
        std::function<void()> here;

        {
            std::lock_guard<std::mutex> l (lock);
            tasks.push_back (std::move (task));

            if (idle == 0 && threads.size() < maximumWorkers)
            {
                try
                {
                    threads.emplace_back ([this] { work(); });
                    return;
                }
                catch (const std::system_error&)
                {
                    if (threads.empty())
                    {
                        // No thread to be had at all: answer here, which the write time-out keeps short.
                        here = std::move (tasks.back());
                        tasks.pop_back();
                    }
                }
            }
        }

        if (here != nullptr)
            here();
        else
            wake.notify_one();
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> l (lock);
            stopping = true;
        }

        wake.notify_all();

        for (auto& t : threads)
            t.join();

        threads.clear();
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> l (lock);

        for (;;)
        {
            ++idle;
            wake.wait (l, [this] { return stopping || ! tasks.empty(); });
            --idle;

            if (tasks.empty())
                return;

            auto task = std::move (tasks.front());
            tasks.pop_front();
            l.unlock();
            task();
            l.lock();
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::vector<std::thread> threads;
    size_t idle = 0;
    bool stopping = false;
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

    int listener = -1;
    int wakeUp = -1;         // an eventfd that ends the reading thread's wait
    std::thread reader;
    Workers workers;

    // Sockets that workers are answering on: stopping shuts them, so that no worker waits on.
    std::mutex answeringLock;
    std::set<int> answering;
    int admitted = 0;        // admitted connections not yet closed; under answeringLock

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

    //==========================================================================
    // The reading thread: accepts connections and reads every request until it is whole.
    void readRequests (std::weak_ptr<Core> weak)
    {
        using Open = std::list<std::unique_ptr<Exchange>>;
        Open open; // in arrival order
        size_t waiting = 0;
        auto acceptPausedUntil = Clock::time_point();

        const auto close = [&] (Open::iterator e)
        {
            if ((*e)->admitted)
                release();
            else
                --waiting;
            closeSocket ((*e)->socket);
            return open.erase (e);
        };

        const auto answerAndClose = [&] (Open::iterator e, int status)
        {
            const auto text = reply (status);
            // Best effort: a short reply fits the socket's buffer, and nobody waits for a slow reader here.
            [[maybe_unused]] auto sent = ::send ((*e)->socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            return close (e);
        };

        // Reads everything that has arrived on a connection and acts on it: the connection is then
        // still reading (stillOpen), or it was answered, closed or handed to a worker. Returns the
        // connection after it. Bounded by the head and body caps.
        const auto readArrived = [&] (Open::iterator e, bool* stillOpen = nullptr)
        {
            auto& exchange = **e;
            if (stillOpen != nullptr)
                *stillOpen = false;

            for (;;)
            {
                char buffer[4096];
                const auto got = ::recv (exchange.socket, buffer, sizeof (buffer), 0);

                if (got < 0 && errno == EINTR)
                    continue;

                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                {
                    if (stillOpen != nullptr)
                        *stillOpen = true;
                    return std::next (e);
                }

                if (got <= 0)
                    return close (e);

                if (! exchange.admitted)
                    exchange.headBytes += (size_t) got;

                const bool wellFormed = exchange.feed (buffer, (size_t) got);

                if (exchange.bodyTooLarge)
                    return answerAndClose (e, 413);

                if (! wellFormed)
                    return answerAndClose (e, 400);

                if (exchange.headComplete && ! exchange.admitted)
                {
                    // Every request passes the address and secret checks before anything else.
                    const auto path = decodedPath (exchange.target);

                    if (! sameText (exchange.host, hostHeader) || path.size() < prefix.size()
                        || ! sameText (path.substr (0, prefix.size()), prefix))
                        return answerAndClose (e, 403);

                    if (! admit())
                        return answerAndClose (e, 503);

                    --waiting;
                    exchange.admitted = true;
                    exchange.deadline = Clock::now() + bodyTimeout;
                }

                if (! exchange.admitted && exchange.headBytes >= maximumHeadBytes)
                    return close (e);

                if (exchange.complete)
                {
                    std::shared_ptr<Exchange> request (std::move (*e));
                    const auto next = open.erase (e);
                    startAnswer (weak, std::move (request));
                    return next;
                }
            }
        };

        // Closes the oldest waiting connection, unless what it has sent by now settles it.
        const auto makeRoom = [&]
        {
            const auto oldest = std::find_if (open.begin(), open.end(), [] (auto& e) { return ! e->admitted; });
            if (oldest == open.end())
                return;

            bool stillOpen = false;
            readArrived (oldest, &stillOpen);

            if (stillOpen && ! (*oldest)->admitted)
                close (oldest);
        };

        std::vector<pollfd> polled;

        while (! isStopping())
        {
            const auto now = Clock::now();
            auto nextDeadline = now + std::chrono::seconds (1);
            polled.clear();
            polled.push_back ({ wakeUp, POLLIN, 0 });
            const bool accepting = now >= acceptPausedUntil;
            polled.push_back ({ accepting ? listener : -1, POLLIN, 0 });
            if (! accepting)
                nextDeadline = std::min (nextDeadline, acceptPausedUntil);

            for (auto& e : open)
            {
                polled.push_back ({ e->socket, POLLIN, 0 });
                nextDeadline = std::min (nextDeadline, e->deadline);
            }

            if (::poll (polled.data(), polled.size(), millisecondsUntil (nextDeadline)) < 0 && errno != EINTR)
                break;

            if (polled[0].revents != 0)
            {
                eventfd_t ignored;
                eventfd_read (wakeUp, &ignored);
                continue;
            }

            // What arrived, in arrival order; then the new connections.
            size_t at = 2;
            for (auto e = open.begin(); e != open.end(); ++at)
            {
                // A deadline is for the whole head (or body), however its bytes trickle in.
                if (Clock::now() >= (*e)->deadline)
                    e = close (e);
                else if (polled[at].revents != 0)
                    e = readArrived (e);
                else
                    ++e;
            }

            if (polled[1].revents == 0)
                continue;

            for (;;)
            {
                const int socket = ::accept4 (listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);

                if (socket < 0)
                {
                    if (errno == EINTR || errno == ECONNABORTED)
                        continue;

                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    {
                        // Out of descriptors: a waiting connection makes room, or the queue waits a moment.
                        if (waiting > 0)
                        {
                            makeRoom();
                            continue;
                        }
                        acceptPausedUntil = Clock::now() + std::chrono::milliseconds (10);
                    }

                    break;
                }

                // A browser's head is usually there by now, and then it never counts as waiting.
                open.push_back (std::make_unique<Exchange> (socket));
                ++waiting;
                readArrived (std::prev (open.end()));

                if (waiting > maximumWaitingConnections)
                    makeRoom();
            }
        }

        for (auto e = open.begin(); e != open.end();)
            e = close (e);
    }

    bool admit()
    {
        std::lock_guard<std::mutex> l (answeringLock);

        if (admitted >= maximumAdmittedConnections)
            return false;

        ++admitted;
        return true;
    }

    void release()
    {
        std::lock_guard<std::mutex> l (answeringLock);
        --admitted;
    }

    void startAnswer (std::weak_ptr<Core> weak, std::shared_ptr<Exchange> request)
    {
        {
            std::lock_guard<std::mutex> l (answeringLock);
            answering.insert (request->socket);
        }

        workers.run ([this, weak, request]
        {
            answer (weak, *request);

            std::lock_guard<std::mutex> l (answeringLock);
            answering.erase (request->socket);
            --admitted;
            closeSocket (request->socket);
        });
    }

    //==========================================================================
    // A worker thread: answers one whole, admitted request.
    void answer (std::weak_ptr<Core> weak, const Exchange& request)
    {
        const auto path = decodedPath (request.target);
        const auto rest = path.substr (prefix.size());
        const int socket = request.socket;

        if (request.method == "GET")
        {
            if (options.nativeIntegrationEnabled && rest == PageServer::eventStreamPath)
            {
                stream (socket);
                return;
            }

            const auto text = resourceReply (weak, "/" + rest);
            sendAll (socket, text.data(), text.size());
            return;
        }

        if (request.method != "POST" || ! options.nativeIntegrationEnabled || rest != PageServer::eventPostPath)
        {
            const auto text = reply (404);
            sendAll (socket, text.data(), text.size());
            return;
        }

        const auto batch = parseJson (juce::String::fromUTF8 (request.body.data(), (int) request.body.size()));

        if (! batch.isArray())
        {
            const auto text = reply (400);
            sendAll (socket, text.data(), text.size());
            return;
        }

        // Handed to the message thread before the page hears back, so its next batch comes after.
        dispatch (weak, batch);
        const auto text = reply (204);
        sendAll (socket, text.data(), text.size());
    }

    std::string resourceReply (std::weak_ptr<Core> weak, const std::string& raw)
    {
        // The path arrives %-decoded, so it can hold any bytes. Resource names are printable
        // ASCII; anything else (a NUL, an overlong or cut-short UTF-8 sequence that JUCE's string
        // constructors would misread) names nothing.
        if (std::any_of (raw.begin(), raw.end(), [] (char c) { return c < 0x20 || c > 0x7e; }))
            return reply (404);

        const auto path = juce::String (raw.data(), raw.size());
        auto resource = provide (weak, path);

        if (! resource.has_value())
            return reply (404);

        std::string body (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());

        if (options.nativeIntegrationEnabled && path == "/" && resource->mimeType.startsWithIgnoreCase ("text/html"))
            body = servedDocument (body, juce::String (prefix));

        return reply (200, body, resource->mimeType.toStdString(), true);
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

    /** The page's event stream: Server-Sent Events in chunks, until the page goes or the server stops. */
    void stream (int socket)
    {
        const std::string head = "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Type: text/event-stream\r\n"
                                 "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";

        if (! sendAll (socket, head.data(), head.size()))
            return;

        auto stream = std::make_shared<Stream>();

        {
            std::lock_guard<std::mutex> l (streamLock);
            streams.push_back (stream);
        }

        const auto sendChunk = [socket] (const std::string& data)
        {
            char size[24];
            std::snprintf (size, sizeof (size), "%zx\r\n", data.size());
            const auto chunk = size + data + "\r\n";
            return sendAll (socket, chunk.data(), chunk.size());
        };

        for (;;)
        {
            std::unique_lock<std::mutex> l (streamLock);
            streamWake.wait_for (l, heartbeatInterval, [&] { return stopping || ! stream->pending.empty(); });

            if (stopping)
                break;

            auto batch = std::move (stream->pending);
            stream->pending.clear();
            l.unlock();

            // A comment line keeps the stream alive and finds out when the page has gone.
            if (batch.empty())
                batch.push_back (":\n\n");

            bool sent = true;
            for (const auto& message : batch)
                sent = sent && sendChunk (message);

            if (! sent)
                break;
        }

        std::lock_guard<std::mutex> l (streamLock);
        streams.erase (std::remove (streams.begin(), streams.end(), stream), streams.end());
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

    c.listener = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    c.wakeUp = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);

    if (c.listener < 0 || c.wakeUp < 0)
        return;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);

    // A long accept queue: a burst of local connections must not make the page's next connection
    // wait for the kernel to retry.
    if (::bind (c.listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (c.listener, SOMAXCONN) != 0
        || ::getsockname (c.listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        return;

    c.port = ntohs (address.sin_port);
    c.hostHeader = "127.0.0.1:" + std::to_string (c.port);

    std::weak_ptr<Core> weak = core;

    try
    {
        c.reader = std::thread ([self = core.get(), weak] { self->readRequests (weak); });
    }
    catch (const std::system_error&)
    {
        c.port = 0;
    }
}

PageServer::~PageServer()
{
    {
        std::lock_guard<std::mutex> l (core->streamLock);
        core->stopping = true;
    }

    core->streamWake.notify_all();

    if (core->wakeUp >= 0)
        eventfd_write (core->wakeUp, 1);

    if (core->reader.joinable())
        core->reader.join();

    // Requests being answered end at once: their writes fail and their streams see the stop.
    {
        std::lock_guard<std::mutex> l (core->answeringLock);
        for (auto socket : core->answering)
            ::shutdown (socket, SHUT_RDWR);
    }

    core->workers.stop();

    for (auto fd : { core->listener, core->wakeUp })
        if (fd >= 0)
            ::close (fd);
}

bool PageServer::isRunning() const noexcept
{
    return core->reader.joinable();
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
    // event stream is open, so that anything the native side answers with reaches the page. A
    // POST that gets no reply at all (its connection closed unread, as when a flood of other local
    // connections pushes it out) goes again, ahead of anything queued since.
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
    }).then(function () { sending = false; send(); },
            function () { queue = batch.concat(queue); sending = false; setTimeout(send, 50); });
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
