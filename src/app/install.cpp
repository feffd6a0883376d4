#include "app/install.h"

#include "ground/env.h"
#include "ground/files.h"

namespace vantrel {

std::string install_dir_from(const std::optional<std::string>& local_app_data, const std::string& temp_folder) {
    const std::string base = local_app_data && !local_app_data->empty() ? *local_app_data : temp_folder;
    return join_path(join_path(base, "Programs"), "Vantrel");
}

std::string install_dir() { return install_dir_from(get_env("LOCALAPPDATA"), temp_dir()); }

std::string installed_exe_path() { return join_path(install_dir(), "Vantrel.exe"); }

}  // namespace vantrel
