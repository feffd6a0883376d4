// The chat window on Windows.
#include <windows.h>

#include <commdlg.h>
#include <shellapi.h>
#include <wtsapi32.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "app/cmdline.h"
#include "comms/chatqueue.h"
#include "comms/chatwin.h"
#include "comms/transfer.h"
#include "drawing/wide.h"
#include "drawing/window_helpers.h"
#include "ground/files.h"
#include "ground/switches.h"
#include "ground/text.h"
#include "service/as_user_fs.h"

namespace vantrel {

namespace {

constexpr const wchar_t* CHAT_CLASS_NAME = L"VantrelChat";
constexpr UINT WM_CHAT_NOTICE = WM_APP + CHAT_NOTICE_MESSAGE_OFFSET;
constexpr UINT_PTR CHAT_DRAIN_TIMER = 1;

// Notices from every thread wait here; one posted message starts a burst,
// and the window's timer takes the rest in batches. A timer message comes
// only when nothing else is queued, so painting and input go first.
ChatQueue notices;
// The UI thread's account of what the log holds.
ChatLog log_lines;

// Set by the first create_chat_window and never replaced.
std::once_flag callbacks_once;
// Set only after stored_callbacks is filled, so code that reads true here may use the callbacks
// without a lock.
std::atomic<bool> callbacks_stored{false};
ChatCallbacks stored_callbacks;

// Atomic because other threads read it to post notices. It is stored after the controls have been
// created, so threads that see a handle do not find a half-built window.
std::atomic<HWND> chat_window{nullptr};
HWND log_edit = nullptr;
HWND input_edit = nullptr;
// Guards the three button handles below, both when they are created and when they are laid out.
std::mutex buttons_lock;
HWND send_button = nullptr;
HWND send_file_button = nullptr;
HWND downloads_button = nullptr;
// Set before the window is created, because WM_SIZE already uses it for the layout.
double chat_dpi_scale = 1.0;

void move(HWND control, const ChatRect& r) {
    // WM_SIZE can arrive before the controls exist, and a control may have failed to be created;
    // both leave a null handle here.
    if (control) MoveWindow(control, r.x, r.y, r.width, r.height, TRUE);
}

void layout_chat_window(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    const ChatLayout l = chat_layout(client.right - client.left, client.bottom - client.top, chat_dpi_scale);
    move(log_edit, l.log);
    move(input_edit, l.input);
    std::lock_guard lock(buttons_lock);
    move(send_button, l.send);
    move(send_file_button, l.send_file);
    move(downloads_button, l.downloads);
}

HWND create_child_control(HWND parent, HINSTANCE instance, HFONT font, const wchar_t* cls, const std::string& text,
                          DWORD style, DWORD ex_style, int id) {
    // The 10 by 10 size is only a placeholder; layout_chat_window gives the control its real
    // place.
    HWND h = CreateWindowExW(ex_style, cls, to_wide(text).c_str(), style | WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                             parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    if (h) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return h;
}

void apply_to_log(const ChatLogEdit& edit) {
    if (!log_edit) return;
    if (edit.trim > 0) {
        SendMessageW(log_edit, EM_SETSEL, 0, static_cast<LPARAM>(edit.trim));
        SendMessageW(log_edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    }
    SendMessageW(log_edit, EM_SETSEL, static_cast<WPARAM>(edit.from), 0x7FFFFFFF);
    // wchar_t is UTF-16 here, so the text goes as it is.
    const auto* text = reinterpret_cast<const wchar_t*>(edit.text.c_str());
    SendMessageW(log_edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
    const auto held = static_cast<std::size_t>(GetWindowTextLengthW(log_edit));
    if (held != log_lines.length()) log_lines.resync(held);
}

SYSTEMTIME local_time() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return now;
}

void append_local(std::uint8_t kind, const std::string& text) {
    const SYSTEMTIME now = local_time();
    apply_to_log(log_lines.add_line(kind, text, now.wHour, now.wMinute));
}

// One turn: a batch into the log, one show and flash for the burst's first
// text from the other side; the timer runs until a turn finds nothing.
void take_notices(HWND window) {
    const ChatBatch batch = notices.take();
    if (batch.burst_over) {
        KillTimer(window, CHAT_DRAIN_TIMER);
        return;
    }
    const SYSTEMTIME now = local_time();
    apply_to_log(log_lines.add(batch, now.wHour, now.wMinute));
    if (batch.alert) {
        if (!IsWindowVisible(window)) ShowWindow(window, SW_SHOW);
        FlashWindow(window, TRUE);
    }
    SetTimer(window, CHAT_DRAIN_TIMER, CHAT_DRAIN_PERIOD_MS, nullptr);
}

void send_typed_text(HWND window) {
    (void)window;
    // The extra character is for the terminating null that GetWindowTextW writes; the string is
    // then cut to the length it returns, 0 for an empty field or a failure.
    std::wstring buf(CHAT_READ_LIMIT + 1, L'\0');
    const int n = GetWindowTextW(input_edit, buf.data(), CHAT_READ_LIMIT + 1);
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::optional<std::string> text = chat_text_to_send(from_wide(buf));
    if (!text || !callbacks_stored.load() || !stored_callbacks.send_text) return;
    // On an error the input is left as it was, so the user can try again. The field is cleared and
    // the line logged as one's own only once the send has succeeded.
    if (auto error = stored_callbacks.send_text(*text)) {
        append_local(CHAT_KIND_STATUS, "Δεν στάλθηκε: " + *error);
        return;
    }
    SetWindowTextW(input_edit, L"");
    append_local(CHAT_KIND_OWN, *text);
}

// Passes the paths on in their given order. Does nothing until the callbacks are stored, or when
// the role gave no send_file.
void send_each(const std::vector<std::string>& paths) {
    if (!callbacks_stored.load() || !stored_callbacks.send_file) return;
    for (const std::string& p : paths) stored_callbacks.send_file(p);
}

LRESULT CALLBACK chat_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_SIZE:
            layout_chat_window(window);
            return 0;
        case WM_CLOSE:
            ShowWindow(window, SW_HIDE);
            return 0;
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
                case CHAT_ID_SEND: send_typed_text(window); return 0;
                case CHAT_ID_SEND_FILE: pick_file_to_send(window); return 0;
                case CHAT_ID_DOWNLOADS: open_downloads_folder(); return 0;
                default: break;
            }
            break;
        case WM_CTLCOLORSTATIC:
            if (reinterpret_cast<HWND>(lparam) == log_edit) {
                SetBkColor(reinterpret_cast<HDC>(wparam), RGB(255, 255, 255));
                return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
            }
            break;
        case WM_DROPFILES:
            send_each(dropped_files(reinterpret_cast<void*>(wparam)));
            return 0;
        case WM_CHAT_NOTICE:
            take_notices(window);
            return 0;
        case WM_TIMER:
            if (wparam == CHAT_DRAIN_TIMER) {
                take_notices(window);
                return 0;
            }
            break;
        default: break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void create_chat_window(const std::string& title, ChatCallbacks callbacks) {
    bool first = false;
    // Only the first call gets past this. The flag tells it apart from later ones, whose callbacks
    // are dropped unused.
    std::call_once(callbacks_once, [&] {
        stored_callbacks = std::move(callbacks);
        callbacks_stored.store(true);
        first = true;
    });
    if (!first) return;

    HDC screen = GetDC(nullptr);
    // Without a screen DC, 96 dpi is assumed, which gives scale 1.
    chat_dpi_scale = chat_scale(screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96);
    if (screen) ReleaseDC(nullptr, screen);
    const double s = chat_dpi_scale;

    HINSTANCE instance = GetModuleHandleW(nullptr);
    register_window_class(CHAT_CLASS_NAME, chat_wnd_proc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

    const ChatSize size = chat_window_size(s);
    HWND window = CreateWindowExW(0, CHAT_CLASS_NAME, to_wide(title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, size.width, size.height, nullptr, nullptr, instance, nullptr);
    if (!window) return;
    HFONT font = CreateFontW(-scaled(15, s), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");

    log_edit = create_child_control(window, instance, font, L"EDIT", "",
                                    ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY | WS_VSCROLL, WS_EX_CLIENTEDGE,
                                    CHAT_ID_LOG);
    // An edit control's default text limit is far smaller and would stop a long log from growing.
    SendMessageW(log_edit, EM_SETLIMITTEXT, CHAT_LOG_LIMIT, 0);
    input_edit = create_child_control(window, instance, font, L"EDIT", "", ES_AUTOHSCROLL | WS_TABSTOP,
                                      WS_EX_CLIENTEDGE, CHAT_ID_INPUT);
    SendMessageW(input_edit, EM_SETLIMITTEXT, CHAT_INPUT_LIMIT, 0);
    {
        std::lock_guard lock(buttons_lock);
        send_button = create_child_control(window, instance, font, L"BUTTON", "Αποστολή",
                                           BS_DEFPUSHBUTTON | WS_TABSTOP, 0, CHAT_ID_SEND);
        send_file_button = create_child_control(window, instance, font, L"BUTTON", "Αποστολή αρχείου…",
                                                WS_TABSTOP, 0, CHAT_ID_SEND_FILE);
        downloads_button = create_child_control(window, instance, font, L"BUTTON", "Φάκελος ληφθέντων",
                                                WS_TABSTOP, 0, CHAT_ID_DOWNLOADS);
    }
    chat_window.store(window);
    DragAcceptFiles(window, TRUE);
    // Any WM_SIZE sent during creation came before the controls existed, so they are placed here
    // once by hand.
    layout_chat_window(window);
    append_local(CHAT_KIND_STATUS, CHAT_HINT_TEXT);
}

void show_chat_window() {
    HWND window = chat_window.load();
    if (!window) return;
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    if (input_edit) SetFocus(input_edit);
}

void post_chat_notice(std::uint8_t kind, const std::string& text) {
    HWND window = chat_window.load();
    if (!window) return;
    if (notices.push(kind, text) && !PostMessageW(window, WM_CHAT_NOTICE, 0, 0)) notices.post_failed();
}

void* chat_window_handle() { return chat_window.load(); }

void pick_file_to_send(void* owner) {
    // In agent mode no dialog is opened; a status line in the log explains how files are sent
    // instead.
    if (AGENT_MODE.load()) {
        post_chat_notice(CHAT_KIND_STATUS, CHAT_AGENT_FILES_TEXT);
        return;
    }
    // The dialog wants pairs of name and pattern, each ended by a null, with one more null after
    // the last pair. The nulls are pushed one by one because appending a literal stops at its
    // first null.
    std::wstring filter = to_wide("Όλα τα αρχεία");
    filter.push_back(L'\0');
    filter += L"*.*";
    filter.push_back(L'\0');
    filter.push_back(L'\0');
    const std::wstring title = to_wide("Επιλέξτε αρχείο για αποστολή");
    std::wstring result(4096, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = static_cast<HWND>(owner);
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = result.data();
    ofn.nMaxFile = static_cast<DWORD>(result.size());
    ofn.lpstrTitle = title.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    // False covers a cancelled dialog as well as an error, such as a path too long for the 4096
    // character buffer; nothing is sent in either case.
    if (!GetOpenFileNameW(&ofn)) return;
    // The buffer keeps its full length after the call, so it is cut at the first null before
    // conversion.
    result.resize(wcsnlen(result.c_str(), result.size()));
    send_each({from_wide(result)});
}

void open_downloads_folder() {
    const std::string folder = downloads_dir();
    if (AGENT_MODE.load()) {
        // The agent runs as SYSTEM, and the user may point Downloads anywhere
        // with a link: the folder is made as that user, as received files are.
        auto as_user = act_as_session_user()();
        if (!as_user) return;
        (void)create_directories(folder);
    } else {
        (void)create_directories(folder);
    }
    // Explorer by its full path: a search by name would look in the
    // program's own folder (often Downloads) first.
    wchar_t windows[MAX_PATH];
    const UINT wn = GetWindowsDirectoryW(windows, MAX_PATH);
    if (wn == 0 || wn >= MAX_PATH) return;
    const std::wstring explorer = std::wstring(windows, wn) + L"\\explorer.exe";
    const std::vector<std::u16string> args = {utf8_to_utf16(folder)};
    const std::u16string line = child_command_line(std::u16string(explorer.begin(), explorer.end()), args);
    std::wstring command(line.begin(), line.end());
    PROCESS_INFORMATION pi{};
    if (AGENT_MODE.load()) {
        // The folder opens on the signed-in user's desktop, as that user.
        DWORD session = 0;
        if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return;
        HANDLE token = nullptr;
        if (!WTSQueryUserToken(session, &token)) return;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        wchar_t desktop[] = L"winsta0\\default";
        si.lpDesktop = desktop;
        const BOOL ok = CreateProcessAsUserW(token, explorer.c_str(), command.data(), nullptr, nullptr, FALSE,
                                             NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi);
        CloseHandle(token);
        if (!ok) return;
    } else {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!CreateProcessW(explorer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

std::vector<std::string> dropped_files(void* drop) {
    HDROP h = static_cast<HDROP>(drop);
    std::vector<std::string> out;
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    const UINT count = DragQueryFileW(h, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // With no buffer the call returns the length without the terminating null, hence the extra
        // character below: C:\a.txt has length 8, is read into 9 and is cut back to 8.
        const UINT len = DragQueryFileW(h, i, nullptr, 0);
        std::wstring path(len + 1, L'\0');
        const UINT got = DragQueryFileW(h, i, path.data(), len + 1);
        path.resize(got);
        out.push_back(from_wide(path));
    }
    // Frees the memory Windows allocated for the drop, so the handle must not be used again by the
    // caller.
    DragFinish(h);
    return out;
}

}  // namespace vantrel
