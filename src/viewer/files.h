// File transfer on the viewer: the received-files table behind the receive
// loop's file seam, and the sending of one file per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "comms/transfer.h"
#include "viewer/state.h"

namespace vantrel {

class ViewerFileTransfers final : public ViewerFiles {
public:
    // Receives into `folder`; answers and sends through viewer_send.
    ViewerFileTransfers(ViewerShared& shared, std::string folder, std::shared_ptr<TransferFs> fs,
                        std::shared_ptr<OutgoingTransfers> outgoing);
    std::optional<std::string> on_message(const Message& message) override;
    void close_all() override;

    const std::shared_ptr<TransferFs>& fs() const { return fs_; }
    const std::shared_ptr<OutgoingTransfers>& outgoing() const { return outgoing_; }

private:
    std::shared_ptr<TransferFs> fs_;
    std::shared_ptr<OutgoingTransfers> outgoing_;
    std::mutex m_;  // the receive thread alone uses it; close_all may come from its end
    std::unique_ptr<IncomingFiles> incoming_;
};

// Gives the shared state its file seam for the downloads folder.
void attach_viewer_files(ViewerShared& shared, std::shared_ptr<TransferFs> fs = nullptr,
                         std::shared_ptr<OutgoingTransfers> outgoing = nullptr);

// Sends one file as the next transfer number on a thread of its own (never
// joined; `shared` outlives it); its notices go to the chat window.
void spawn_file_send(ViewerShared& shared, const std::string& path);

// The body of that thread.
void viewer_send_file_thread(ViewerShared& shared, const std::string& path, std::uint32_t number);

}  // namespace vantrel
