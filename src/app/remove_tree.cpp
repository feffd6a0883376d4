/*
 * Deletes a folder depth first through TreeFiles, since remove_folder takes only an empty folder
 * or a link. remove_tree checks the top, and remove_contents empties each real folder before it
 * goes.
 */
#include "app/remove_tree.h"

#include "ground/files.h"

namespace vantrel {

namespace {

void remove_contents(TreeFiles& files, const std::string& folder) {
    for (const TreeEntry& e : files.list(folder)) {
        const std::string path = join_path(folder, e.name);
        // Windows refuses to delete a file that is marked read-only.
        if (e.read_only) files.clear_read_only(path);
        if (e.folder && !e.link) {
            remove_contents(files, path);
            files.remove_folder(path);
        } else if (e.folder) {
            files.remove_folder(path);
        } else {
            files.remove_file(path);
        }
    }
}

}  // namespace

void remove_tree(TreeFiles& files, const std::string& path) {
    const std::optional<TreeEntry> top = files.at(path);
    if (!top || !top->folder) return;
    if (!top->link) remove_contents(files, path);
    files.remove_folder(path);
}

}  // namespace vantrel
