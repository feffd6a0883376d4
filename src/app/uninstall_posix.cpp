#include "app/uninstall.h"

namespace vantrel {

Status run_uninstall() { return fail(ErrorKind::Unsupported, "η απεγκατάσταση χρειάζεται Windows"); }

}  // namespace vantrel
