/*
 * Runs remove_tree against a folder tree held in memory and reads back what is left. A test fills
 * the tree with add and link_targets; the fake then answers lookups and listings and applies the
 * removals. It refuses what a file system refuses, a read-only file or a folder with something in
 * it, without reporting it, so a wrong order of steps shows as entries left behind.
 */
#include "app/remove_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ground/files.h"

namespace vantrel {
namespace {

// A folder tree in memory; what the removal did is read back from it.
struct FakeTree final : TreeFiles {
    std::map<std::string, TreeEntry> entries;  // by whole path
    std::map<std::string, std::string> link_targets;
    std::set<std::string> listed;
    std::vector<std::string> calls;

    void add(const std::string& path, bool folder, bool link = false, bool read_only = false) {
        // The map key holds the path; the entry's name stays empty until list fills it in.
        entries[path] = TreeEntry{"", folder, link, read_only};
    }
    // A path through a link names what lies under the link's target, as
    // the system's calls would see it.
    std::string resolve(const std::string& path) const {
        // The separator check keeps "linked" from counting as inside "link". A link's own path
        // comes back unchanged, so removing it takes the link and not its target.
        for (const auto& [link, target] : link_targets)
            if (path.size() > link.size() && path.compare(0, link.size(), link) == 0 && path[link.size()] == path_separator())
                return target + path.substr(link.size());
        return path;
    }
    std::optional<TreeEntry> at(const std::string& path) override {
        auto it = entries.find(path);
        if (it == entries.end()) return std::nullopt;
        return it->second;
    }
    std::vector<TreeEntry> list(const std::string& folder) override {
        listed.insert(folder);
        std::string real = resolve(folder);
        // resolve leaves a link's own path alone, so this lookup is what shows the target's
        // children when a link is listed, just what a removal that follows links would run into.
        if (auto l = link_targets.find(folder); l != link_targets.end()) real = l->second;
        std::vector<TreeEntry> out;
        for (const auto& [path, e] : entries)
            if (parent_path(path) == real && path != real) {
                TreeEntry named = e;
                // Cuts the folder and one separator: "pd/Vantrel/sub" under "pd/Vantrel" (10
                // characters) is cut at 11 and gives "sub".
                named.name = path.substr(real.size() + 1);
                out.push_back(named);
            }
        return out;
    }
    void clear_read_only(const std::string& path) override {
        calls.push_back("attrib " + path);
        if (auto it = entries.find(resolve(path)); it != entries.end()) it->second.read_only = false;
    }
    void remove_file(const std::string& path) override {
        calls.push_back("del " + path);
        auto it = entries.find(resolve(path));
        if (it != entries.end() && !it->second.folder && !it->second.read_only) entries.erase(it);
    }
    void remove_folder(const std::string& path) override {
        calls.push_back("rmdir " + path);
        auto it = entries.find(resolve(path));
        if (it == entries.end() || !it->second.folder) return;
        // A link goes even when its target is full; only a real folder must be empty first.
        if (!it->second.link)
            for (const auto& [p, e] : entries)
                if (parent_path(p) == resolve(path) && p != resolve(path)) return;  // not empty
        entries.erase(it);
    }
};

const std::string DATA = join_path("pd", "Vantrel");
const std::string TARGET = join_path("sys", "important");

std::string in(const std::string& folder, const std::string& name) { return join_path(folder, name); }

TEST(RemoveTreeTest, AFolderGoesWithEverythingInIt) {
    FakeTree t;
    t.add(DATA, true);
    t.add(in(DATA, "identity.key"), false);
    // Read-only, so it goes only if clear_read_only comes before remove_file.
    t.add(in(DATA, "access.bin"), false, false, true);
    t.add(in(DATA, "sub"), true);
    t.add(in(in(DATA, "sub"), "x"), false);
    remove_tree(t, DATA);
    EXPECT_TRUE(t.entries.empty());
}

TEST(RemoveTreeTest, LinksAreRemovedAsLinksAndNeverFollowed) {
    // What the links point at lies outside the folder and must stay.
    struct Case {
        const char* what;
        bool top_is_link;
    };
    for (const Case c : {Case{"a link inside the folder", false}, Case{"a link in the folder's place", true}}) {
        FakeTree t;
        t.add(TARGET, true);
        t.add(in(TARGET, "system.dll"), false);
        const std::string link = c.top_is_link ? DATA : in(DATA, "link");
        if (!c.top_is_link) t.add(DATA, true);
        t.add(link, true, true);
        t.link_targets[link] = TARGET;
        remove_tree(t, DATA);
        EXPECT_FALSE(t.at(DATA)) << c.what;
        EXPECT_FALSE(t.at(link)) << c.what;
        EXPECT_TRUE(t.at(in(TARGET, "system.dll"))) << c.what;
        // listed keeps the path as it was asked for, so entering the link is caught even if
        // nothing under it was removed.
        EXPECT_EQ(t.listed.count(link), 0u) << c.what << ": the link was entered";
    }
}

TEST(RemoveTreeTest, NothingOrAFileAtThePathIsLeftAlone) {
    FakeTree none;
    remove_tree(none, DATA);
    // Only changing calls are recorded; looking at the path is allowed.
    EXPECT_TRUE(none.calls.empty());

    FakeTree file;
    file.add(DATA, false);
    remove_tree(file, DATA);
    EXPECT_TRUE(file.at(DATA));
    EXPECT_TRUE(file.calls.empty());
}

}  // namespace
}  // namespace vantrel
