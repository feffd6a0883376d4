/*
 * Connects file transfer to a session through two hooks. Incoming messages pass through the
 * handler that session_files returns, which gives them to handle_file_message and shows a
 * resulting event as a notice. Sending runs on one detached thread per file. Both paths share the
 * same OutgoingTransfers registry, which is how a FileCancel read by the receiving handler reaches
 * the thread that is sending that number.
 */
#include "comms/host_files.h"

#include "host/host.h"

namespace vantrel {

namespace {

HostFileOptions completed(HostFileOptions options) {
    if (!options.fs) options.fs = system_transfer_fs();
    if (!options.outgoing) {
        // Host numbers never repeat within the process, so one table serves
        // every session.
        static const auto process_outgoing = std::make_shared<OutgoingTransfers>();
        options.outgoing = process_outgoing;
    }
    if (!options.folder) options.folder = [] { return downloads_dir(); };
    return options;
}

}  // namespace

void host_send_file_thread(const std::string& path, const std::shared_ptr<SessionWriter>& writer,
                           std::uint32_t number, const std::function<void(const std::string& text)>& notice,
                           const HostFileOptions& options) {
    // send_file reports a failure through notice itself, so its result is dropped at the end.
    FileSendIo io;
    io.fs = options.fs;
    io.outgoing = options.outgoing;
    io.side = SenderSide::Host;
    io.notice = notice;
    io.send = [writer](const Message& m) { return writer->send(m); };
    (void)send_file(path, number, io);
}

void add_file_transfer_hooks(SessionHooks& hooks, HostFileOptions options) {
    const HostFileOptions o = completed(std::move(options));
    hooks.session_files = [o](std::shared_ptr<SessionWriter> writer,
                              std::function<void(const std::string& text)> notice) {
        // The folder is asked for once per session. When the last copy of the returned handler
        // goes, IncomingFiles goes too and deletes its unfinished files.
        std::shared_ptr<IncomingFiles> files = incoming_files_new(
            o.folder(), o.fs, [writer](const Message& m) { return writer->send(m); }, o.outgoing);
        return [files, notice = std::move(notice)](const Message& message) {
            if (auto event = handle_file_message(*files, message)) notice(transfer_status_text(*event));
        };
    };
    hooks.send_file = [o](std::string path, std::shared_ptr<SessionWriter> writer, std::uint32_t number,
                          std::function<void(const std::string& text)> notice) {
        // The thread is detached and outlives this call, so it captures everything by value.
        start_thread([o, path = std::move(path), writer = std::move(writer), number, notice = std::move(notice)] {
            host_send_file_thread(path, writer, number, notice, o);
        }).detach();
    };
}

}  // namespace vantrel
