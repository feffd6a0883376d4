#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <thread>

#include "app/app_state.h"
#include "app/install.h"
#include "app/main_logic.h"
#include "app/main_paint.h"
#include "app/main_paint_win.h"
#include "app/main_window.h"
#include "app/main_workers.h"
#include "app/self_update.h"
#include "app/web_service.h"
#include "comms/chatwin.h"
#include "comms/host_files.h"
#include "comms/hostcalls.h"
#include "drawing/wide.h"
#include "drawing/window_helpers.h"
#include "ground/env.h"
#include "ground/files.h"
#include "ground/syserr.h"
#include "ground/text.h"
#include "ground/wide_win.h"
#include "host/clipboard.h"
#include "host/consent.h"
#include "host/host.h"
#include "service/agent_pipe.h"
#include "service/paths.h"
#include "service/service_win.h"
#include "service/status_log.h"
#include "transport/crypto.h"
#include "transport/discovery.h"
#include "transport/idclient.h"
#include "transport/identity.h"
#include "transport/settings.h"
#include "web/account.h"
#include "web/https.h"

namespace vantrel {

namespace {

constexpr wchar_t MAIN_CLASS[] = L"VantrelMain";
constexpr int ID_LIST = 104;
constexpr int ID_ADDRESS = 105;
constexpr UINT TIMER_LAN = 1;
constexpr UINT TIMER_COPY = 2;
constexpr UINT TRAY_ID = 1;

// Window-thread state beside the record: the fonts as their own type, the
// open requests waiting for their posted message, the start-time trace.
MainFonts g_fonts{};
std::deque<OpenRequest> g_open_queue;
bool g_first_paint_done = false;

// ---- small helpers ---------------------------------------------------------------

AppState* app() { return app_state(); }

const MainWindowRecord* record() {
    AppState* a = app_state();
    return a ? a->main_window.get() : nullptr;
}

HWND hwnd_of(void* h) { return static_cast<HWND>(h); }

HWND main_hwnd() {
    const MainWindowRecord* w = record();
    return w ? hwnd_of(w->window) : nullptr;
}

HWND button(MainButton id) {
    HWND w = main_hwnd();
    return w ? GetDlgItem(w, static_cast<int>(id)) : nullptr;
}

void repaint_main() {
    if (HWND w = main_hwnd()) InvalidateRect(w, nullptr, FALSE);
}

void restore_and_raise(HWND w) {
    ShowWindow(w, SW_RESTORE);
    SetForegroundWindow(w);
}

std::string read_address_field() {
    const MainWindowRecord* w = record();
    if (!w) return {};
    std::wstring text(513, L'\0');
    const int n = GetWindowTextW(hwnd_of(w->address_field), text.data(), 513);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return std::string(trim_white_space(from_wide(text)));
}

void set_address_field(const std::string& text) {
    if (const MainWindowRecord* w = record()) SetWindowTextW(hwnd_of(w->address_field), to_wide(text).c_str());
}

void focus_address_field() {
    if (const MainWindowRecord* w = record()) SetFocus(hwnd_of(w->address_field));
}

OwnAddresses own_addresses(AppState& a) { return {a.id_digits, a.local_address, local_ipv4_addresses()}; }

std::vector<std::u16string> current_environment() {
    std::vector<std::u16string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return entries;
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(ground::as_u16(std::wstring_view(p)));
    FreeEnvironmentStringsW(block);
    return entries;
}

// Starts this program with `args`; `environment` replaces the inherited one
// when given. Not waited for.
Status start_own_process(const std::vector<std::u16string>& args,
                         const std::optional<std::vector<std::u16string>>& environment) {
    const std::optional<std::wstring> exe = own_program_path();
    if (!exe) return fail(ErrorKind::NotFound, "δεν βρέθηκε το αρχείο του προγράμματος");
    const std::u16string command = child_command_line(ground::as_u16(*exe), args);
    std::wstring line(command.begin(), command.end());
    std::u16string block;
    void* env = nullptr;
    DWORD flags = 0;
    if (environment) {
        block = environment_block(*environment);
        env = block.data();
        flags |= CREATE_UNICODE_ENVIRONMENT;
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe->c_str(), line.data(), nullptr, nullptr, FALSE, flags, env, nullptr, &si, &pi)) {
        return fail(system_error(GetLastError()));
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

// ---- tray icon ----------------------------------------------------------------------

UINT taskbar_created_message() {
    static const UINT id = RegisterWindowMessageW(L"TaskbarCreated");
    return id;
}

NOTIFYICONDATAW tray_data(HWND w) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = w;
    nid.uID = TRAY_ID;
    return nid;
}

void show_tray_icon(HWND w, const std::string& tip) {
    NOTIFYICONDATAW nid = tray_data(w);
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = WM_APP_TRAY;
    nid.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    const std::wstring wide_tip = to_wide(tip).substr(0, 127);
    wcsncpy(nid.szTip, wide_tip.c_str(), 127);
    if (!Shell_NotifyIconW(NIM_ADD, &nid)) Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void delete_tray_icon(HWND w) {
    NOTIFYICONDATAW nid = tray_data(w);
    Shell_NotifyIconW(NIM_DELETE, &nid);
}

std::string tray_tip(AppState& a) { return "Vantrel · ID " + a.id_text; }

int tray_menu(HWND w, int autostart, bool full_access) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return 0;
    AppendMenuW(menu, MF_STRING, 201, L"Άνοιγμα του Vantrel");
    SetMenuDefaultItem(menu, 201, FALSE);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    if (autostart == 2) {
        AppendMenuW(menu, MF_STRING | MF_GRAYED, 202, L"Εκκίνηση με τα Windows (μετά την εγκατάσταση)");
    } else {
        AppendMenuW(menu, MF_STRING | (autostart == 1 ? MF_CHECKED : 0), 202, L"Εκκίνηση με τα Windows");
    }
    AppendMenuW(menu, MF_STRING | (full_access ? MF_CHECKED : 0), 204, L"Πλήρης πρόσβαση (UAC, οθόνη κλειδώματος)…");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, 203, L"Έξοδος");
    SetForegroundWindow(w);
    POINT pt{};
    GetCursorPos(&pt);
    const int chosen = static_cast<int>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, pt.x, pt.y, 0, w, nullptr));
    PostMessageW(w, WM_NULL, 0, 0);
    DestroyMenu(menu);
    return chosen;
}

