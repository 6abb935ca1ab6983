// Rule sets that are not written yet. Until then their documents are refused, never accepted
// unchecked. Each definition leaves this file when its real rule set arrives.

#include "documents/Documents.h"

namespace zevrin
{


} // namespace zevrin
