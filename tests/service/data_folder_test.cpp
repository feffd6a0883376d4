/*
 * Drives prepare_service_data_folder against a scripted security object that records each call, so
 * no real folder is touched. A table row sets the owner answer and the operations that fail; the
 * test compares both the success flag and the exact sequence of calls. The owner is asked first,
 * and the answer decides between creating, resetting rights, or moving aside and creating. After a
 * failed owner query or a failed move, no further call is made.
 */
#include "service/data_folder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vantrel {
namespace {

class RecordingSecurity : public FolderSecurity {
public:
    // Handed back by owner() as it is, so it can carry an error as well as an owner.
    Result<FolderOwner> found = FolderOwner::Missing;
    std::set<std::string> failing;  // "move", "create", "restrict"
    std::vector<std::string> calls;

    // Records the call before deciding its outcome, so a failing operation still shows up in
    // calls: with "move" failing, the list ends in the move and holds no create.
    Status step(const std::string& name, const std::string& path) {
        calls.push_back(name + " " + path);
        if (failing.count(name)) return fail(ErrorKind::PermissionDenied, "Άρνηση πρόσβασης.");
        return {};
    }
    Result<FolderOwner> owner(const std::string& path) override {
        calls.push_back("owner " + path);
        return found;
    }
    Status move_aside(const std::string& path) override { return step("move", path); }
    Status create_restricted(const std::string& path) override { return step("create", path); }
    Status restrict(const std::string& path) override { return step("restrict", path); }
};

TEST(ServiceDataFolderTest, PlanTable) {
    const std::string P = "C:\\ProgramData\\Vantrel";
    using Calls = std::vector<std::string>;
    struct Case {
        const char* name;
        Result<FolderOwner> owner;
        std::set<std::string> failing;
        bool ok;
        Calls calls;
    };
    const Case cases[] = {
        {"missing: made with its rights", FolderOwner::Missing, {}, true, {"owner " + P, "create " + P}},
        {"ours: rights reset", FolderOwner::Trusted, {}, true, {"owner " + P, "restrict " + P}},
        // Someone else's folder is never used, whatever it holds.
        {"someone else's: moved aside, made fresh", FolderOwner::Other, {}, true,
         {"owner " + P, "move " + P, "create " + P}},
        {"someone else's that cannot be moved", FolderOwner::Other, {"move"}, false, {"owner " + P, "move " + P}},
        {"fresh folder cannot be made", FolderOwner::Other, {"create"}, false,
         {"owner " + P, "move " + P, "create " + P}},
        {"rights cannot be set", FolderOwner::Trusted, {"restrict"}, false, {"owner " + P, "restrict " + P}},
        {"owner unreadable", fail(ErrorKind::PermissionDenied, "Άρνηση πρόσβασης."), {}, false, {"owner " + P}},
    };
    for (const Case& c : cases) {
        // A new recorder for each row, so the calls of one row do not run into the next.
        RecordingSecurity s;
        s.found = c.owner;
        s.failing = c.failing;
        EXPECT_EQ(static_cast<bool>(prepare_service_data_folder(s, P)), c.ok) << c.name;
        EXPECT_EQ(s.calls, c.calls) << c.name;
    }
}

}  // namespace
}  // namespace vantrel
