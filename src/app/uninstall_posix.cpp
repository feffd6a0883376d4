#include "app/uninstall.h"

namespace vantrel {

Status run_uninstall() { return fail(ErrorKind::Unsupported, "η απεγκατάσταση υπάρχει μόνο στα Windows"); }

}  // namespace vantrel
