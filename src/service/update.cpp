#include "service/update.h"

#include "ground/files.h"

namespace vantrel {

namespace {

// Takes off ".exe" in any letter case, so "C:\a\Tool.EXE" gives "C:\a\Tool"; a path without that
// ending is returned whole.
std::string stem_path(const std::string& exe_path) {
    constexpr std::string_view ext = ".exe";
    if (exe_path.size() >= ext.size()) {
        std::string tail = exe_path.substr(exe_path.size() - ext.size());
        for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (tail == ext) return exe_path.substr(0, exe_path.size() - ext.size());
    }
    return exe_path;
}

class GroundFiles final : public ProgramFiles {
public:
    Status write(const std::string& path, std::string_view bytes) override { return write_file(path, bytes); }
    Status copy(const std::string& from, const std::string& to) override {
        Result<std::vector<std::uint8_t>> data = read_file(from);
        if (!data) return fail(data.error());
        return write_file(to, *data);
    }
    Status remove(const std::string& path) override { return remove_file(path); }
    Status rename(const std::string& from, const std::string& to) override { return rename_no_replace(from, to); }
    bool exists(const std::string& path) override { return static_cast<bool>(read_file_text(path)) || is_directory(path); }
};

class WebReleases final : public ReleaseSource {
public:
    Result<std::optional<ReleaseInfo>> newest() override { return fetch_release_info(); }
    Result<std::string> download(const ReleaseInfo& info) override { return download_release(info); }
};

}  // namespace

std::unique_ptr<ProgramFiles> system_program_files() { return std::make_unique<GroundFiles>(); }
std::unique_ptr<ReleaseSource> web_release_source() { return std::make_unique<WebReleases>(); }

std::string old_program_path(const std::string& exe_path) { return stem_path(exe_path) + ".old.exe"; }
std::string new_program_path(const std::string& exe_path) { return stem_path(exe_path) + ".new.exe"; }

std::expected<void, ReplaceFailure> replace_program_with(ProgramFiles& files, const std::string& exe_path,
                                                         const std::string& new_path, const std::string& old_path,
                                                         std::string_view bytes) {
    const auto failed = [](ReplaceStep step, Error e) {
        return std::unexpected<ReplaceFailure>(ReplaceFailure{step, std::move(e)});
    };
    if (Status st = files.write(new_path, bytes); !st) return failed(ReplaceStep::WriteNew, st.error());
    (void)files.remove(old_path);
    if (Status st = files.rename(exe_path, old_path); !st) {
        (void)files.remove(new_path);
        return failed(ReplaceStep::MoveAside, st.error());
    }
    if (Status st = files.rename(new_path, exe_path); !st) {
        (void)files.rename(old_path, exe_path);
        return failed(ReplaceStep::MoveIn, st.error());
    }
    return {};
}

Status replace_program(ProgramFiles& files, const std::string& exe_path, std::string_view bytes) {
    auto done = replace_program_with(files, exe_path, new_program_path(exe_path), old_program_path(exe_path), bytes);
    if (!done) return fail(std::move(done.error().error));
    return {};
}

Status install_program_copy(ProgramFiles& files, const std::string& source, const std::string& target) {
    // With no file at the target nothing can be locked, so a failed copy is final and moving aside
    // would not help.
    if (!files.exists(target)) return files.copy(source, target);
    if (files.copy(source, target)) return {};
    const std::string old = old_program_path(target);
    (void)files.remove(old);
    if (Status st = files.rename(target, old); !st) return st;
    return files.copy(source, target);
}

bool update_from_release(ReleaseSource& source, ProgramFiles& files, const std::string& exe_path,
                         std::string_view own_version) {
    Result<std::optional<ReleaseInfo>> info = source.newest();
    // Two different cases end here: the query failed, or it succeeded and found no release.
    if (!info || !*info) return false;
    // Tested before the download, so a check that finds nothing newer costs only the query.
    if (!version_is_newer((*info)->version, own_version)) return false;
    Result<std::string> body = source.download(**info);
    if (!body) return false;
    return static_cast<bool>(replace_program(files, exe_path, *body));
}

}  // namespace vantrel
