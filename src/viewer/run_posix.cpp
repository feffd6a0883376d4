#include "viewer/run.h"

namespace vantrel {

// The viewer is a window: there is nothing to run without Windows.
Status run_viewer(const std::string&, const std::optional<std::string>&, const ViewerRunOptions&) {
    return fail(ErrorKind::Unsupported, "ο viewer χρειάζεται Windows");
}

}  // namespace vantrel
