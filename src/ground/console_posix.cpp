// Native stand-in: the C streams already carry UTF-8 bytes.
#include <cstdio>

#include "ground/console.h"

namespace vantrel {

void attach_parent_console() {}

void set_console_title(const std::string&) {}

void write_stdout(std::string_view utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}

void write_stderr(std::string_view utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    std::fflush(stderr);
}

}  // namespace vantrel
