#include "app/install.h"

namespace vantrel {

bool running_from_install_dir() { return false; }
std::optional<std::string> canonical_path(const std::string&) { return std::nullopt; }
std::optional<std::string> own_program_file() { return std::nullopt; }
void restart_self() {}
void after_update_cleanup() {}
void run_access_window() {}
void run_installer() {}
bool set_autostart(bool) { return false; }
void install_update(ReleaseInfo) {}
void set_full_access(bool) {}

}  // namespace vantrel
