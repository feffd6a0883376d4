// The chat window `VantrelChat`: a log of time-stamped lines, an input field
// and the send, send-file and downloads-folder buttons. One per process,
// created hidden by the role that owns it; other threads reach it only by
// posting a notice. The layout and line texts are portable; the window
// itself is Windows only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

inline constexpr std::uint8_t CHAT_KIND_OWN = 0;
inline constexpr std::uint8_t CHAT_KIND_PEER = 1;
inline constexpr std::uint8_t CHAT_KIND_STATUS = 2;

inline constexpr unsigned CHAT_NOTICE_MESSAGE_OFFSET = 3;  // WM_APP+3
inline constexpr int CHAT_ID_LOG = 0;
inline constexpr int CHAT_ID_SEND = 1;
inline constexpr int CHAT_ID_SEND_FILE = 2;
inline constexpr int CHAT_ID_DOWNLOADS = 3;
inline constexpr int CHAT_ID_INPUT = 10;
inline constexpr int CHAT_LOG_LIMIT = 2000000;
inline constexpr int CHAT_INPUT_LIMIT = 2000;
inline constexpr int CHAT_READ_LIMIT = 8192;

inline constexpr const char* CHAT_HINT_TEXT =
    "Γράψτε μήνυμα και πατήστε Enter. Για αρχεία: «Αποστολή αρχείου…» ή σύρετέ τα σε αυτό το παράθυρο. Όσα "
    "λαμβάνετε αποθηκεύονται στις Λήψεις\\Vantrel.";
inline constexpr const char* CHAT_AGENT_FILES_TEXT =
    "Με την πλήρη πρόσβαση, τα αρχεία τα στέλνει ο υπολογιστής που είναι συνδεδεμένος. Όσα έρχονται είναι στις "
    "Λήψεις\\Vantrel.";

// What the owning role does for the window; stored once per process.
struct ChatCallbacks {
    // Sends a chat text: nothing on success, else the error text.
    std::function<std::optional<std::string>(const std::string& text)> send_text;
    // Starts sending one file (returns at once).
    std::function<void(const std::string& path)> send_file;
};

// "Εσείς: ", "Άλλη πλευρά: ", "• " (an unknown kind has no prefix).
std::string_view chat_prefix(std::uint8_t kind);

// Every CR LF becomes LF, then every LF becomes CR LF.
std::string normalise_line_breaks(std::string_view text);

// "[hh:mm] " + prefix + text with CR LF breaks, ending in CR LF.
std::string chat_line(std::uint8_t kind, std::string_view text, int hour, int minute);

// round(v * s), halves away from zero.
int scaled(double v, double scale);

// The DPI scale: pixels per inch / 96, never below 1.
double chat_scale(int pixels_per_inch);

struct ChatRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ChatRect&) const = default;
};
struct ChatLayout {
    ChatRect log, input, send, send_file, downloads;
    bool operator==(const ChatLayout&) const = default;
};
// The controls for a client area of w by h pixels at scale s.
ChatLayout chat_layout(int width, int height, double scale);

// The window's size at scale s.
struct ChatSize {
    int width = 0, height = 0;
};
ChatSize chat_window_size(double scale);

// The text typed: trimmed of white space; nothing to send when empty.
std::optional<std::string> chat_text_to_send(std::string_view typed);

#ifdef _WIN32
// Creates the hidden window on this thread (which runs its message loop).
// A later call in the same process drops its callbacks and does nothing.
void create_chat_window(const std::string& title, ChatCallbacks callbacks);
// Shows it, brings it forward and focuses the input; nothing without one.
void show_chat_window();
// From any thread: the notice waits in the window's bounded queue (the
// oldest go in a flood) and one posted message wakes the window for a
// burst; dropped when there is no window.
void post_chat_notice(std::uint8_t kind, const std::string& text);
// The window, or nullptr (for the owners' IsDialogMessageW).
void* chat_window_handle();
// The file dialog (or the agent's notice); a chosen file goes to send_file.
void pick_file_to_send(void* owner);
// Opens the downloads folder in Explorer (as the signed-in user in the agent).
void open_downloads_folder();
// The dropped paths in order; releases the drop handle.
std::vector<std::string> dropped_files(void* drop);
#endif

}  // namespace vantrel
