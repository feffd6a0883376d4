// Replacing the service program while it runs: the self-update from a
// downloaded release and the installer's copy of the program. Both go
// through a small file interface so every failing step can be tested.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ground/error.h"
#include "web/release.h"

namespace vantrel {

// The few file operations the replacement needs; paths are whole paths.
class ProgramFiles {
public:
    virtual ~ProgramFiles() = default;
    virtual Status write(const std::string& path, std::string_view bytes) = 0;
    // Copies `from` over `to`, replacing it.
    virtual Status copy(const std::string& from, const std::string& to) = 0;
    virtual Status remove(const std::string& path) = 0;
    // Renames within a folder; fails when `to` exists.
    virtual Status rename(const std::string& from, const std::string& to) = 0;
    virtual bool exists(const std::string& path) = 0;
};

// The ground's real files.
std::unique_ptr<ProgramFiles> system_program_files();

// "{folder}\{stem}.old.exe" for a program path "{folder}\{stem}.exe".
std::string old_program_path(const std::string& exe_path);
// "{folder}\{stem}.new.exe".
std::string new_program_path(const std::string& exe_path);

// Puts `bytes` in place of the program at `exe_path`: written beside it as
// .new.exe, the old .old.exe removed, the program moved to .old.exe, the new
// file moved to the program's name. A failure leaves the program in place
// (moved back when it had been moved aside).
Status replace_program(ProgramFiles& files, const std::string& exe_path, std::string_view bytes);

// The same with the two file names given, telling which step failed.
enum class ReplaceStep : std::uint8_t { WriteNew, MoveAside, MoveIn };
struct ReplaceFailure {
    ReplaceStep step;
    Error error;
};
std::expected<void, ReplaceFailure> replace_program_with(ProgramFiles& files, const std::string& exe_path,
                                                         const std::string& new_path, const std::string& old_path,
                                                         std::string_view bytes);

// The installer's copy of the running program to `target`: overwritten in
// place when possible; when the old program is locked (it runs), it is moved
// aside to .old.exe first and the copy made again.
Status install_program_copy(ProgramFiles& files, const std::string& source, const std::string& target);

// Where releases come from (the web service).
class ReleaseSource {
public:
    virtual ~ReleaseSource() = default;
    virtual Result<std::optional<ReleaseInfo>> newest() = 0;
    virtual Result<std::string> download(const ReleaseInfo& info) = 0;
};

std::unique_ptr<ReleaseSource> web_release_source();

// The release check's work after it is due: fetches the newest release and,
// when its version is above `own_version`, downloads it (with its checks)
// and replaces the program at `exe_path`. True only when replaced; every
// error ends it silently.
bool update_from_release(ReleaseSource& source, ProgramFiles& files, const std::string& exe_path,
                         std::string_view own_version);

}  // namespace vantrel
