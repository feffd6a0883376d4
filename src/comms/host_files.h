// File transfer on the host: what a host session hands its file messages to
// and how the host sends a file, plugged into the session's hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "comms/transfer.h"
#include "host/session_hooks.h"
#include "host/session_writer.h"

namespace vantrel {

struct HostFileOptions {
    std::shared_ptr<TransferFs> fs;               // null: system_transfer_fs()
    std::shared_ptr<OutgoingTransfers> outgoing;  // null: the host process's own
    std::function<std::string()> folder;          // empty: downloads_dir()
};

// Sets hooks.session_files and hooks.send_file.
void add_file_transfer_hooks(SessionHooks& hooks, HostFileOptions options = {});

// The body of one sending thread: every message whole under the writer's
// lock and flushed, so each chunk is on the wire before the next is read.
void host_send_file_thread(const std::string& path, const std::shared_ptr<SessionWriter>& writer,
                           std::uint32_t number, const std::function<void(const std::string& text)>& notice,
                           const HostFileOptions& options);

}  // namespace vantrel
