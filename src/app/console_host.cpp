/*
 * Runs a host that has standard output and the console title in place of a window.
 * run_console_host first gets the identity and the listener, the steps that can fail, and then
 * prints the connection details. Detached threads announce the host and, when a server is set,
 * keep the ID server client running, while the calling thread ends up in run_listener. The small
 * functions before it are callbacks that turn status, server and chat events into lines.
 */
#include "app/console_host.h"

#include <memory>
#include <string>

#include "comms/host_files.h"
#include "ground/console.h"
#include "host/host.h"
#include "transport/crypto.h"
#include "transport/device_id.h"
#include "transport/discovery.h"
#include "transport/idclient.h"
#include "transport/identity.h"
#include "transport/settings.h"

namespace vantrel {

void show_console_status(const std::string& text) {
    write_stdout(text + "\n");
    set_console_title("Vantrel — " + text);
}

void print_id_server_status(const std::string& server_address, bool online, const std::string& error_text) {
    if (online)
        write_stdout("Συνδέθηκε στον ID server " + server_address + ": προσβάσιμος από οπουδήποτε με το ID.\n");
    else
        write_stdout("Χωρίς σύνδεση με τον ID server " + server_address + " (" + error_text +
                     "). Νέα προσπάθεια σε λίγο.\n");
}

void print_console_chat(std::uint8_t kind, const std::string& text) {
    if (kind == CHAT_KIND_TEXT)
        write_stdout("[chat] Άλλη πλευρά: " + text + "\n");
    else
        write_stdout("[chat] " + text + "\n");
}

Status run_console_host(const cmd::Host& command) {
    // Without --password each start makes a new code; the text printed below tells the user what
    // it is.
    const std::string password = command.password ? *command.password : random_numeric_code();

    auto identity = load_or_create_identity(data_dir());
    if (!identity) return fail(identity.error());

    // One attempt on the given port: no fallback in this role.
    auto listener = TcpListener::bind("0.0.0.0", command.port);
    // The port is bound before anything is printed, so the address shown is already listening.
    if (!listener) return fail(listener.error());
    auto shared_identity = std::make_shared<const Identity>(*identity);
    const DeviceId id = shared_identity->device_id();

    const std::string address = local_ip_address().value_or("?");
    write_stdout("Vantrel host σε αναμονή.\n"
                 "  ID        : " + format_device_id(id) + "\n"
                 "  Διεύθυνση : " + address + ":" + std::to_string(command.port) + "\n"
                 "  Κωδικός   : " + password + "\n"
                 "Δώστε αυτά τα στοιχεία μόνο σε άτομο που εμπιστεύεστε. Ctrl+C για τερματισμό.\n\n");
    set_console_title("Vantrel — σε αναμονή");

    // Nothing joins this thread, so it captures copies and no references to locals.
    start_thread([name = computer_name(), id, port = command.port] { discovery_announcer(name, id, port); })
        .detach();

    HostOptions options;
    options.on_status = show_console_status;
    options.identity = shared_identity;
    options.access_code = password;
    options.strict_access = true;   // nobody to ask: always as under maximum security
    options.accepts_calls = false;  // an incoming call is declined at once
    // The hooks go in before options is moved into the host state.
    add_file_transfer_hooks(options.hooks);
    auto host = host_state_new(std::move(options));
    // Set before the server thread and the listener start, so the first session already finds a
    // sink.
    host->chat_sink.set(print_console_chat);

    const std::string server = id_server_address(data_dir());
    if (server.empty()) {
        write_stdout("Δεν έχει ρυθμιστεί ID server: μόνο συνδέσεις στο τοπικό δίκτυο.\n");
    } else {
        start_thread([server, id, key = shared_identity->public_key(), host] {
            run_id_server_client(
                server, id, key,
                [server](bool online, const std::string& text) { print_id_server_status(server, online, text); },
                relay_to_host_session(host));
        }).detach();
    }

    // Serves until the process ends, which is why no Status follows.
    run_listener(host, std::move(*listener));
}

}  // namespace vantrel
