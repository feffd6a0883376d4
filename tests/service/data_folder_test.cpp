#include "service/data_folder.h"

#include <gtest/gtest.h>

#include <regex>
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

TEST(ServiceDataFolderTest, MovingAsideFallsBackToAUniqueNameWhenTheNumbersAreTaken) {
    const std::string P = "C:\\ProgramData\\Vantrel";
    struct Case {
        const char* name;
        std::set<std::string> taken;
        bool broken;  // the rename fails outright after the first name
        bool ok;
        std::vector<std::string> tried_last;
        std::size_t tries;
    };
    std::set<std::string> numbered;
    for (int n = 1; n <= 100; ++n) numbered.insert(P + ".aside-" + std::to_string(n));
    std::set<std::string> all = numbered;
    for (int n = 1; n <= 5; ++n) all.insert(P + ".aside-u" + std::to_string(n));
    const Case cases[] = {
        {"first name free", {}, false, true, {P + ".aside-1"}, 1},
        {"all 100 taken: a unique name", numbered, false, true, {P + ".aside-100", P + ".aside-u1"}, 101},
        {"every name taken", all, false, false, {P + ".aside-u4", P + ".aside-u5"}, 105},
        {"another error ends it at once", {P + ".aside-1"}, true, false, {P + ".aside-1", P + ".aside-2"}, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> tried;
        auto rename = [&](const std::string& to) -> Result<bool> {
            tried.push_back(to);
            if (c.broken && tried.size() > 1) return fail(ErrorKind::PermissionDenied, "Άρνηση πρόσβασης.");
            return c.taken.count(to) == 0;
        };
        int suffixes = 0;
        auto suffix = [&] { return "u" + std::to_string(++suffixes); };
        EXPECT_EQ(static_cast<bool>(move_aside_to_free_name(P, rename, suffix)), c.ok) << c.name;
        ASSERT_EQ(tried.size(), c.tries) << c.name;
        EXPECT_EQ(std::vector<std::string>(tried.end() - static_cast<std::ptrdiff_t>(c.tried_last.size()), tried.end()),
                  c.tried_last)
            << c.name;
    }
}

TEST(ServiceDataFolderTest, UniqueSuffixesAreTimeAndRandomDigits) {
    const std::string a = unique_aside_suffix();
    const std::string b = unique_aside_suffix();
    const std::regex shape("[0-9]+-[0-9a-f]{8}");
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
    EXPECT_TRUE(std::regex_match(b, shape)) << b;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vantrel
