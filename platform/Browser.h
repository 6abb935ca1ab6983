#pragma once

// Opening a web link in the user's default browser. The desktop's own opener (xdg-open) is started
// directly with the link as its single argument: no shell ever sees the text, so a link that came
// from the network cannot run anything.

#include <juce_core/juce_core.h>

namespace zevrin
{

/** Starts the default browser on url. Only absolute http and https links made of printable ASCII
    without spaces, quotes, backslashes or dollar signs are opened; anything else is refused. True when the opener was started
    (whether the browser then shows the page is not known here). Any thread; the opener's exit is
    collected in the background. */
bool openInBrowser (const juce::String& url);

} // namespace zevrin
