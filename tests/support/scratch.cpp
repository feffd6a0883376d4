/*
 * Gives tests temporary directories and environment changes that are undone when the owning object
 * goes out of scope, plus a sorted directory listing. Paths are UTF-8 strings throughout and
 * become filesystem paths only at the standard library calls.
 */
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>

#include "ground/env.h"
#include "ground/files.h"

namespace vantrel::testing {
namespace {

std::filesystem::path fs_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Keeps names apart when two directories in one process get the same clock reading.
std::atomic<unsigned> counter{0};

}  // namespace

ScratchDir::ScratchDir(const std::string& tag) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = join_path(temp_dir(), "vantrel-test-" + tag + "-" + std::to_string(stamp) + "-" +
                                      std::to_string(counter.fetch_add(1)));
    EXPECT_TRUE(create_directories(path_).has_value()) << path_;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
    std::filesystem::remove_all(fs_path(path_), ec);
}

ScopedEnv::~ScopedEnv() {
    // Newest first, so a variable set twice passes through its first new value and ends at the
    // original one.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            (void)set_env(it->first, *it->second);
        } else {
            (void)unset_env(it->first);
        }
    }
}

void ScopedEnv::set(const std::string& name, std::optional<std::string> value) {
    // The old value must be read before the change; an unset variable is remembered as empty, so
    // it is unset again.
    saved_.emplace_back(name, get_env(name));
    auto st = value ? set_env(name, *value) : unset_env(name);
    EXPECT_TRUE(st.has_value()) << name;
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    // A directory that cannot be opened yields no entries, hence an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(fs_path(path), ec)) {
        const std::u8string n = entry.path().filename().u8string();
        names.emplace_back(n.begin(), n.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vantrel::testing