int autostart_state(AppState& a) {
    if (!a.installed_copy) return 2;
    BYTE data[2048];
    DWORD size = sizeof data;
    const LSTATUS r = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Vantrel",
                                   RRF_RT_REG_SZ, nullptr, data, &size);
    return r == ERROR_SUCCESS && size >= 3 ? 1 : 0;
}

void tray_menu_clicked(HWND w, AppState& a) {
    const int autostart = autostart_state(a);
    const bool full = service_installed();
    switch (tray_menu(w, autostart, full)) {
        case 201:
            restore_and_raise(w);
            break;
        case 202:
            if (!set_autostart(autostart != 1)) {
                message_box("Δεν άλλαξε η ρύθμιση εκκίνησης με τα Windows.", BOX_OK | BOX_ICON_ERROR);
            }
            break;
        case 203:
            if (connected_peer_name(a) &&
                message_box("Κάποιος είναι συνδεδεμένος σε αυτόν τον υπολογιστή. Έξοδος από το Vantrel και "
                            "τερματισμός της σύνδεσης;",
                            BOX_YES_NO | BOX_ICON_QUESTION) != BOX_RESULT_YES) {
                break;
            }
            PostMessageW(w, WM_APP_QUIT, 0, 0);
            break;
        case 204: {
            const std::string question =
                full ? "Απενεργοποίηση της πλήρους πρόσβασης;\n\nΤο Vantrel θα δουλεύει ως απλό πρόγραμμα: δεν θα "
                       "χειρίζεται παράθυρα που τρέχουν ως διαχειριστής, τα παράθυρα UAC και την οθόνη κλειδώματος."
                     : "Ενεργοποίηση πλήρους πρόσβασης;\n\nΤο Vantrel εγκαθίσταται ως υπηρεσία των Windows. Έτσι, "
                       "όποιος συνδέεται (με την αποδοχή σας ή με τον μόνιμο κωδικό) μπορεί να χειριστεί και:\n"
                       "  • προγράμματα που τρέχουν ως διαχειριστής\n  • τα παράθυρα «Να επιτρέπεται…;» (UAC)\n"
                       "  • την οθόνη κλειδώματος των Windows, και μετά από επανεκκίνηση\n\nΤο ID και ο μόνιμος "
                       "κωδικός μένουν ίδια. Θα ζητηθεί άδεια διαχειριστή.";
            if (message_box(question, BOX_YES_NO | BOX_ICON_QUESTION) == BOX_RESULT_YES) set_full_access(full);
            break;
        }
        default:
            break;
    }
}

// ---- commands ----------------------------------------------------------------------------

void connect_clicked();

// Starts a role of this program for the user's command: the status line
// says what started, a box why it did not (`failed` leads its text).
void start_role(const std::vector<std::u16string>& args, const std::optional<std::vector<std::u16string>>& environment,
                const std::string& started, const std::string& failed) {
    const Status st = start_own_process(args, environment);
    if (st) {
        set_status_line(started);
    } else {
        message_box(failed + st.error().text, BOX_OK | BOX_ICON_ERROR);
    }
}

void start_call_process(DeviceId id) {
    const std::string text = format_device_id(id);
    start_role({u"call", utf8_to_utf16(text)}, std::nullopt, "Κλήση προς " + text + "…", "Δεν ξεκίνησε η κλήση: ");
}

void connect_clicked() {
    AppState* a = app();
    if (!a || !record()) return;
    const std::string typed = read_address_field();
    if (typed.empty()) {
        message_box("Γράψτε το ID του άλλου υπολογιστή (π.χ. 123 456 789) ή επιλέξτε από τη λίστα του δικτύου σας.",
                    BOX_OK | BOX_ICON_INFO);
        focus_address_field();
        return;
    }
    if (is_own_address(typed, own_addresses(*a))) {
        message_box("Αυτός είναι ο υπολογιστής που χρησιμοποιείτε τώρα (ID " + a->id_text +
                        ").\n\nΑπό εδώ συνδέεστε σε άλλους υπολογιστές· στον χώρο σας επιλέξτε τον υπολογιστή που "
                        "θέλετε να διαχειριστείτε.",
                    BOX_OK | BOX_ICON_INFO);
        a->pending_open_mode.set(std::nullopt);
        return;
    }
    const std::string target = connect_target(typed);
    const std::optional<std::string> mode = a->pending_open_mode.exchange(std::nullopt);
    start_role({u"connect", utf8_to_utf16(target)}, connect_child_environment(current_environment(), mode),
               "Σύνδεση στο " + target + "… Ο άλλος πρέπει να πατήσει «Αποδοχή».", "Δεν ξεκίνησε η σύνδεση: ");
}

