/*
 * Makes the command fail with Unsupported on systems other than Windows.
 */
#include "app/service_agent.h"

namespace vantrel {

Status run_service_agent() { return fail(ErrorKind::Unsupported, "ο agent χρειάζεται Windows"); }

}  // namespace vantrel
