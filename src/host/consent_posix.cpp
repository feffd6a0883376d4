#include "host/consent.h"

namespace vantrel {

// No window to show: nobody can accept.
bool ask_consent(const ConsentRequest&) { return false; }

}  // namespace vantrel