void call_clicked() {
    AppState* a = app();
    if (!a || !record()) return;
    const std::string typed = read_address_field();
    const std::optional<DeviceId> id = parse_device_id(typed);
    if (!id) {
        message_box("Γράψτε στο «ID ή IP» το ID του υπολογιστή που θέλετε να καλέσετε.", BOX_OK | BOX_ICON_INFO);
        focus_address_field();
        return;
    }
    if (is_own_address(typed, own_addresses(*a))) {
        connect_clicked();
        return;
    }
    start_call_process(*id);
}

void copy_clicked(int id) {
    AppState* a = app();
    HWND w = main_hwnd();
    if (!a || !w) return;
    std::string text;
    if (id == static_cast<int>(MainButton::CopyId)) {
        for (char c : a->id_text) {
            if (c >= '0' && c <= '9') text += c;
        }
    } else {
        text = a->access_code_text.get();
    }
    if (!set_clipboard_text(w, text)) return;
    a->copied_control.set(id);
    InvalidateRect(GetDlgItem(w, id), nullptr, FALSE);
    SetTimer(w, TIMER_COPY, 1500, nullptr);
}

void new_access_code_clicked() {
    AppState* a = app();
    if (!a || !record()) return;
    if (a->service_mode) {
        std::optional<AgentInfo> info;
        if (auto reply = agent_request("NEWPW")) info = parse_agent_info(*reply);
        if (info) {
            apply_service_status(*a, *info);
        } else {
            message_box("Η υπηρεσία Vantrel δεν απάντησε. Δοκιμάστε ξανά σε λίγο.", BOX_OK | BOX_ICON_INFO);
        }
    } else {
        const std::string code = random_numeric_code();
        host_set_access_code(*a->host_state, code);
        a->access_code_text.set(code);
    }
    repaint_main();
}

void account_clicked() {
    AppState* a = app();
    if (!a || !record()) return;
    const AccountState state = a->account_state.get();
    switch (state.kind) {
        case AccountState::Kind::NotLinked:
            if (!a->account_busy.exchange(true)) start_link_account();
            break;
        case AccountState::Kind::Linking:
            open_https_url(state.url);
            break;
        case AccountState::Kind::Linked: {
            const std::optional<std::string> token = a->account_token.get();
            if (token && !a->account_busy.exchange(true)) start_open_web_space(*token);
            break;
        }
    }
}

void unlink_account_clicked() {
    AppState* a = app();
    if (!a || !record()) return;
    const AccountState state = a->account_state.get();
    if (state.kind != AccountState::Kind::Linked) return;
    const std::string whom = state.info.email.empty() ? "τον λογαριασμό" : "τον λογαριασμό " + state.info.email;
    const std::string question = "Αποσύνδεση αυτού του υπολογιστή από " + whom +
                                 ";\n\nΘα σταματήσει να ενημερώνεται στον χώρο σας στο " +
                                 std::string(BUILTIN_WEB_HOST) + ". Οι συνδέσεις με ID συνεχίζουν κανονικά.";
    if (message_box(question, BOX_YES_NO | BOX_ICON_QUESTION) != BOX_RESULT_YES) return;
    const std::optional<std::string> token = a->account_token.exchange(std::nullopt);
    delete_account_token();
    if (a->service_mode) (void)agent_request("TOKEN-");
    set_account_state(AccountState::not_linked());
    if (token) start_unlink_account(*token);
}

void refresh_update_button() {
    AppState* a = app();
    HWND b = button(MainButton::Install);
    if (!a || !b) return;
    const UpdateState::Kind kind = a->update_state.with([](const UpdateState& s) { return s.kind; });
    const bool enabled = kind == UpdateState::Kind::Available || (kind == UpdateState::Kind::Idle && !a->installed_copy);
    EnableWindow(b, enabled ? TRUE : FALSE);
    InvalidateRect(b, nullptr, FALSE);
}

void update_clicked() {
    AppState* a = app();
    if (!a || !record()) return;
    const std::optional<ReleaseInfo> release =
        a->update_state.with([](const UpdateState& s) { return pending_update_snapshot(s); });
    if (!release) return;
    const std::string question =
        connected_peer_name(*a)
            ? "Ενημέρωση στην έκδοση " + release->version +
                  ";\n\nΚάποιος είναι συνδεδεμένος σε αυτόν τον υπολογιστή: η σύνδεση θα κλείσει. Το Vantrel θα "
                  "κλείσει και θα ανοίξει ξανά μόνο του σε λίγα δευτερόλεπτα."
            : "Ενημέρωση στην έκδοση " + release->version +
                  ";\n\nΤο Vantrel θα κλείσει και θα ανοίξει ξανά μόνο του σε λίγα δευτερόλεπτα.";
    if (message_box(question, BOX_YES_NO | BOX_ICON_QUESTION) != BOX_RESULT_YES) return;
    a->update_state.set(UpdateState{UpdateState::Kind::Downloading, {}, release->version});
    refresh_update_button();
    start_thread([r = *release] { install_update(r); }).detach();
}

}  // namespace

void offer_full_access() {
    (void)write_file(join_path(data_dir(), FULL_ACCESS_OFFERED_FILE), std::string_view("1"));
    if (message_box(FULL_ACCESS_OFFER_TEXT, BOX_YES_NO | BOX_ICON_QUESTION) == BOX_RESULT_YES) set_full_access(false);
}

