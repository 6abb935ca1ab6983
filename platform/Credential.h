#pragma once

// The library manager's account connection, kept across restarts as one item in the user's secret
// store (the Secret Service through libsecret): a generic secret identified by the attributes
// service = "com.zevrin.library" and account = "desktop-connection". Nothing of it is ever logged,
// printed or written to a file by our code.
// Called only on the library manager's worker thread; the three are never in flight together.

#include <juce_core/juce_core.h>

namespace zevrin
{

/** The stored credential, or the empty text when there is none or it cannot be read. */
juce::String readDesktopCredential();

/** Stores text as the item's secret, replacing an existing item's secret or creating the item.
    True exactly when the secret store reports success. */
bool writeDesktopCredential (const juce::String& text);

/** Deletes the item; failures are not reported. */
void clearDesktopCredential();

} // namespace zevrin
