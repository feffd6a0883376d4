// Fuzz target for the receiver's table of files: the input is a run of file
// messages from a peer (op, transfer number, then the op's fields) applied
// to a disk in memory that already holds files. Whatever arrives, nothing
// lands outside the folder, no file that was there changes, a received
// count never passes its declared size, and nothing but whole received
// files outlives the session.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "comms/transfer.h"
#include "ground/files.h"

namespace {

using namespace vantrel;

const std::string kFolder = "/in/Vantrel";

struct MemDisk final : TransferFs {
    std::map<std::string, std::shared_ptr<std::string>> files;
    struct File final : TransferFile {
        std::shared_ptr<std::string> data;
        explicit File(std::shared_ptr<std::string> d) : data(std::move(d)) {}
        Result<std::size_t> read(std::span<std::uint8_t>) override { return std::size_t{0}; }
        Result<std::size_t> write(std::span<const std::uint8_t> b) override {
            data->append(reinterpret_cast<const char*>(b.data()), b.size());
            return b.size();
        }
    };
    bool exists(const std::string& p) override { return files.contains(p); }
    Result<TransferFileInfo> metadata(const std::string& p) override {
        if (!files.contains(p)) return fail(ErrorKind::NotFound, "none");
        return TransferFileInfo{true, files[p]->size()};
    }
    Status create_directories(const std::string&) override { return {}; }
    Result<std::unique_ptr<TransferFile>> create_new(const std::string& p) override {
        check_inside(p);
        if (files.contains(p)) return std::unique_ptr<TransferFile>();
        auto d = std::make_shared<std::string>();
        files[p] = d;
        return std::unique_ptr<TransferFile>(new File(d));
    }
    Result<std::unique_ptr<TransferFile>> open_read(const std::string&) override {
        return fail(ErrorKind::NotFound, "none");
    }
    Result<bool> rename_no_replace(const std::string& from, const std::string& to) override {
        check_inside(to);
        if (files.contains(to)) return false;
        files[to] = files.at(from);
        files.erase(from);
        return true;
    }
    Status remove(const std::string& p) override {
        files.erase(p);
        return {};
    }
    std::uint32_t process_id() override { return 7; }
    Result<std::uint64_t> free_space(const std::string&) override { return std::uint64_t{1} << 40; }
    Status write_stream(const std::string&, std::string_view, std::string_view) override {
        return fail(ErrorKind::Unsupported, NO_STREAMS_TEXT);
    }

    // The slash is part of the prefix, so "/in/Vantrelx/a" is refused. What follows it must be one
    // path component, which keeps subfolders out too.
    static void check_inside(const std::string& p) {
        if (p.rfind(kFolder + "/", 0) != 0) std::abort();
        if (!is_single_component(p.substr(kFolder.size() + 1))) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto disk = std::make_shared<MemDisk>();
    const std::map<std::string, std::string> before = {
        {kFolder + "/x.pdf", "original"}, {kFolder + "/x.pdf.part", "other"}, {kFolder + "/αρχείο", "kept"}};
    // The disk gets its own copies, so `before` stays a true reference for the final comparison.
    for (const auto& [p, c] : before) disk->files[p] = std::make_shared<std::string>(c);
    std::map<std::string, std::string> received;
    {
        // The enclosing block destroys the table before the final checks. Partial files of
        // transfers still open when the input ends must be gone by then.
        auto files = incoming_files_new(kFolder, disk, [](const Message&) -> Status { return {}; }, nullptr);
        std::size_t at = 0;
        // Past the end of the input this yields zeros, so a message cut short is still applied,
        // with its remaining fields zero.
        auto byte = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
        while (at < size) {
            const std::uint8_t op = byte() % 4;
            // Only twelve numbers exist, so offers often reuse one, and data often arrives for a
            // number that was never offered or has ended.
            const std::uint32_t number = byte() % 12;
            Message m = FileEnd{number};
            if (op == 0) {
                // Sizes stay at or below 255 while one data message carries up to 63 bytes, so few
                // messages suffice to overrun: with 100 declared, two full pieces bring 126.
                const std::uint64_t declared = byte();
                const std::size_t len = byte() % 24;
                std::string name;
                for (std::size_t i = 0; i < len; ++i) name += static_cast<char>(byte());
                m = FileOffer{number, declared, name};
            } else if (op == 1) {
                const std::size_t len = byte() % 64;
                std::vector<std::uint8_t> bytes;
                for (std::size_t i = 0; i < len; ++i) bytes.push_back(byte());
                m = FileData{number, bytes};
            } else if (op == 3) {
                m = FileCancel{number};
            }
            if (auto ev = handle_file_message(*files, m)) {
                if (const auto* r = std::get_if<TransferReceived>(&*ev)) {
                    if (received.contains(r->path)) std::abort();  // a second file under one name
                    // Copies the contents at the moment of the report, so a later write to the
                    // finished file shows up as a difference at the end.
                    received[r->path] = *disk->files.at(r->path);
                }
            }
            // Checked after each message, since a limit broken for a moment could be hidden again
            // by a later end or cancel.
            if (files->open.size() > MAX_OPEN_INCOMING_FILES) std::abort();
            for (const auto& [n, entry] : files->open)
                if (entry.received > entry.size) std::abort();
        }
    }
    for (const auto& [p, c] : before)
        if (!disk->files.contains(p) || *disk->files[p] != c) std::abort();
    // Only whole received files are left beside what was there.
    for (const auto& [p, c] : disk->files)
        if (!before.contains(p) && (!received.contains(p) || received[p] != *c)) std::abort();
    return 0;
}