void update_code_buttons() {
    AppState* a = app();
    if (!a || !record()) return;
    const int show = a->strict_mode ? SW_SHOW : SW_HIDE;
    ShowWindow(button(MainButton::CopyCode), show);
    ShowWindow(button(MainButton::NewCode), show);
    repaint_main();
}

namespace {

void discovery_list_pick(int code) {
    AppState* a = app();
    const MainWindowRecord* w = record();
    if (!a || !w) return;
    const LRESULT sel = SendMessageW(hwnd_of(w->list_box), LB_GETCURSEL, 0, 0);
    if (sel < 0) return;
    const std::optional<LanEntry> entry = a->lan_list.with([&](const std::vector<LanEntry>& list) {
        return static_cast<std::size_t>(sel) < list.size() ? std::optional<LanEntry>(list[sel]) : std::nullopt;
    });
    if (!entry) return;
    set_address_field(lan_pick_text(*entry));
    if (code == LBN_DBLCLK) connect_clicked();
}

// `ask_before_call`: a call that the call button did not start is asked
// about first, in front even while the window is hidden.
void handle_open_request(const std::string& target, const std::optional<std::string>& mode) {
    AppState* a = app();
    HWND w = main_hwnd();
    if (!a || !w) return;
    const std::optional<std::string> kept = kept_open_mode(mode);
    a->pending_open_mode.set(kept);
    set_address_field(target);
    if (kept && *kept == "call") {
        a->pending_open_mode.set(std::nullopt);
        const std::optional<DeviceId> id = parse_device_id(target);
        if (!id) return;
        if (is_own_address(target, own_addresses(*a))) {
            connect_clicked();
            return;
        }
        if (message_box(call_question_text(format_device_id(*id)),
                        BOX_YES_NO | BOX_ICON_QUESTION | BOX_FOREGROUND) != BOX_RESULT_YES) {
            return;
        }
        start_call_process(*id);
        return;
    }
    restore_and_raise(w);
    connect_clicked();
}

// ---- LAN list ------------------------------------------------------------------------

void refresh_lan_list() {
    AppState* a = app();
    const MainWindowRecord* w = record();
    if (!a || !w) return;
    const std::vector<LanEntry> fresh =
        build_lan_list(a->discovered_hosts->fresh(std::chrono::steady_clock::now()), std::chrono::steady_clock::now());
    HWND list_box = hwnd_of(w->list_box);
    const bool changed = a->lan_list.with([&](std::vector<LanEntry>& current) {
        if (current == fresh) return false;
        const LRESULT sel = SendMessageW(list_box, LB_GETCURSEL, 0, 0);
        const std::optional<std::size_t> old_index =
            sel >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(sel)) : std::nullopt;
        const std::optional<std::size_t> new_index = lan_selection_after(current, old_index, fresh);
        SendMessageW(list_box, LB_RESETCONTENT, 0, 0);
        for (const LanEntry& e : fresh) {
            SendMessageW(list_box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(to_wide(lan_item_text(e)).c_str()));
        }
        if (new_index) SendMessageW(list_box, LB_SETCURSEL, static_cast<WPARAM>(*new_index), 0);
        current = fresh;
        return true;
    });
    if (!changed) return;
    ShowWindow(list_box, fresh.empty() ? SW_HIDE : SW_SHOW);
    InvalidateRect(hwnd_of(w->window), nullptr, FALSE);
}

// ---- painting ------------------------------------------------------------------------

MainView main_view(AppState& a, HWND w) {
    MainView v;
    v.id_text = a.id_text;
    v.access_code_text = a.access_code_text.get();
    v.local_address = a.local_address;
    v.status_line = a.status_line.get();
    v.id_server_state = a.id_server_state.get();
    v.peer_connected = connected_peer_name(a).has_value();
    v.strict_mode = a.strict_mode;
    v.lan_empty = a.lan_list.with([](const std::vector<LanEntry>& l) { return l.empty(); });
    const MainWindowRecord* r = a.main_window.get();
    v.address_focused = r && GetFocus() == hwnd_of(r->address_field);
    const AccountState account = a.account_state.get();
    v.account.kind = static_cast<AccountView::Kind>(account.kind);
    v.account.approval_code = account.code;
    v.account.name = account.info.name;
    (void)w;
    return v;
}

