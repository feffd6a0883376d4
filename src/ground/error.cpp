/*
 * Reports on stderr, then ends through _Exit, which runs no destructors or atexit handlers.
 */
#include "ground/error.h"

#include <cstdio>
#include <cstdlib>

namespace vantrel {

void fatal(const std::string& text) {
    std::fprintf(stderr, "Σφάλμα: %s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace vantrel
