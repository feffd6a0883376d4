#include "app/delayed_removal.h"

#include "ground/text.h"

namespace vantrel {

std::optional<DelayedRemoval> delayed_removal(const std::string& system_folder, const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    const std::size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos || cut == 0) return std::nullopt;
    if (path.substr(cut + 1) != REMOVED_FOLDER_NAME) return std::nullopt;
    std::string parent = path.substr(0, cut);
    // "C:" alone is the current folder of drive C, not its root.
    if (parent.size() == 2 && parent[1] == ':') parent += '\\';
    DelayedRemoval r;
    r.program = system_folder + "\\cmd.exe";
    r.directory = std::move(parent);
    r.command_line = u"\"" + utf8_to_utf16(r.program) + u"\" " + DELAYED_REMOVAL_TEXT;
    return r;
}

}  // namespace vantrel