ButtonView button_view(AppState& a, const DRAWITEMSTRUCT& item) {
    ButtonView b;
    b.id = static_cast<MainButton>(item.CtlID);
    b.pressed = (item.itemState & ODS_SELECTED) != 0;
    b.disabled = (item.itemState & ODS_DISABLED) != 0;
    b.focused = (item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0;
    b.copied = a.copied_control.get() == static_cast<int>(item.CtlID);
    b.has_permanent_password = a.permanent_password_copy.get().has_value();
    const AccountState account = a.account_state.get();
    b.account.kind = static_cast<AccountView::Kind>(account.kind);
    b.account.approval_code = account.code;
    b.account.name = account.info.name;
    const UpdateState update = a.update_state.get();
    b.update.kind = static_cast<UpdateView::Kind>(update.kind);
    b.update.version = update.kind == UpdateState::Kind::Available ? update.release.version : update.version;
    b.update.title = update.release.title;
    b.installed_copy = a.installed_copy;
    b.installed_file_exists = GetFileAttributesW(to_wide(installed_exe_path()).c_str()) != INVALID_FILE_ATTRIBUTES;
    return b;
}

void write_start_trace() {
    const std::optional<std::string> path = get_env("KIVRA_START_TRACE");
    if (!path || path->empty()) return;
    FILETIME creation{}, exit_time{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit_time, &kernel, &user)) return;
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    auto ticks = [](const FILETIME& f) {
        return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    const std::uint64_t c = ticks(creation), n = ticks(now);
    const std::uint64_t ms = n > c ? (n - c) / 10000 : 0;
    (void)append_file(*path, "first-paint-ms " + std::to_string(ms) + "\n");
}

// ---- window procedure ------------------------------------------------------------------

bool is_main_button(HWND w, HWND candidate) {
    if (!candidate || GetParent(candidate) != w) return false;
    const int id = GetDlgCtrlID(candidate);
    switch (static_cast<MainButton>(id)) {
        case MainButton::Connect:
        case MainButton::NewCode:
        case MainButton::Disconnect:
        case MainButton::Install:
        case MainButton::Chat:
        case MainButton::CopyId:
        case MainButton::CopyCode:
        case MainButton::Account:
        case MainButton::Security:
        case MainButton::Call:
            return true;
    }
    return false;
}

void on_command(AppState& a, int id, int code) {
    if (id == ID_LIST) {
        if (code == LBN_SELCHANGE || code == LBN_DBLCLK) discovery_list_pick(code);
        return;
    }
    if (id == ID_ADDRESS) {
        if (code == EN_SETFOCUS || code == EN_KILLFOCUS) repaint_main();
        return;
    }
    if (code != BN_CLICKED) return;
    switch (static_cast<MainButton>(id)) {
        case MainButton::Connect:
            connect_clicked();
            break;
        case MainButton::NewCode:
            new_access_code_clicked();
            break;
        case MainButton::Disconnect:
            if (a.service_mode) {
                start_thread([] { (void)agent_request("DISCONNECT"); }).detach();
            } else {
                host_disconnect(*a.host_state);
            }
            break;
        case MainButton::Install: {
            const UpdateState::Kind kind = a.update_state.with([](const UpdateState& s) { return s.kind; });
            if (kind == UpdateState::Kind::Available) {
                update_clicked();
            } else if (kind == UpdateState::Kind::Idle) {
                run_installer();
            }
            break;
        }
        case MainButton::Chat:
            show_chat_window();
            break;
        case MainButton::CopyId:
        case MainButton::CopyCode:
            copy_clicked(id);
            break;
        case MainButton::Account:
            account_clicked();
            break;
        case MainButton::Security:
            run_access_window();
            break;
        case MainButton::Call:
            call_clicked();
            break;
    }
}

void on_refresh(AppState& a) {
    const bool someone = connected_peer_name(a).has_value();
    ShowWindow(button(MainButton::Disconnect), someone ? SW_SHOW : SW_HIDE);
    ShowWindow(button(MainButton::Chat), someone && !a.service_mode ? SW_SHOW : SW_HIDE);
    refresh_update_button();
    InvalidateRect(button(MainButton::Account), nullptr, FALSE);
    repaint_main();
}

LRESULT CALLBACK main_window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    AppState* a = app_state();
    const MainWindowRecord* r = a ? a->main_window.get() : nullptr;
    if (!r) {
        if (msg == WM_MEASUREITEM) {
            reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->itemHeight = 34;
            return TRUE;
        }
        return DefWindowProcW(w, msg, wp, lp);
    }
    if (msg == taskbar_created_message() && msg != 0) {
        show_tray_icon(w, tray_tip(*a));
        return 0;
    }
    switch (msg) {
        case WM_DESTROY:
            delete_tray_icon(w);
            PostQuitMessage(0);
            return 0;
        case WM_PAINT:
            paint_main_window(w, main_view(*a, w), g_fonts, r->scale);
            if (!g_first_paint_done) {
                g_first_paint_done = true;
                write_start_trace();
            }
            return 0;
        case WM_CLOSE:
            ShowWindow(w, SW_HIDE);
            if (!a->close_hint_shown.exchange(true)) {
                NOTIFYICONDATAW nid = tray_data(w);
                nid.uFlags = NIF_INFO;
                wcsncpy(nid.szInfoTitle, L"Το Vantrel συνεχίζει να τρέχει", 63);
                wcsncpy(nid.szInfo,
                        to_wide("Μπορείτε να δέχεστε συνδέσεις και με κλειστό παράθυρο. Ανοίγει από το εικονίδιο "
                                "δίπλα στο ρολόι· έξοδος με δεξί κλικ.")
                            .c_str(),
                        255);
                nid.dwInfoFlags = NIIF_INFO;
                Shell_NotifyIconW(NIM_MODIFY, &nid);
            }
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_SETCURSOR:
            if (is_main_button(w, reinterpret_cast<HWND>(wp))) {
                SetCursor(LoadCursorW(nullptr, IDC_HAND));
                return TRUE;
            }
            return DefWindowProcW(w, msg, wp, lp);
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
            if (item->CtlType == ODT_LISTBOX) {
                const std::optional<LanItemView> row = a->lan_list.with([&](const std::vector<LanEntry>& l) {
                    return item->itemID < l.size()
                               ? std::optional<LanItemView>(LanItemView{l[item->itemID].name, l[item->itemID].address})
                               : std::nullopt;
                });
                draw_discovery_item(*item, row, g_fonts, r->scale);
            } else if (item->CtlType == ODT_BUTTON) {
                draw_main_button(*item, button_view(*a, *item), g_fonts, r->scale);
            }
            return TRUE;
        }
        case WM_MEASUREITEM:
            reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->itemHeight =
                static_cast<UINT>(std::lround(34.0f * r->scale));
            return TRUE;
        case WM_COPYDATA: {
            const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
            if (!cds) return 1;
            // Decoded here, acted on later: the sender waits only for this.
            if (auto request = decode_open_request(cds->lpData, cds->cbData)) {
                g_open_queue.push_back(std::move(*request));
                PostMessageW(w, WM_APP_OPEN, 0, 0);
            }
            return 1;
        }
        case WM_CONTEXTMENU:
            if (reinterpret_cast<HWND>(wp) == hwnd_of(r->account_button)) {
                unlink_account_clicked();
                return 0;
            }
            return DefWindowProcW(w, msg, wp, lp);
        case WM_COMMAND:
            on_command(*a, LOWORD(wp), HIWORD(wp));
            return 0;
        case WM_TIMER:
            if (wp == TIMER_COPY) {
                KillTimer(w, TIMER_COPY);
                if (const std::optional<int> id = a->copied_control.exchange(std::nullopt)) {
                    InvalidateRect(GetDlgItem(w, *id), nullptr, FALSE);
                }
            } else {
                refresh_lan_list();
            }
            return 0;
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX: {
            HDC dc = reinterpret_cast<HDC>(wp);
            SetTextColor(dc, RGB(0x0F, 0x1E, 0x33));
            SetBkColor(dc, RGB(0xFF, 0xFF, 0xFF));
            return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
        }
        case WM_APP_REFRESH:
            on_refresh(*a);
            return 0;
        case WM_APP_TRAY:
            switch (LOWORD(lp)) {
                case WM_LBUTTONUP:
                case WM_LBUTTONDBLCLK:
                    restore_and_raise(w);
                    break;
                case WM_CONTEXTMENU:
                case WM_RBUTTONUP:
                    tray_menu_clicked(w, *a);
                    break;
                default:
                    break;
            }
            return 0;
        case WM_APP_QUIT:
            delete_tray_icon(w);
            DestroyWindow(w);
            return 0;
        case WM_APP_OPEN:
            if (!g_open_queue.empty()) {
                const OpenRequest request = std::move(g_open_queue.front());
                g_open_queue.pop_front();
                handle_open_request(request.target, request.mode);
            }
            return 0;
        default:
            return DefWindowProcW(w, msg, wp, lp);
    }
}

