// Removing a folder with everything in it, as the elevated uninstaller
// does: links are removed as links and never followed, the folder itself
// included, so a link planted in the folder's place cannot make an
// administrator delete what it points at.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// One thing in a folder, or at a path.
struct TreeEntry {
    std::string name;
    bool folder = false;
    bool link = false;  // a symbolic link or junction (a reparse point)
    bool read_only = false;
};

// The few file operations the removal needs; every failure is ignored.
class TreeFiles {
public:
    virtual ~TreeFiles() = default;
    // What stands at `path` (its name is not used); none when nothing.
    virtual std::optional<TreeEntry> at(const std::string& path) = 0;
    // The entries of a folder, without "." and "..".
    virtual std::vector<TreeEntry> list(const std::string& folder) = 0;
    virtual void clear_read_only(const std::string& path) = 0;
    virtual void remove_file(const std::string& path) = 0;
    // An empty folder, or a link to a folder (only the link goes).
    virtual void remove_folder(const std::string& path) = 0;
};

// Removes the folder at `path` and what it holds; a link at `path` is
// removed itself. Nothing happens when no folder stands there.
void remove_tree(TreeFiles& files, const std::string& path);

}  // namespace vantrel
