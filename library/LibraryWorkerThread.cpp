// The delivery loop of LibraryWorker: pairing by device code, token polling, disconnection and the
// periodic synchronisation. The web service client half of the class lives with the client.

#include "library/LibraryWorker.h"

#include "documents/Documents.h"
#include "library/Sync.h"
#include "platform/Browser.h"
#include "platform/Credential.h"

#include <juce_events/juce_events.h>

namespace
{
// Runs the worker thread that connects this desktop client to an account and keeps its library
// folder current. run restores the stored credential, then loops. Each pass takes at most one
// command that sendCommand posted from another thread, polls for the token while a device code is
// pending, and synchronises when connected and either a refresh was asked for or the sync interval
// has passed. The Connection owned by run carries token, account and pairing state from pass to
// pass. view is what publish hands to onView, and http performs every request.
bool usableToken (const juce::String& token)
{
    // A token the client would refuse to send is no connection, only "Offline" on every pass.
    return token.startsWith (zevrin::desktopTokenPrefix) && zevrin::sendableToken (token);
}

// A reply or the stored credential as far as it is read: the named members only (a reply may hold
// any others, which would cost far more to build than to read past).
juce::var keptMembers (const juce::String& text, const std::vector<std::string>& names)
{
    juce::var parsed;
    zevrin::parseJsonKeeping (text, names, parsed);
    return parsed;
}

juce::int64 now()
{
    return juce::Time::currentTimeMillis();
}

juce::String pairingStartBody()
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("name", juce::SystemStats::getComputerName());
    body->setProperty ("platform", zevrin::desktopPlatform);
    body->setProperty ("version", zevrin::desktopClientVersion);
    body->setProperty ("protocol", zevrin::desktopPairingProtocol);
    return zevrin::toJson (juce::var (body), false, 15);
}

juce::String pairingTokenBody (const juce::String& deviceCode)
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("deviceCode", deviceCode);
    return zevrin::toJson (juce::var (body), false, 15);
}

const juce::String checkingStatus = juce::String::fromUTF8 ("Checking your Zevrin library\xe2\x80\xa6");
const juce::String openingStatus = juce::String::fromUTF8 ("Opening your browser to connect\xe2\x80\xa6");
const juce::String confirmedStatus = juce::String::fromUTF8 ("Connected. Receiving your creations\xe2\x80\xa6");
const char* const pairingStatus = "No copying needed. Check the matching code in your browser, then confirm.";
const char* const pairingFailedStatus = "Could not reach Zevrin. Check your connection and try again. Desktop access is not available on private preview websites.";
const char* const expiredStatus = "The connection code expired. Click Connect account to start again.";
const char* const rejectedStatus = "The connection expired or was revoked. Connect again.";
const char* const credentialStatus = "Could not save your secure connection. Check access to your system credential store and connect again.";
const char* const disconnectedStatus = "Disconnected. Reconnect this account to use its licensed creations.";
const char* const emptyLibraryStatus = "Connected. Add a creation on the website and it will arrive here.";
const char* const upToDateStatus = "Your library is up to date. Open a player in your music software and choose My creations.";
} // namespace

LibraryWorker::~LibraryWorker()
{
    // The exit flag is set before notify so the woken wait returns into a loop that ends at once;
    // requests in flight check the same flag.
    signalThreadShouldExit();
    notify();
    stopThread (20000);
}

void LibraryWorker::sendCommand (int command)
{
    // A later command overwrites one the loop has not yet taken, so of two quick commands only the
    // second runs; notify cuts the current wait short.
    pendingCommand.store (command);
    notify();
}

void LibraryWorker::publish()
{
    // The items are re-read from the folder on each publish, so the listener gets the files as
    // they are on disk.
    view.items = zevrin::readLibrary (libraryRoot);
    if (onView)
        onView (view);
}

void LibraryWorker::run()
{
    auto connection = restoreConnection();

    while (! threadShouldExit())
    {
        // exchange takes the command and empties the slot in one step, so a command sent while
        // this pass runs stays for the next pass instead of being lost.
        const int command = pendingCommand.exchange (noCommand);

        if (command == connectCommand)
            startPairing (connection);
        else if (command == disconnectCommand)
            disconnect (connection);

        if (connection.deviceCode.isNotEmpty() && ! threadShouldExit())
            pollPairing (connection);

        // After a confirmed pairing lastSync is 0, so now() minus 0 exceeds any interval and the
        // first synchronisation runs in that same pass; a refresh command skips the interval
        // check.
        if (view.connected && ! threadShouldExit()
            && (command == refreshCommand || now() - connection.lastSync >= timings.syncIntervalMs))
            synchronise (connection);

        // The shorter pairing wait is used only while a device code is pending, so fast polling
        // stops once endPairing clears it.
        wait (connection.deviceCode.isNotEmpty() ? timings.pairingWaitMs : timings.idleWaitMs);
    }
}

