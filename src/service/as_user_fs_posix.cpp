#include "service/as_user_fs.h"

namespace vantrel {

ActAsUser act_as_session_user() {
    // Natively the process is its own user.
    struct AsSelf final : ActingAsUser {};
    return []() -> Result<std::unique_ptr<ActingAsUser>> { return std::make_unique<AsSelf>(); };
}

}  // namespace vantrel
