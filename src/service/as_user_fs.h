// The agent runs as the system account, but what a viewer sends it lands in
// the signed-in user's folders: every file-system call of a transfer runs
// as that user, so a link the user planted leads only where the user may
// write anyway. With nobody signed in there is nobody to write as, and the
// calls fail.
#pragma once

#include <functional>
#include <memory>

#include "comms/transfer.h"
#include "ground/error.h"

namespace vantrel {

inline constexpr const char* NOBODY_SIGNED_IN_TEXT =
    "κανένας χρήστης δεν έχει συνδεθεί στον υπολογιστή: τα αρχεία δεν γίνονται δεκτά";

// Acting as the user until destroyed.
class ActingAsUser {
public:
    virtual ~ActingAsUser() = default;
};

// Begins acting as the session's user; an error when there is none or the
// switch fails (then nothing changed).
using ActAsUser = std::function<Result<std::unique_ptr<ActingAsUser>>()>;

// `inner` with each call made while acting as the user. The open files
// (reads and writes) keep the rights they were opened with.
std::shared_ptr<TransferFs> as_user_transfer_fs(std::shared_ptr<TransferFs> inner, ActAsUser act);

// Impersonation of the user signed in to this process's session.
ActAsUser act_as_session_user();

}  // namespace vantrel
