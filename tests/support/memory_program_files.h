// Program files in memory for the replacement steps, with failures chosen
// per operation.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "service/update.h"

namespace vantrel::testing {

// Files in memory; an operation named in `failing` ("write X", "rename X",
// "copy X", "remove X" with X the target's name) fails once per listing.
class MemoryFiles : public ProgramFiles {
public:
    std::map<std::string, std::string> files;
    std::multiset<std::string> failing;
    std::vector<std::string> calls;

    bool should_fail(const std::string& op) {
        calls.push_back(op);
        auto it = failing.find(op);
        if (it == failing.end()) return false;
        failing.erase(it);
        return true;
    }
    Status write(const std::string& path, std::string_view bytes) override {
        if (should_fail("write " + path)) {
            files[path] = "partial";
            return fail(ErrorKind::Other, "δίσκος γεμάτος");
        }
        files[path] = std::string(bytes);
        return {};
    }
    Status copy(const std::string& from, const std::string& to) override {
        if (should_fail("copy " + to) || !files.count(from)) return fail(ErrorKind::PermissionDenied, "κλειδωμένο");
        files[to] = files[from];
        return {};
    }
    Status remove(const std::string& path) override {
        if (should_fail("remove " + path) || !files.erase(path)) return fail(ErrorKind::NotFound, "λείπει");
        return {};
    }
    Status rename(const std::string& from, const std::string& to) override {
        if (should_fail("rename " + to) || !files.count(from) || files.count(to))
            return fail(ErrorKind::Other, "δεν μετονομάστηκε");
        files[to] = files[from];
        files.erase(from);
        return {};
    }
    bool exists(const std::string& path) override { return files.count(path) != 0; }
};

}  // namespace vantrel::testing
