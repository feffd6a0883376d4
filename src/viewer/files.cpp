#include "viewer/files.h"

#include <thread>

namespace vantrel {

ViewerFileTransfers::ViewerFileTransfers(ViewerShared& shared, std::string folder, std::shared_ptr<TransferFs> fs,
                                         std::shared_ptr<OutgoingTransfers> outgoing)
    : fs_(std::move(fs)), outgoing_(std::move(outgoing)) {
    incoming_ = incoming_files_new(
        std::move(folder), fs_, [&shared](const Message& m) { return viewer_send(shared, m); }, outgoing_);
}

std::optional<std::string> ViewerFileTransfers::on_message(const Message& message) {
    std::lock_guard lock(m_);
    if (!incoming_) return std::nullopt;
    auto event = handle_file_message(*incoming_, message);
    if (!event) return std::nullopt;
    return transfer_status_text(*event);
}

void ViewerFileTransfers::close_all() {
    std::lock_guard lock(m_);
    incoming_.reset();
}

void attach_viewer_files(ViewerShared& shared, std::shared_ptr<TransferFs> fs,
                         std::shared_ptr<OutgoingTransfers> outgoing) {
    if (!fs) fs = system_transfer_fs();
    if (!outgoing) outgoing = std::make_shared<OutgoingTransfers>();
    shared.files = std::make_shared<ViewerFileTransfers>(shared, downloads_dir(), std::move(fs), std::move(outgoing));
}

void viewer_send_file_thread(ViewerShared& shared, const std::string& path, std::uint32_t number) {
    auto transfers = std::dynamic_pointer_cast<ViewerFileTransfers>(shared.files);
    FileSendIo io;
    io.fs = transfers ? transfers->fs() : system_transfer_fs();
    io.outgoing = transfers ? transfers->outgoing() : nullptr;
    io.side = SenderSide::Viewer;
    io.send = [&shared](const Message& m) { return viewer_send(shared, m); };
    io.notice = [&shared](const std::string& text) { shared.events->chat_notice(2, text); };
    (void)send_file(path, number, io);
}

void spawn_file_send(ViewerShared& shared, const std::string& path) {
    const std::uint32_t number = shared.next_transfer_id.fetch_add(1);
    std::thread([&shared, path, number] { viewer_send_file_thread(shared, path, number); }).detach();
}

}  // namespace vantrel
