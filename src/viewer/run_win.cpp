/*
 * Carries a viewer from the first connection attempt to its end. run_viewer repeats
 * viewer_connect, letting PasswordLoop turn each failure into a wait, a prompt or a final error,
 * then builds the shared state, attaches the file, call and video seams, creates the window and
 * only then starts the receive and keep-alive threads. From there the message loop runs until the
 * window is gone, and the reason left in end_reason decides whether a box is shown. The shared
 * state is never freed, because the detached threads hold references to it.
 */
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <memory>
#include <thread>

#include "comms/chatwin.h"
#include "ground/console.h"
#include "drawing/dialog_win.h"
#include "drawing/window_helpers.h"
#include "transport/device_id.h"
#include "ground/env.h"
#include "ground/files.h"
#include "transport/settings.h"
#include "viewer/files.h"
#include "viewer/receive.h"
#include "viewer/saved.h"
#include "viewer/calls.h"
#include "viewer/run.h"
#include "viewer/video.h"
#include "viewer/window.h"
#include "viewer/window_win.h"

namespace vantrel {

namespace {

void show_error_box(const ViewerRunOptions& options, const std::string& text) {
    if (options.error_box)
        options.error_box(text);
    else
        ownerless_message_box(text, MB_ICONERROR);
}

constexpr const wchar_t* VIEWER_WAIT_CLASS_NAME = L"VantrelWait";

bool ask_yes_no_box(const std::string& question) {
    return MessageBoxW(nullptr, to_wide(question).c_str(), L"Vantrel", MB_ICONQUESTION | MB_YESNO) == IDYES;
}

// A small window that says why the viewer waits before its next attempt;
// closing it gives up. Made on first use, gone with close() or the run.
class WaitNote {
public:
    explicit WaitNote(std::string label) : label_(std::move(label)) {}
    ~WaitNote() { close(); }
    WaitNote(const WaitNote&) = delete;
    WaitNote& operator=(const WaitNote&) = delete;

    // Shows `status` and keeps the window alive for `pause`; false when the
    // user closed it.
    bool show_for(const std::string& status, std::chrono::milliseconds pause) {
        if (!window_) open();
        if (window_) {
            SetWindowTextW(text_, to_wide(status).c_str());
        }
        // The deadline is fixed once, so messages don't stretch the pause: with 3000 ms asked for
        // and input after 1000 ms, the next wait is for the remaining 2000 ms.
        const auto until = std::chrono::steady_clock::now() + pause;
        for (;;) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) return false;
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            // DefWindowProcW destroys the window on WM_CLOSE without posting WM_QUIT, so the dead
            // handle is the sign that the user closed it. Clearing it lets a later show_for open a
            // new window.
            if (window_ && !IsWindow(window_)) {
                window_ = nullptr;
                return false;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
            // Waking on input as well as on time keeps the window responsive; a plain sleep would
            // leave it frozen for the whole pause.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
        }
    }
    void close() {
        // The window goes before the font, since its text control still uses the font. Both
        // handles are cleared, so a second call, such as the destructor's, does nothing.
        if (window_ && IsWindow(window_)) DestroyWindow(window_);
        window_ = nullptr;
        if (font_) DeleteObject(font_);
        font_ = nullptr;
    }

private:
    static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_CTLCOLORSTATIC) {
            SetBkColor(reinterpret_cast<HDC>(wp), RGB(255, 255, 255));
            SetTextColor(reinterpret_cast<HDC>(wp), RGB(0x0F, 0x1E, 0x33));
            return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
        }
        return DefWindowProcW(w, msg, wp, lp);
    }
    void open() {
        // The class is registered once per process, and a failure is remembered: later calls
        // return below and leave window_ null, so the pause runs without a window.
        static const bool registered = [] {
            return register_window_class(VIEWER_WAIT_CLASS_NAME, proc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        }();
        if (!registered) return;
        const float s = screen_scale();
        constexpr DWORD style = WS_CAPTION | WS_SYSMENU;
        const RECT r = centred_window_rect(round_to_pixel(440 * s), round_to_pixel(110 * s), style);
        window_ = CreateWindowExW(0, VIEWER_WAIT_CLASS_NAME, to_wide("Vantrel — σύνδεση στο " + label_).c_str(),
                                  style | WS_VISIBLE, r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!window_) return;
        set_caption_color(window_);
        font_ = make_ui_font(13, FW_NORMAL, s);
        text_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT, round_to_pixel(24 * s),
                                round_to_pixel(24 * s), round_to_pixel(392 * s), round_to_pixel(62 * s), window_,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
        if (text_) SendMessageW(text_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    }

    std::string label_;
    HWND window_ = nullptr;
    HWND text_ = nullptr;
    HFONT font_ = nullptr;
};

// Every 10 s a KeepAlive, until a send fails (the session is over).
void start_keepalive_thread(ViewerShared& shared) {
    // The thread sleeps first, so the first KeepAlive goes out 10 s after the start. Once the
    // session is over it can linger until its next send fails, so `shared` must outlive it.
    std::thread([&shared] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(10));
            if (!viewer_send(shared, KeepAlive{})) return;
        }
    }).detach();
}

