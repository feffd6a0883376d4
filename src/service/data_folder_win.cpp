#include "service/data_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "drawing/wide.h"
#include "ground/syserr.h"
#include "service/service_win.h"

namespace vantrel {

namespace {

// Owner Administrators; a protected ACL (nothing inherited from the parent)
// of full control for SYSTEM and Administrators, inherited by files and
// folders inside. Everyone else has no entry, so no access.
constexpr const wchar_t* SERVICE_FOLDER_SDDL = L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Frees a descriptor that Windows allocated. It cannot be copied, since two owners would free the
// same block twice. Owner and access-list pointers read from the descriptor point into that block,
// so this object must outlive their use.
struct LocalDescriptor {
    PSECURITY_DESCRIPTOR sd = nullptr;
    LocalDescriptor() = default;
    LocalDescriptor(const LocalDescriptor&) = delete;
    LocalDescriptor& operator=(const LocalDescriptor&) = delete;
    ~LocalDescriptor() {
        if (sd) LocalFree(sd);
    }
};

// Compares the owner itself, not its group memberships: a folder owned by an administrator's
// personal account gives false.
Result<bool> is_trusted_owner(PSID owner) {
    for (WELL_KNOWN_SID_TYPE type : {WinBuiltinAdministratorsSid, WinLocalSystemSid}) {
        BYTE buffer[SECURITY_MAX_SID_SIZE];
        // Set anew for each type, because the call overwrites it with the length of the SID it
        // wrote.
        DWORD size = sizeof buffer;
        if (!CreateWellKnownSid(type, nullptr, buffer, &size)) return fail(system_error(GetLastError()));
        if (EqualSid(owner, buffer)) return true;
    }
    return false;
}

class SystemFolderSecurity final : public FolderSecurity {
public:
    Result<FolderOwner> owner(const std::string& path) override {
        const std::wstring w = to_wide(path);
        const DWORD attributes = GetFileAttributesW(w.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD code = GetLastError();
            // A missing parent counts as a missing folder too; creation then fails with its own
            // error. Other codes, such as access denied, are reported so that an unreadable folder
            // is not taken for an absent one.
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return FolderOwner::Missing;
            return fail(system_error(code));
        }
        // A file or a link in its place is never ours to follow.
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return FolderOwner::Other;
        PSID owner_sid = nullptr;
        LocalDescriptor d;
        const DWORD rc = GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner_sid,
                                               nullptr, nullptr, nullptr, &d.sd);
        if (rc != ERROR_SUCCESS) return fail(system_error(rc));
        if (!owner_sid) return FolderOwner::Other;
        Result<bool> trusted = is_trusted_owner(owner_sid);
        if (!trusted) return fail(trusted.error());
        return *trusted ? FolderOwner::Trusted : FolderOwner::Other;
    }

    Status move_aside(const std::string& path) override {
        const std::wstring from = to_wide(path);
        auto rename = [&from](const std::string& to) -> Result<bool> {
            if (MoveFileExW(from.c_str(), to_wide(to).c_str(), 0)) return true;
            const DWORD code = GetLastError();
            if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
            return fail(system_error(code));
        };
        return move_aside_to_free_name(path, rename, unique_aside_suffix);
    }

    Status create_restricted(const std::string& path) override {
        LocalDescriptor d;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(SERVICE_FOLDER_SDDL, SDDL_REVISION_1, &d.sd,
                                                                  nullptr))
            return fail(system_error(GetLastError()));
        SECURITY_ATTRIBUTES sa{};
        sa.nLength = sizeof sa;
        sa.lpSecurityDescriptor = d.sd;
        // The descriptor is passed with the creation itself, so the folder never exists with
        // rights inherited from its parent.
        if (!CreateDirectoryW(to_wide(path).c_str(), &sa)) return fail(system_error(GetLastError()));
        return {};
    }

    Status restrict(const std::string& path) override { return restrict_folder_acl(path); }
};

}  // namespace

std::unique_ptr<FolderSecurity> system_folder_security() { return std::make_unique<SystemFolderSecurity>(); }

Status restrict_folder_acl(const std::string& folder) {
    LocalDescriptor d;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(SERVICE_FOLDER_SDDL, SDDL_REVISION_1, &d.sd, nullptr))
        return fail(system_error(GetLastError()));
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    if (!GetSecurityDescriptorOwner(d.sd, &owner, &defaulted) ||
        !GetSecurityDescriptorDacl(d.sd, &present, &dacl, &defaulted))
        return fail(system_error(GetLastError()));
    // A local copy, because the call below takes a pointer to non-const text.
    std::wstring w = to_wide(folder);
    // The protected flag is what stops entries from the parent being inherited. The call returns
    // its error code directly, so GetLastError is not consulted.
    const DWORD rc = SetNamedSecurityInfoW(
        w.data(), SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, owner, nullptr,
        dacl, nullptr);
    if (rc != ERROR_SUCCESS) return fail(system_error(rc));
    return {};
}

}  // namespace vantrel
