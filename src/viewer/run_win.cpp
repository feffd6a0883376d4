#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <memory>
#include <thread>

#include "comms/chatwin.h"
#include "ground/console.h"
#include "drawing/window_helpers.h"
#include "transport/device_id.h"
#include "ground/env.h"
#include "ground/files.h"
#include "transport/settings.h"
#include "viewer/files.h"
#include "viewer/receive.h"
#include "viewer/run.h"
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

// Every 10 s a KeepAlive, until a send fails (the session is over).
void start_keepalive_thread(ViewerShared& shared) {
    std::thread([&shared] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(10));
            if (!viewer_send(shared, KeepAlive{})) return;
        }
    }).detach();
}

}  // namespace

Status run_viewer(const std::string& target, const std::optional<std::string>& given_password,
                  const ViewerRunOptions& options) {
    write_stdout("Σύνδεση στο " + target + "...\n");
    const std::uint8_t request = request_byte_for_open(get_env("KIVRA_OPEN"));
    const std::optional<DeviceId> id = parse_device_id(target);
    const bool by_id = id.has_value();
    const std::string label = target_label(target);

    std::optional<std::string> password;
    if (given_password && !given_password->empty()) password = given_password;

    auto session = viewer_connect(target, password, request, computer_name(), options.timeouts);
    if (!session) {
        const Error& e = session.error();
        // The password prompt is not part of this build: a host that wants a
        // password the viewer lacks ends the run with a clear box.
        if (need_code_kind(e))
            show_error_box(options, missing_code_text(label, e));
        else
            show_error_box(options, connection_failure_text(label, e, by_id));
        return fail(e);
    }
    write_stdout("Συνδέθηκε (" + session->host_label + "). Οθόνη host: " + std::to_string(session->width) + "×" +
                 std::to_string(session->height) + "\n");

    // The viewer's state lives as long as the process: its threads are
    // never joined and may still run after this function returns.
    auto events = std::make_shared<WindowEvents>();
    ViewerShared& shared = *make_viewer_shared(*session, by_id, id.value_or(0), events).release();
    auto& ctx = *new ViewerWindowContext{&shared};
    attach_viewer_files(shared);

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
    if (!window) {
        (void)viewer_send(shared, Bye{});
        shared.socket.shutdown();
        return fail(window.error());
    }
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

    start_viewer_receive_thread(shared, std::move(session->reader), session->host_label,
                                session->frames_shown_wanted, session->codec);
    start_keepalive_thread(shared);
    const std::optional<std::string> open = get_env("KIVRA_OPEN");
    if (open == "files" || open == "chat") PostMessageW(*window, WM_SYSCOMMAND, VIEWER_MENU_CHAT, 0);
    if (open == "files") PostMessageW(*window, WM_SYSCOMMAND, VIEWER_MENU_SEND_FILE, 0);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (HWND chat_window = static_cast<HWND>(chat_window_handle()); chat_window && IsDialogMessageW(chat_window, &msg))
            continue;
        // Keys for the viewer window go to the host as they are: no
        // character messages are made for it.
        if (msg.hwnd != *window) TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    events->set_window(nullptr);

    std::optional<std::string> reason;
    {
        std::lock_guard lock(shared.end_lock);
        reason = std::exchange(shared.end_reason, std::nullopt);
    }
    (void)viewer_send(shared, Bye{});
    shared.socket.shutdown();
    if (reason) {
        write_stdout(*reason + "\n");
        show_error_box(options, "Αποσύνδεση: " + *reason);
    }
    return {};
}

}  // namespace vantrel
