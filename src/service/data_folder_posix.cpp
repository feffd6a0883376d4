#include "service/data_folder.h"

namespace vantrel {

// Folder rights of the service exist only on Windows.
std::unique_ptr<FolderSecurity> system_folder_security() { return nullptr; }

}  // namespace vantrel
