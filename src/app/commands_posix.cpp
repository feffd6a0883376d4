#include "app/commands.h"

namespace vantrel {

void mark_process_dpi_aware() {}

}  // namespace vantrel
