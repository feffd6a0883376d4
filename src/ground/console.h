// Standard output and standard error of the process, as UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// Attaches to the console of the parent process. The program is a GUI
// program, so it has no console of its own; after this call output reaches
// the console that started it. A failure is ignored (no parent console, or
// started by Explorer). No-op natively.
void attach_parent_console();

// Writes UTF-8 text to standard output / standard error: to a console as
// Unicode text, to a file or pipe as the UTF-8 bytes. Output with nowhere to
// go is dropped silently. Safe from any thread; each call is written whole.
void write_stdout(std::string_view utf8);
void write_stderr(std::string_view utf8);

// Sets the title of the attached console window; nothing without a console
// (a GUI start) and nothing natively.
void set_console_title(const std::string& title);

}  // namespace vantrel
