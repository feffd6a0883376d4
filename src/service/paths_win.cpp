#include "service/paths.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "drawing/wide.h"

namespace vantrel {

std::optional<std::string> known_program_data_folder() {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path);
    std::optional<std::string> out;
    if (SUCCEEDED(hr) && path) out = from_wide(path);
    CoTaskMemFree(path);
    return out;
}

}  // namespace vantrel
