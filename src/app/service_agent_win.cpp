/*
 * Runs the agent: a screen host with a chat window, kept alive by a message loop.
 * run_service_agent sets the process-wide switches and the home folder, loads the identity and the
 * permanent password, and builds the host from HostOptions. Only then do detached threads start
 * for listening, the ID server, the periodic tasks and the pipe. The listener, server and pipe
 * threads share that one host with the chat callbacks, so it must be fully set up before they run.
 */
#include <windows.h>

#include <chrono>
#include <memory>
#include <thread>

#include "app/service_agent.h"
#include "app/web_service.h"
#include "comms/chatwin.h"
#include "comms/host_files.h"
#include "comms/hostcalls.h"
#include "ground/switches.h"
#include "host/consent.h"
#include "host/host.h"
#include "service/agent.h"
#include "service/agent_pipe.h"
#include "service/agent_tasks.h"
#include "service/as_user_fs.h"
#include "service/paths.h"
#include "service/status_log.h"
#include "transport/crypto.h"
#include "transport/discovery.h"
#include "transport/idclient.h"
#include "transport/identity.h"
#include "transport/protect.h"
#include "transport/settings.h"

namespace vantrel {

namespace {

std::optional<std::string> agent_send_chat_text(HostState& host, const std::string& text) {
    return send_text_to_peer(host, text);
}

void agent_send_file(HostState& host, const std::string& path) { send_file_to_peer(host, path); }

}  // namespace

Status run_service_agent() {
    // Both switches are set before the first thread starts and before the identity is loaded, so
    // no later step runs with their defaults.
    AGENT_MODE.store(true);
    MACHINE_SCOPE_PROTECTION.store(true);
    const std::string folder = service_data_dir();
    set_home_env(folder);
    start_thread([] { adopt_user_profile(); }).detach();
    // Gives the profile thread its first pass before any path is built from it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    auto identity = load_or_create_identity(folder);
    if (!identity) {
        // should_attach_console leaves the service- words without a console, so the failure is
        // also written to the status log.
        append_status_log("Ο agent τερμάτισε με σφάλμα: " + identity.error().text);
        return fail(identity.error());
    }
    auto shared_identity = std::make_shared<const Identity>(std::move(*identity));
    const DeviceId id = shared_identity->device_id();

    const std::optional<PermanentPassword> permanent = load_permanent_password();
    {
        // The block releases the lock as soon as the password is stored, before the host is built.
        AgentState& state = agent_state();
        std::lock_guard lock(state.permanent_mutex);
        state.permanent = permanent;
    }
    HostOptions options;
    options.on_status = [](const std::string& text) { record_agent_status_text(text); };
    options.identity = shared_identity;
    // A new code for each start, separate from the permanent password that the host is given
    // below.
    options.access_code = random_numeric_code();
    options.consent_prompt = consent_prompt_closure();
    options.strict_access = strict_access_enabled();
    options.accepts_calls = true;
    options.make_session_calls = host_session_calls();
    // The agent keeps the computer's account: call tickets and session
    // events go to the web service.
    use_web_service(options);
    // Received files land in the signed-in user's folders, written as that user.
    HostFileOptions files;
    files.fs = as_user_transfer_fs(system_transfer_fs(), act_as_session_user());
    add_file_transfer_hooks(options.hooks, std::move(files));
    auto host = host_state_new(std::move(options));
    // Done before any thread can bring in a viewer, as is the chat sink.
    host_set_permanent_password(*host, permanent);
    host->chat_sink.set([](std::uint8_t kind, const std::string& text) { post_chat_notice(kind, text); });

    // The port is not known here: host_listener passes it to the callback, which then announces
    // that port.
    start_thread([host, id] {
        host_listener(host, id, [](DeviceId announced, std::uint16_t port) {
            discovery_announcer(computer_name(), announced, port);
        });
    }).detach();
    append_status_log("Ο agent ξεκίνησε (ID " + std::to_string(id) + ")");

    const std::string server = id_server_address(folder);
    if (!server.empty()) {
        start_thread([server, id, key = shared_identity->public_key(), host] {
            run_id_server_client(server, id, key,
                                 [](bool online, const std::string& text) { record_id_server_status(online, text); },
                                 relay_to_host_session(host));
        }).detach();
    }
    start_thread([] { agent_periodic_tasks(); }).detach();
    start_thread([host, id] { agent_pipe_server(host, id); }).detach();

    ChatCallbacks callbacks;
    callbacks.send_text = [host](const std::string& text) { return agent_send_chat_text(*host, text); };
    callbacks.send_file = [host](const std::string& path) { agent_send_file(*host, path); };
    // Created on this thread because GetMessageW returns messages only for windows of the calling
    // thread.
    create_chat_window("Vantrel — chat", std::move(callbacks));

    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; either one ends the loop and the agent.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        HWND chat = static_cast<HWND>(chat_window_handle());
        // A message that IsDialogMessageW has handled, such as Tab moving the focus, must not be
        // dispatched a second time.
        if (chat && IsDialogMessageW(chat, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return {};
}

}  // namespace vantrel
