#include <windows.h>
#include <wtsapi32.h>

#include "service/as_user_fs.h"
#include "service/kernel_handle_win.h"

namespace vantrel {

namespace {

class Impersonating final : public ActingAsUser {
public:
    ~Impersonating() override {
        // A thread that cannot return to the agent's own rights must not go
        // on as the user.
        if (!RevertToSelf()) fatal("το νήμα δεν επέστρεψε στα δικαιώματα του agent");
    }
};

class AsSelf final : public ActingAsUser {};

bool runs_as_local_system() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return true;  // assume the worst
    const NullHandle token(raw);
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) return true;
    return IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, WinLocalSystemSid) != 0;
}

}  // namespace

ActAsUser act_as_session_user() {
    return []() -> Result<std::unique_ptr<ActingAsUser>> {
        // An agent started by a user (not by the service) already is that user.
        static const bool system = runs_as_local_system();
        if (!system) return std::make_unique<AsSelf>();
        DWORD session = 0;
        HANDLE raw = nullptr;
        if (!ProcessIdToSessionId(GetCurrentProcessId(), &session) || !WTSQueryUserToken(session, &raw))
            return fail(ErrorKind::PermissionDenied, NOBODY_SIGNED_IN_TEXT);
        const NullHandle token(raw);
        if (!ImpersonateLoggedOnUser(token.get())) return fail(ErrorKind::PermissionDenied, NOBODY_SIGNED_IN_TEXT);
        return std::make_unique<Impersonating>();
    };
}

}  // namespace vantrel
