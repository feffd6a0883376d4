#include "app/system_tools.h"

#include <string>

namespace vantrel {

std::vector<std::u16string> powershell_args(std::u16string_view script) {
    return {u"-NoProfile", u"-NonInteractive", u"-ExecutionPolicy", u"Bypass", u"-Command", std::u16string(script)};
}

std::vector<std::u16string> reg_delete_args(std::u16string_view key) {
    return {u"delete", std::u16string(key), u"/f"};
}

Error tool_failed(std::uint32_t exit_code) {
    return Error::other("η εντολή απέτυχε (" + std::to_string(exit_code) + ")");
}

}  // namespace vantrel