LibraryWorker::Connection LibraryWorker::restoreConnection()
{
    Connection connection;
    const auto stored = keptMembers (zevrin::readDesktopCredential(), { "token", "accountId", "email" });
    connection.token = stored["token"].toString();
    connection.accountId = stored["accountId"].toString();
    view.account = stored["email"].toString();
    // The email is shown even when the check fails; connected needs a usable token and a
    // UUID-shaped account id.
    view.connected = usableToken (connection.token) && zevrin::safeUuid (connection.accountId);
    if (view.connected)
        view.status = checkingStatus;
    publish();
    return connection;
}

void LibraryWorker::startPairing (Connection& connection)
{
    view.busy = true;
    view.status = openingStatus;
    publish();

    const auto reply = http ("POST", "/api/desktop/pair/start", {}, pairingStartBody());
    const auto body = keptMembers (reply.body, { "deviceCode", "userCode", "verificationUrl" });
    view.busy = false;

    const auto code = body["deviceCode"].toString();
    // A failed request, any status but 200, or a device code of another length all end in the
    // failure status with no code stored, so run does not poll.
    if (reply.status == 200 && code.length() == 64)
    {
        connection.deviceCode = code;
        view.userCode = body["userCode"].toString();
        view.verificationUrl = body["verificationUrl"].toString();
        connection.expiry = now() + timings.codeLifetimeMs;
        view.status = pairingStatus;

        // Only a link to our own service's confirmation page is ever opened.
        if (view.verificationUrl.startsWith (getOrigin() + "/#connect="))
        {
            // An injected openLink takes precedence; otherwise the browser is opened on the
            // message thread, with the URL captured by value because view may change before it
            // runs.
            if (openLink)
                openLink (view.verificationUrl);
            else
                juce::MessageManager::callAsync ([url = view.verificationUrl] { zevrin::openInBrowser (url); });
        }
    }
    else
    {
        view.status = pairingFailedStatus;
    }
    publish();
}

void LibraryWorker::disconnect (Connection& connection)
{
    // The service is told only when a token exists and its reply is not read: local credential and
    // state are cleared either way.
    if (connection.token.isNotEmpty())
        http ("POST", "/api/desktop/disconnect", connection.token, "{}");

    zevrin::clearDesktopCredential();
    connection.token.clear();
    connection.accountId.clear();
    connection.deviceCode.clear();
    // Resetting view drops account, code and connected flag; publish then re-reads the items, so
    // files already in the library folder still appear.
    view = LibraryView();
    view.status = disconnectedStatus;
    publish();
}

void LibraryWorker::endPairing (Connection& connection)
{
    connection.deviceCode.clear();
    view.userCode.clear();
    view.verificationUrl.clear();
}

void LibraryWorker::pollPairing (Connection& connection)
{
    if (now() > connection.expiry)
    {
        endPairing (connection);
        view.status = expiredStatus;
        publish();
        return;
    }

    const auto reply = http ("POST", "/api/desktop/pair/token", {}, pairingTokenBody (connection.deviceCode));

    // 401 and 410 end pairing; the user must start again with the connect command.
    if (reply.status == 401 || reply.status == 410)
    {
        endPairing (connection);
        view.status = rejectedStatus;
        publish();
    }
    else if (reply.status == 200)
    {
        const auto body = keptMembers (reply.body, { "token", "accountId", "email" });
        const auto newToken = body["token"].toString();
        const auto newAccount = body["accountId"].toString();

        // The whole reply body is stored as the credential, and only once token and account id
        // have passed their checks; restoreConnection later reads the same three members from it.
        if (usableToken (newToken) && zevrin::safeUuid (newAccount)
            && zevrin::writeDesktopCredential (reply.body))
        {
            connection.token = newToken;
            connection.accountId = newAccount;
            view.account = body["email"].toString();
            view.connected = true;
            endPairing (connection);
            view.status = confirmedStatus;
            connection.lastSync = 0;
        }
        else
        {
            view.status = credentialStatus;
            endPairing (connection);
        }
        publish();
    }
    // Anything else (no reply, 5xx, still waiting): poll again next cycle.
}

void LibraryWorker::synchronise (Connection& connection)
{
    view.busy = true;
    publish();
    // Stamped before the pass, so a failing or slow pass still waits a full interval from its
    // start.
    connection.lastSync = now();

    const auto pass = zevrin::syncLibrary (
        [this] (const juce::String& method, const juce::String& path, const juce::String& bearer, const juce::String& body)
        {
            return http (method, path, bearer, body);
        },
        [] (const juce::String& documentText)
        {
            juce::var scratch;
            return zevrin::validate (documentText, scratch);
        },
        connection.token, connection.accountId, libraryRoot);
    view.busy = false;

    // Only a 401 on the listing marks the pass revoked; with the credential and token gone, run
    // stops synchronising until a new pairing, while accountId is kept.
    if (pass.revoked)
    {
        view.connected = false;
        zevrin::clearDesktopCredential();
        connection.token.clear();
    }

    // Re-read even after a failure, so the view shows what the folder still holds, the previous
    // library when the pass stopped early.
    view.items = zevrin::readLibrary (libraryRoot);
    if (pass.result.failed())
        view.status = pass.result.getErrorMessage();
    else
        view.status = view.items.isEmpty() ? emptyLibraryStatus : upToDateStatus;
    publish();
}
