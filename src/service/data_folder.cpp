/*
 * Picks one of three set-ups by who owns the folder, and stops at the first failed step with its
 * error.
 */
#include "service/data_folder.h"

namespace vantrel {

Status prepare_service_data_folder(FolderSecurity& security, const std::string& path) {
    Result<FolderOwner> owner = security.owner(path);
    if (!owner) return fail(owner.error());
    switch (*owner) {
        case FolderOwner::Trusted: return security.restrict(path);
        case FolderOwner::Other:
            // The name must be free first, because creating over an existing folder fails.
            if (Status st = security.move_aside(path); !st) return st;
            return security.create_restricted(path);
        case FolderOwner::Missing: return security.create_restricted(path);
    }
    return {};
}

}  // namespace vantrel
