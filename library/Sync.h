#pragma once

// One synchronisation pass: brings the library folder in line with the connected account's library
// on the web service. A pass completes or stops at its first failure with one user-facing message;
// it deletes nothing but the temporary files of an earlier pass that was killed, never leaves a
// half-written file, and until it writes the new index the players keep seeing the previous library.

#include "library/WebClient.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace zevrin
{

/** The outcome of one pass. revoked: the service refused the token (401 on the listing). */
struct SyncResult
{
    juce::Result result { juce::Result::ok() };
    bool revoked = false;
};

/** Checks one creation document text (the worker passes the creation validator). */
using DocumentCheck = std::function<juce::Result (const juce::String& documentText)>;

/** One pass: lists the account's library, stores every listed version as a checked creation file,
    then the index, then active.json, then reports newly installed creations. Blocking; worker
    thread only, one pass at a time. */
SyncResult syncLibrary (const HttpRequest& request, const DocumentCheck& validateDocument,
                        const juce::String& token, const juce::String& accountId,
                        const juce::File& root);

/** Replaces target with text (UTF-8, no byte-order mark, LF line breaks) through a temporary file
    beside it that is flushed to disk before it replaces the target; the folder is flushed after.
    Readers in other processes see the old or the new file, never a mixture, also after a crash.
    True when the target now holds the text. Any thread. */
bool atomicText (const juce::File& target, const juce::String& text);

/** Removes the temporary files that a pass killed while writing left in the library folder:
    only files named as atomicText names the temporary file of active.json, of an account's
    index.json or of a creation file, each in the folder of its target. Anything else stays. At
    the start of every pass; worker thread only. */
void removeLeftoverTemporaries (const juce::File& root);

/** The creation document inside a delivered creation file: the "document" member's text when the
    text is a JSON object whose "format" reads "zevrin-licensed-v1", else the empty text. */
juce::String licensedDocument (const juce::String& creationFileText);

} // namespace zevrin
