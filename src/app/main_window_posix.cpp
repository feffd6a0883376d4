#include "app/main_window.h"

namespace vantrel {

Status run_main_window(const std::optional<OpenRequest>&, bool) {
    return fail(ErrorKind::Unsupported, "το κύριο παράθυρο χρειάζεται Windows");
}

void offer_full_access() {}

}  // namespace vantrel
