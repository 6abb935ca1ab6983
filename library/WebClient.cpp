// The web service client half of LibraryWorker: one blocking request with the fixed transport rules,
// on one libcurl handle per worker so that the requests of a pass share one kept-alive connection.

#include "library/LibraryFolder.h"
#include "library/LibraryWorker.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
// The shipped service origin (scheme and host, no trailing slash).
constexpr const char* shippedOrigin = "https://zevrin.example.com";

constexpr long connectionTimeoutMs = 12000;

// A request whose transfer runs below 2,000 bytes a second (16 kbit/s, slower than any working
// link) for the twelve seconds of the connection time-out is given up: a silent service ends it
// after twelve seconds, and one that trickles just fast enough holds it for at most the reply cap
// at that rate, about seven minutes (at 100 bytes a second it was 2.4 hours).
constexpr long lowSpeedBytesPerSecond = 2000;
constexpr long lowSpeedSeconds = 12;

/** Only paths under the desktop prefix may be requested. Dot segments are refused too: the
    transport would resolve them and reach another path of the service with the token. */
bool allowedPath (const juce::String& path)
{
    if (! path.startsWith (zevrin::desktopApiPrefix) || ! zevrin::printableAscii (path) || path.containsChar ('\\'))
        return false;
    const auto pathOnly = path.upToFirstOccurrenceOf ("?", false, false);
    for (const auto& segment : juce::StringArray::fromTokens (pathOnly, "/", {}))
        if (segment == "." || segment == ".." || segment.equalsIgnoreCase ("%2e")
            || segment.equalsIgnoreCase ("%2e%2e") || segment.equalsIgnoreCase (".%2e")
            || segment.equalsIgnoreCase ("%2e."))
            return false;
    return true;
}

/** What the transfer callbacks see of one request. */
struct Transfer
{
    juce::Thread& thread;
    const std::string& upload; // the POST body
    size_t uploaded = 0;
    std::string body;
    bool overCap = false;
};

// The POST body as curl asks for it.
size_t upload (char* buffer, size_t size, size_t count, void* context)
{
    auto& transfer = *static_cast<Transfer*> (context);
    const auto bytes = std::min (size * count, transfer.upload.size() - transfer.uploaded);
    std::memcpy (buffer, transfer.upload.data() + transfer.uploaded, bytes);
    transfer.uploaded += bytes;
    return bytes;
}

// Curl sends a request again on a new connection when a kept-alive one died under it. A GET may
// go twice; a POST whose body already left may have reached the service, so it is never sent
// again: refusing to rewind makes that request fail instead (no reply, as for any broken transfer).
int rewindUpload (void* context, curl_off_t offset, int)
{
    const auto& transfer = *static_cast<Transfer*> (context);
    return offset == 0 && transfer.uploaded == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
}

// Body bytes as they arrive. Returning less than was given ends the transfer: the worker was asked
// to stop (an incomplete body is no usable reply), or the body grew beyond the cap.
size_t receive (char* data, size_t size, size_t count, void* context)
{
    auto& transfer = *static_cast<Transfer*> (context);
    const auto bytes = size * count;
    if (transfer.thread.threadShouldExit())
        return 0;
    if (transfer.body.size() + bytes > static_cast<size_t> (zevrin::maxCreationFileBytes))
    {
        transfer.overCap = true;
        return 0;
    }
    transfer.body.append (data, bytes);
    return bytes;
}

// Called about once a second while connecting or waiting, and between reads: the stop request
// ends a hanging request too, well inside the worker's shutdown wait.
int progress (void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*> (context)->thread.threadShouldExit() ? 1 : 0;
}

/** Our own request headers, in order. Curl adds Host and the User-Agent before them, and adds
    nothing of its own that is not given here (its Accept and Expect lines are replaced or removed). */
struct HeaderList
{
    HeaderList() = default;
    HeaderList (const HeaderList&) = delete;
    HeaderList& operator= (const HeaderList&) = delete;

    curl_slist* list = nullptr;
    bool failed = false;

    void add (const juce::String& line)
    {
        if (auto* appended = curl_slist_append (list, line.toRawUTF8()))
            list = appended;
        else
            failed = true;
    }

    ~HeaderList() { curl_slist_free_all (list); }
};

/** Curl's process-wide set-up, once, before the first handle. */
bool curlReady()
{
    static const bool ready = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}
} // namespace

struct LibraryWorker::Transport
{
    CURL* handle = nullptr;
    // The same product token the framework's requests send.
    std::string userAgent = std::string ("curl/") + curl_version_info (CURLVERSION_NOW)->version;
};

void LibraryWorker::TransportDeleter::operator() (Transport* transport) const noexcept
{
    if (transport != nullptr && transport->handle != nullptr)
        curl_easy_cleanup (transport->handle);
    delete transport;
}