// ---- start ------------------------------------------------------------------------------

std::optional<std::string> canonical_or_given(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    if (auto c = canonical_path(*path)) return c;
    return path;
}

std::optional<std::string> window_program_path(HWND other) {
    DWORD pid = 0;
    GetWindowThreadProcessId(other, &pid);
    if (pid == 0) return std::nullopt;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return std::nullopt;
    std::wstring buffer(1024, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    const BOOL ok = QueryFullProcessImageNameW(process, 0, buffer.data(), &size);
    CloseHandle(process);
    if (!ok) return std::nullopt;
    buffer.resize(size);
    return from_wide(buffer);
}

// True when this start ends here (the other window took the request).
bool hand_over_to_running_window(const std::optional<OpenRequest>& open, bool background) {
    HWND other = FindWindowW(MAIN_CLASS, nullptr);
    if (!other) return false;
    const std::optional<std::string> own = canonical_or_given(own_program_file());
    const std::optional<std::string> theirs = canonical_or_given(window_program_path(other));
    if (same_program(own, theirs)) {
        HandOver plan = hand_over_plan(open, background);
        if (plan.copy_data) {
            COPYDATASTRUCT cds{};
            cds.dwData = COPYDATA_OPEN_REQUEST;
            cds.cbData = static_cast<DWORD>(plan.copy_data->size() * 2);
            cds.lpData = plan.copy_data->data();
            SendMessageW(other, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
        }
        if (plan.bring_forward) restore_and_raise(other);
        return true;
    }
    PostMessageW(other, WM_APP_QUIT, 0, 0);
    PostMessageW(other, WM_CLOSE, 0, 0);
    for (int i = 0; i < 40 && FindWindowW(MAIN_CLASS, nullptr); ++i) Sleep(150);
    Sleep(300);
    return false;
}

bool service_running_or_starting() {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm) return false;
    SC_HANDLE service = OpenServiceW(scm, to_wide(SERVICE_NAME).c_str(), SERVICE_QUERY_STATUS);
    bool active = false;
    if (service) {
        SERVICE_STATUS status{};
        if (QueryServiceStatus(service, &status)) {
            active = status.dwCurrentState == SERVICE_START_PENDING || status.dwCurrentState == SERVICE_RUNNING;
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(scm);
    return active;
}

ServiceCheckOutcome check_service() {
    ServiceCheckSystem sys;
    sys.service_active = service_running_or_starting;
    sys.info_request = [](int deadline) {
        AgentClientOptions options;
        options.deadline_ms = deadline;
        return agent_request("INFO", options);
    };
    sys.query = [](int deadline) {
        AgentClientOptions options;
        options.deadline_ms = deadline;
        return query_agent_info(options);
    };
    sys.now = [] { return std::chrono::steady_clock::now(); };
    sys.sleep = [](int ms) { Sleep(static_cast<DWORD>(ms)); };
    return run_service_check(sys);
}

std::optional<TcpListener> bind_main_listener() {
    for (const PortTry& t : listener_port_plan()) {
        if (auto l = TcpListener::bind("0.0.0.0", t.port)) return std::move(*l);
        if (t.pause_after_failure_ms > 0) Sleep(static_cast<DWORD>(t.pause_after_failure_ms));
    }
    return std::nullopt;
}

HWND create_child(const wchar_t* cls, DWORD style, const ScaledRect& rc, int id, HWND parent, HFONT font) {
    HWND h = CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | style, rc.x, rc.y, rc.w, rc.h, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (h && font) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return h;
}

HWND create_owner_draw_button(HWND parent, HFONT font, float x, float y, float w, float h, MainButton id,
                              float scale) {
    return create_child(L"BUTTON", WS_TABSTOP | BS_OWNERDRAW, scale_rect(x, y, w, h, scale), static_cast<int>(id),
                        parent, font);
}

HWND create_address_edit(HWND parent, HFONT font, float scale) {
    const float height = 21.75f;
    HWND h = create_child(L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL,
                          scale_rect(164 + 13, 480 + (34 - height) / 2, 752 - 26, height, scale), ID_ADDRESS, parent,
                          font);
    if (h) {
        SendMessageW(h, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"π.χ. 374 348 443 ή 192.168.1.20"));
    }
    return h;
}

}  // namespace

Status run_main_window(const std::optional<OpenRequest>& open, bool background) {
    // A restarted copy waits for the old window; one window per user.
    after_update_cleanup();
    if (hand_over_to_running_window(open, background)) return {};

    // Who this computer is.
    const std::string local_address = local_ip_address().value_or("127.0.0.1");
    const std::string folder = data_dir();
    auto identity = load_or_create_identity(folder);
    if (!identity) return fail(identity.error());
    auto shared_identity = std::make_shared<const Identity>(std::move(*identity));
    const DeviceId id = shared_identity->device_id();

    // In front of the service's agent, or a host of its own.
    const ServiceCheckOutcome service = check_service();
    const bool service_mode = service.service_mode;
    const std::string access_code = service_mode ? service.info.access_code : random_numeric_code();

    HostOptions options;
    options.on_status = [](const std::string& text) { set_status_line(text); };
    options.identity = shared_identity;
    options.access_code = access_code;
    options.consent_prompt = consent_prompt_closure();
    const bool strict = strict_access_enabled();
    options.strict_access = strict;
    options.accepts_calls = true;
    options.make_session_calls = host_session_calls();
    use_web_service(options);
    add_file_transfer_hooks(options.hooks);
    auto host = host_state_new(std::move(options));
    const std::optional<PermanentPassword> permanent = load_permanent_password();

    // Standalone: the listener, the announcer and the first status line.
    std::string first_status;
    std::string server;
    if (!service_mode) {
        server = id_server_address(folder);
        host_set_permanent_password(*host, permanent);
        const bool awake = permanent && permanent->no_prompt;
        SetThreadExecutionState(ES_CONTINUOUS | (awake ? ES_SYSTEM_REQUIRED : 0));
        if (std::optional<TcpListener> listener = bind_main_listener()) {
            const std::uint16_t port = listener->local_port();
            start_thread([host, l = std::move(*listener)]() mutable { host_accept_thread(host, std::move(l)); })
                .detach();
            start_thread([id, port] { discovery_announcer(computer_name(), id, port); }).detach();
            first_status = "Σε αναμονή. Θα ερωτηθείτε πριν συνδεθεί κάποιος σε αυτόν τον υπολογιστή.";
        } else {
            first_status =
                "Σε αναμονή. Οι απευθείας συνδέσεις στο τοπικό δίκτυο είναι κλειστές (οι θύρες είναι πιασμένες)· η "
                "σύνδεση με ID λειτουργεί κανονικά.";
        }
    } else {
        first_status = "Πλήρης πρόσβαση ενεργή (υπηρεσία Windows).";
    }

    // Nearby computers, in both modes; this computer's own announcements are left out.
    auto hosts = std::make_shared<DiscoveredHosts>();
    {
        std::vector<std::string> own;
        if (ip_address_bytes(local_address)) own.push_back(local_address);
        own.push_back("127.0.0.1");
        start_thread([own, id, hosts] { discovery_listener(own, id, hosts); }).detach();
    }

    AppStart start;
    start.service_mode = service_mode;
    start.agent_info = service.info;
    start.id_text = format_device_id(id);
    start.local_address = local_address;
    start.id_digits = device_id_web(id);
    start.host_state = host;
    start.discovered_hosts = hosts;
    start.access_code_text = access_code;
    start.status_line = first_status;
    start.permanent_password = permanent;
    start.installed_copy = running_from_install_dir();
    start.strict_mode = strict;
    start.background = background;
    set_app_state(std::make_unique<AppState>(std::move(start)));
    AppState& a = *app_state();

    // A stored account link counts as linked until the first account check.
    const std::optional<std::string> token = load_account_token();
    if (token) {
        a.account_token.set(token);
        a.account_state.set(AccountState::linked({}));
    }
    // The service runs but has no agent: say so and watch for it.
    if (service.service_without_agent) {
        std::string line = "Η Πλήρης πρόσβαση δεν είναι διαθέσιμη αυτή τη στιγμή· το Vantrel δουλεύει κανονικά.";
        if (auto last = last_status_line()) line += " Τελευταίο μήνυμα υπηρεσίας: " + *last;
        a.status_line.set(line);
    }
    // A standalone window watches for a service that comes up, so it can
    // restart in front of its agent.
    if (!service_mode) start_watch_agent();
    // The pushes go from a worker, so a silent agent never holds the start.
    if (service_mode) {
        start_agent_start_pushes(agent_start_pushes(token, strict, permanent, service.info));
        apply_service_status(a, service.info);
        start_poll_agent_status();
    }
    host->chat_sink.set([](std::uint8_t kind, const std::string& text) { post_chat_notice(kind, text); });
    if (!service_mode && !server.empty()) {
        start_thread([server, id, key = shared_identity->public_key(), host] {
            run_id_server_client(server, id, key,
                                 [](bool online, const std::string& text) { show_id_server_status(online, text); },
                                 relay_to_host_session(host));
        }).detach();
    }

    // The scale that fits the logical layout into the work area.
    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    float scale = 1.0f;
    {
        HDC screen = GetDC(nullptr);
        const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
        if (screen) ReleaseDC(nullptr, screen);
        RECT work{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        RECT frame{0, 0, 100, 100};
        AdjustWindowRect(&frame, style, FALSE);
        scale = ui_scale(dpi, work.right - work.left, work.bottom - work.top, frame.right - frame.left,
                         frame.bottom - frame.top);
    }

    if (!register_window_class(MAIN_CLASS, main_window_proc)) {
        return fail(ErrorKind::Other, "δεν δημιουργήθηκε παράθυρο");
    }
    const auto [client_w, client_h] = main_client_size(scale);
    RECT outer{0, 0, client_w, client_h};
    AdjustWindowRect(&outer, style, FALSE);
    HWND w = CreateWindowExW(0, MAIN_CLASS, L"Vantrel 0.9.13", style, CW_USEDEFAULT, CW_USEDEFAULT,
                             outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    if (!w) return fail(ErrorKind::Other, "δεν δημιουργήθηκε παράθυρο");

    set_caption_color(w);
    g_fonts = create_main_fonts(scale);
    HFONT button_font = g_fonts[7];

    MainWindowRecord rec;
    rec.window = w;
    rec.scale = scale;
    HWND account = create_owner_draw_button(w, button_font, 736, 13, 200, 36, MainButton::Account, scale);
    HWND copy_id = create_owner_draw_button(w, button_font, 228, 174, 28, 28, MainButton::CopyId, scale);
    HWND copy_code = create_owner_draw_button(w, button_font, 436, 174, 28, 28, MainButton::CopyCode, scale);
    HWND new_code = create_owner_draw_button(w, button_font, 488, 144, 150, 30, MainButton::NewCode, scale);
    HWND security = create_owner_draw_button(w, button_font, 488, 180, 150, 30, MainButton::Security, scale);
    HWND chat = create_owner_draw_button(w, button_font, 680, 244, 120, 32, MainButton::Chat, scale);
    ShowWindow(chat, SW_HIDE);
    HWND disconnect = create_owner_draw_button(w, button_font, 808, 244, 108, 32, MainButton::Disconnect, scale);
    ShowWindow(disconnect, SW_HIDE);
    HWND list = create_child(L"LISTBOX",
                             WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS |
                                 LBS_NOINTEGRALHEIGHT,
                             scale_rect(48, 398, 864, 66, scale), ID_LIST, w, g_fonts[4]);
    ShowWindow(list, SW_HIDE);
    HWND address = create_address_edit(w, g_fonts[10], scale);
    HWND connect = create_owner_draw_button(w, button_font, 44, 566, 716, 42, MainButton::Connect, scale);
    HWND call = create_owner_draw_button(w, button_font, 772, 566, 144, 42, MainButton::Call, scale);
    HWND install = create_owner_draw_button(w, button_font, 24, 634, 912, 42, MainButton::Install, scale);
    if (a.installed_copy) EnableWindow(install, FALSE);

    rec.buttons = {account, copy_id, copy_code, new_code, security, chat, disconnect, connect, call, install};
    for (std::size_t i = 0; i < g_fonts.size(); ++i) rec.fonts[i] = g_fonts[i];
    rec.disconnect_button = disconnect;
    rec.chat_button = chat;
    rec.list_box = list;
    rec.address_field = address;
    rec.account_button = account;
    a.main_window.set(rec);

    update_code_buttons();
    start_recheck_account();
    start_run_wol_tasks();
    start_check_for_update();
    (void)taskbar_created_message();
    show_tray_icon(w, tray_tip(a));
    ChatCallbacks callbacks;
    callbacks.send_text = [](const std::string& text) -> std::optional<std::string> {
        AppState* s = app_state();
        if (!s) return std::string("δεν υπάρχει ενεργή σύνδεση");
        return send_text_to_peer(*s->host_state, text);
    };
    callbacks.send_file = [](const std::string& path) {
        if (AppState* s = app_state()) send_file_to_peer(*s->host_state, path);
    };
    create_chat_window("Vantrel — Chat και αρχεία", std::move(callbacks));
    SetTimer(w, TIMER_LAN, 1500, nullptr);

    // Show the window (or not), act on a request, or offer full access once.
    if (!(background && !open)) ShowWindow(w, SW_SHOW);
    if (open) {
        handle_open_request(open->target, open->mode);
    } else {
        if (!background && !service_mode && permanent &&
            !read_file_text(join_path(folder, FULL_ACCESS_OFFERED_FILE)) && !service_installed()) {
            start_offer_full_access_later();
        }
        SetFocus(address);
    }

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        HWND chat_window = static_cast<HWND>(chat_window_handle());
        if (chat_window && IsDialogMessageW(chat_window, &msg)) continue;
        if (IsDialogMessageW(w, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    ExitProcess(0);
}

}  // namespace vantrel
