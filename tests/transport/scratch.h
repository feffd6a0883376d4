// Test helpers: a scratch folder removed afterwards, and environment
// variables restored afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantrel::testing {

// A new, empty folder under the temporary folder; `tag` may be non-ASCII.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag = "scratch");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Sets (or, with nullopt, unsets) variables for the life of the object.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::string& name, std::optional<std::string> value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The names in a folder (no "." or ".."), sorted.
std::vector<std::string> list_dir(const std::string& path);

}  // namespace vantrel::testing
