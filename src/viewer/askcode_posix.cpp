#include "viewer/askcode.h"

namespace vantrel {

// No window to ask in: as if the user cancelled.
PromptResult ask_code(const std::string&, CodeKind, const std::string&) { return PromptResult::cancelled(); }

}  // namespace vantrel