LibraryWorker::LibraryWorker() : LibraryWorker (juce::String (shippedOrigin)) {}

LibraryWorker::LibraryWorker (const juce::String& serviceOrigin)
    : juce::Thread ("Zevrin library delivery"), origin (serviceOrigin)
{
}

zevrin::HttpReply LibraryWorker::http (const juce::String& method, const juce::String& path,
                                       const juce::String& token, const juce::String& body)
{
    if (threadShouldExit())
        return {};
    if (! allowedPath (path))
        return {};
    // A token is a single header value: line breaks or other controls in it would add headers.
    if (token.isNotEmpty() && ! zevrin::sendableToken (token))
        return {};
    if (method != "GET" && method != "POST")
        return {};

    if (transport == nullptr)
    {
        if (! curlReady())
            return {};
        transport.reset (new Transport());
        transport->handle = curl_easy_init();
    }
    auto* const curl = transport->handle;
    if (curl == nullptr)
        return {};
    // Every option back to its default; the open connection, DNS and TLS session caches stay.
    curl_easy_reset (curl);

    const bool post = method == "POST";
    const std::string postBody = post ? std::string (body.toRawUTF8(), body.getNumBytesAsUTF8()) : std::string();

    HeaderList headers;
    headers.add ("Accept: application/json");
    headers.add (juce::String ("X-Zevrin-Desktop-Version: ") + zevrin::desktopClientVersion);
    if (token.isNotEmpty())
        headers.add ("Authorization: Bearer " + token);
    if (post)
    {
        headers.add ("Content-Type: application/json");
        headers.add ("Content-length: " + juce::String (static_cast<juce::int64> (postBody.size())));
    }
    headers.add ("Expect:"); // no 100-continue round trip before a body
    if (headers.failed)
        return {};

    Transfer transfer { *this, postBody, 0, {}, false };
    const auto url = (origin + path).toStdString();

    bool ready = curl_easy_setopt (curl, CURLOPT_URL, url.c_str()) == CURLE_OK
              && curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
              && curl_easy_setopt (curl, CURLOPT_USERAGENT, transport->userAgent.c_str()) == CURLE_OK
              && curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK
              // A redirect comes back as its own reply; the token goes nowhere but origin.
              && curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
              && curl_easy_setopt (curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
              && curl_easy_setopt (curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
              && curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT_MS, connectionTimeoutMs) == CURLE_OK
              && curl_easy_setopt (curl, CURLOPT_LOW_SPEED_LIMIT, lowSpeedBytesPerSecond) == CURLE_OK
              && curl_easy_setopt (curl, CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds) == CURLE_OK
              // A reply that announces more than the cap is refused before its body is read.
              && curl_easy_setopt (curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t> (zevrin::maxCreationFileBytes)) == CURLE_OK
              && curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, receive) == CURLE_OK
              && curl_easy_setopt (curl, CURLOPT_WRITEDATA, &transfer) == CURLE_OK
              && curl_easy_setopt (curl, CURLOPT_XFERINFOFUNCTION, progress) == CURLE_OK
              && curl_easy_setopt (curl, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK
              && curl_easy_setopt (curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (ready && post)
        ready = curl_easy_setopt (curl, CURLOPT_POST, 1L) == CURLE_OK
             && curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t> (postBody.size())) == CURLE_OK
             && curl_easy_setopt (curl, CURLOPT_READFUNCTION, upload) == CURLE_OK
             && curl_easy_setopt (curl, CURLOPT_READDATA, &transfer) == CURLE_OK
             && curl_easy_setopt (curl, CURLOPT_SEEKFUNCTION, rewindUpload) == CURLE_OK
             && curl_easy_setopt (curl, CURLOPT_SEEKDATA, &transfer) == CURLE_OK;
    if (! ready)
        return {};

    const auto outcome = curl_easy_perform (curl);
    // The callbacks point into this frame; nothing may reach them after we return.
    curl_easy_setopt (curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt (curl, CURLOPT_READDATA, nullptr);
    curl_easy_setopt (curl, CURLOPT_SEEKDATA, nullptr);
    curl_easy_setopt (curl, CURLOPT_XFERINFODATA, nullptr);

    // No connection, a time-out, a stop, a body cut short or over the cap: no usable reply, even
    // when a status line had already arrived.
    if (outcome != CURLE_OK || transfer.overCap)
        return {};

    long status = 0;
    if (curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status <= 0)
        return {};

    return { static_cast<int> (status),
             juce::String::fromUTF8 (transfer.body.data(), static_cast<int> (transfer.body.size())) };
}
