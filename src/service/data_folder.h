// The service data folder holds the identity key and the machine-scope
// secrets, so it must belong to the administrators from its first moment: a
// folder someone else made beforehand could hold files they planted (a
// config.txt naming their server, a strict-access switched off, an
// access.bin of their own) that resetting its rights would keep.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ground/error.h"

namespace vantrel {

enum class FolderOwner { Missing, Trusted, Other };  // Trusted: Administrators or SYSTEM

// The system calls behind the folder's set-up; the real one calls Windows,
// tests record.
class FolderSecurity {
public:
    virtual ~FolderSecurity() = default;
    virtual Result<FolderOwner> owner(const std::string& path) = 0;
    // Renames the folder to a free name beside it.
    virtual Status move_aside(const std::string& path) = 0;
    // Creates the folder (its parent exists) with the service's rights from
    // the start; an existing folder is an error.
    virtual Status create_restricted(const std::string& path) = 0;
    // Gives an existing folder the service's rights (restrict_folder_acl).
    virtual Status restrict(const std::string& path) = 0;
};

// The rename behind move_aside: true when moved, false when the new name is
// taken, or the system's error.
using RenameBeside = std::function<Result<bool>(const std::string& to)>;

// Moves `path` to the first free "{path}.aside-1" … ".aside-100"; when all of
// those are taken, to "{path}.aside-" and a suffix of `unique_suffix` (a
// few tries), so old leftovers can never block an install.
Status move_aside_to_free_name(const std::string& path, const RenameBeside& rename,
                               const std::function<std::string()>& unique_suffix);

// The time now in milliseconds and 8 random hexadecimal digits.
std::string unique_aside_suffix();

// Windows' own (service_win side); natively unsupported.
std::unique_ptr<FolderSecurity> system_folder_security();

// Leaves `path` a folder owned by the administrators that only SYSTEM and
// the Administrators group may use: made fresh when missing, its rights
// reset when ours, moved aside and made fresh when owned by anyone else.
Status prepare_service_data_folder(FolderSecurity& security, const std::string& path);

}  // namespace vantrel
