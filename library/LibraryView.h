#pragma once

// What the library manager's window shows: an immutable copy of the delivery worker's state, handed
// from the worker thread to the message thread after every change.

#include "library/LibraryFolder.h"

#include <juce_core/juce_core.h>

/** The worker's state as the window shows it. A plain copyable value. */
struct LibraryView
{
    juce::String status { "Connect your account to bring your creations here." };
    juce::String account;         // the connected account's e-mail
    juce::String userCode;        // matching code of a pending pairing
    juce::String verificationUrl; // confirmation link of a pending pairing
    bool connected = false;       // an account connection is held
    bool busy = false;            // a pairing request or a synchronisation is running
    juce::Array<zevrin::LibraryItem> items; // installed creations, as readLibrary lists them
};

namespace zevrin
{

/** Every bearer token the web service issues begins with these four characters; anything else
    counts as no token. */
constexpr const char* desktopTokenPrefix = "zdt_";

/** The pairing request's "platform" value: the platform this build runs on. */
constexpr const char* desktopPlatform = "linux";

/** The pairing protocol number this client speaks. */
constexpr int desktopPairingProtocol = 2;

} // namespace zevrin