// Half a second after the window opened, the call of a call-mode viewer
// starts (WM_APP+0x12), once the window has shown the session.
void post_delayed_app_message(HWND window) {
    // The handle is copied, so a window closed within the half second only makes PostMessageW
    // fail.
    std::thread([window] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        PostMessageW(window, VIEWER_MSG_START_CALL, 0, 0);
    }).detach();
}

}  // namespace

Status run_viewer(const std::string& target, const std::optional<std::string>& given_password,
                  const ViewerRunOptions& options) {
    write_stdout("Σύνδεση στο " + target + "...\n");
    const std::uint8_t request =
        with_h264_offer(request_byte_for_open(get_env("KIVRA_OPEN")), viewer_wants_h264(), warm_up_decoder);
    const std::optional<DeviceId> id = parse_device_id(target);
    const bool by_id = id.has_value();
    const std::string label = target_label(target);

    std::optional<std::string> saved;
    // A non-empty given password keeps the saved one from being looked up; an empty one counts as
    // not given.
    if (by_id && !(given_password && !given_password->empty())) {
        const SavedEntries entries = load_saved_entries();
        if (auto it = entries.find(*id); it != entries.end()) saved = it->second;
    }
    PasswordLoop loop(by_id, given_password, saved, options.loop_timing);
    WaitNote wait_note(label);
    bool waiting = false;

    Result<ViewerSession> session = fail(ErrorKind::Other, "");
    for (;;) {
        session = viewer_connect(target, loop.password(), request, computer_name(), options.timeouts);
        if (session) break;
        const Error e = session.error();
        const LoopStep step = loop.after_failure(e, PasswordLoop::Clock::now());
        if (step.forget_saved && by_id) {
            SavedEntries entries = load_saved_entries();
            // The file is read afresh and the entry erased only if it still holds the password to
            // forget, so one that another viewer saved in the meantime stays.
            if (auto it = entries.find(*id); it != entries.end() && it->second == *step.forget_saved) {
                entries.erase(it);
                store_saved_entries(entries);
            }
        }
        if (step.what == LoopStep::Do::Wait) {
            if (!waiting) write_stdout(step.status + "\n");
            waiting = true;
            const bool go_on = options.wait ? options.wait(step.status, step.pause)
                                            : wait_note.show_for(step.status, step.pause);
            // Giving up is the user's choice, not a failure, so it returns success and no box
            // appears.
            if (!go_on) return {};
            continue;
        }
        wait_note.close();
        waiting = false;
        if (step.what == LoopStep::Do::Fail) {
            show_error_box(options, connection_failure_text(label, e, by_id));
            return fail(e);
        }
        const PromptResult answer =
            options.ask_code ? options.ask_code(label, step.kind, step.note) : ask_code(label, step.kind, step.note);
        if (!loop.after_prompt(answer)) return {};
    }
    wait_note.close();
    write_stdout("Συνδέθηκε (" + session->host_label + "). Οθόνη host: " + std::to_string(session->width) + "×" +
                 std::to_string(session->height) + "\n");

    if (by_id) {
        const SavedEntries entries = load_saved_entries();
        std::optional<std::string> remembered;
        if (auto it = entries.find(*id); it != entries.end()) remembered = it->second;
        if (loop.offer_to_remember(session->permanent_accepted, remembered)) {
            const std::string question = remember_question(format_device_id(*id));
            const bool yes = options.ask_yes_no ? options.ask_yes_no(question) : ask_yes_no_box(question);
            if (yes) {
                // The question may have stood open for long, so the entries are loaded once more;
                // writing back the earlier copy would drop what another viewer stored meanwhile.
                SavedEntries again = load_saved_entries();
                again[*id] = *loop.password();
                store_saved_entries(again);
            }
        }
    }

    // The viewer's state lives as long as the process: its threads are
    // never joined and may still run after this function returns.
    auto events = std::make_shared<WindowEvents>();
    ViewerShared& shared = *make_viewer_shared(*session, by_id, id.value_or(0), events).release();
    shared.video = system_video_decoders();
    auto& ctx = *new ViewerWindowContext{&shared};
    attach_viewer_files(shared);
    // The viewer side of calls: the host's call messages act on this state.
    std::shared_ptr<CallState> call;
    // Without call support both `call` and shared.calls stay empty, and close_viewer_session then
    // skips the call.
    if (shared.calls_supported) {
        CallState::Options o;
        o.is_caller = true;
        // Call messages go out through viewer_send like the rest, so they take turns at the writer
        // with the other threads; a failed send is ignored here.
        o.sender = [&shared](const Message& m) { (void)viewer_send(shared, m); };
        o.voice = make_device_audio();
        o.computer_sound = std::make_shared<NullAudio>();
        call = call_state_new(std::move(o));
        shared.calls = std::make_shared<ViewerCallLink>(shared, call);
    }

    // The setting is whether the file can be read: what it holds is not looked at.
    if (shared.pointer_highlight_supported && read_file(join_path(data_dir(), "pointer-highlight"))) {
        {
            std::lock_guard lock(shared.ui_lock);
            shared.ui.highlight_on = true;
        }
        PointerHighlight on;
        on.on = true;
        (void)viewer_send(shared, on);
    }

    const ViewerWindowSize size = viewer_window_size(shared.non_screen);
    auto window = create_viewer_window(ctx, "Vantrel — " + session->host_label, size.width, size.height);
    // Neither the receive nor the keep-alive thread runs yet, so the session is ended right here:
    // Bye first, while the socket can still carry it, then the shutdown.
    if (!window) {
        (void)viewer_send(shared, Bye{});
        shared.socket.shutdown();
        return fail(window.error());
    }
    // Done before the receive thread starts, so its first posts already have a window to go to.
    events->set_window(*window);
    if (HMENU menu = GetSystemMenu(*window, FALSE)) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, VIEWER_MENU_CHAT, to_wide("Chat και αρχεία…").c_str());
        AppendMenuW(menu, MF_STRING, VIEWER_MENU_SEND_FILE, to_wide("Αποστολή αρχείου…").c_str());
        AppendMenuW(menu, MF_STRING, VIEWER_MENU_DOWNLOADS, to_wide("Φάκελος ληφθέντων").c_str());
    }
    DragAcceptFiles(*window, TRUE);
    ChatCallbacks chat;
    chat.send_text = [&shared](const std::string& text) -> std::optional<std::string> {
        if (auto s = viewer_send(shared, Chat{text}); !s) return s.error().text;
        return std::nullopt;
    };
    chat.send_file = [&shared](const std::string& path) { spawn_file_send(shared, path); };
    create_chat_window("Chat και αρχεία — " + session->host_label, std::move(chat));

    // The reader moves to the receive thread here, after make_viewer_shared took the session's
    // writer and socket. The seams must be in place by now, since they are set once and no lock
    // guards them.
    start_viewer_receive_thread(shared, std::move(session->reader), session->host_label,
                                session->frames_shown_wanted, session->codec);
    start_keepalive_thread(shared);
    for (const OpenStep step : open_steps(get_env("KIVRA_OPEN"))) {
        switch (step) {
            // Posted, not sent, so the steps run inside the message loop below and in order: for
            // "files" the chat window's command comes before the picker's. They use the system
            // menu's own command numbers.
            case OpenStep::ShowChat: PostMessageW(*window, WM_SYSCOMMAND, VIEWER_MENU_CHAT, 0); break;
            case OpenStep::PickFile: PostMessageW(*window, WM_SYSCOMMAND, VIEWER_MENU_SEND_FILE, 0); break;
            case OpenStep::StartCall: post_delayed_app_message(*window); break;
        }
    }

    MSG msg;
    // The comparison ends the loop both on WM_QUIT, which gives 0, and on an error, which gives
    // -1.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Lets the chat window handle dialog keys such as Tab; a message it takes must not be
        // dispatched again.
        if (HWND chat_window = static_cast<HWND>(chat_window_handle()); chat_window && IsDialogMessageW(chat_window, &msg))
            continue;
        // Keys for the viewer window go to the host as they are: no
        // character messages are made for it.
        if (msg.hwnd != *window) TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // The receive thread may still be running, so the window is withdrawn from events before the
    // session is closed.
    events->set_window(nullptr);

    std::optional<std::string> reason;
    {
        std::lock_guard lock(shared.end_lock);
        // Taken under end_lock because the receive thread may be storing it at this moment; with
        // no reason stored, no box is shown.
        reason = std::exchange(shared.end_reason, std::nullopt);
    }
    const std::optional<std::string> box = close_viewer_session(
        reason, call, [&shared](const Message& m) { (void)viewer_send(shared, m); },
        [&shared] { shared.socket.shutdown(); });
    if (box) {
        write_stdout(*reason + "\n");
        show_error_box(options, *box);
    }
    return {};
}

}  // namespace vantrel
