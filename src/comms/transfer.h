// File transfer over a session: the receiver's table of open files, the
// cleaning of offered names, the choice of a free name in the downloads
// folder, the sending loop, and the texts of every notice. The file system
// is reached only through TransferFs, so another account's view of the disk
// can be put behind it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "ground/error.h"
#include "transport/protocol.h"

namespace vantrel {

inline constexpr std::size_t MAX_OPEN_INCOMING_FILES = 8;
inline constexpr std::size_t FILE_CHUNK_SIZE = 65536;
inline constexpr std::size_t MAX_FILE_NAME_CHARS = 150;
inline constexpr std::size_t MAX_KEPT_EXTENSION_BYTES = 12;
inline constexpr std::uint32_t LAST_NUMBERED_NAME = 9999;
// Names tried after the process-id name when that one is taken too.
inline constexpr std::uint32_t NAMES_PAST_PROCESS_ID = 1000;

inline constexpr const char* TOO_MANY_FILES_TEXT = "πάρα πολλά αρχεία ταυτόχρονα";
inline constexpr const char* OVERFLOW_TEXT = "περισσότερα δεδομένα από το δηλωμένο μέγεθος";
inline constexpr const char* UNKNOWN_FILE_TEXT = "άγνωστο αρχείο";
inline constexpr const char* CANCELLED_BY_SENDER_TEXT = "ακυρώθηκε από τον αποστολέα";
inline constexpr const char* ONLY_FILES_TEXT = "προς το παρόν στέλνονται μόνο αρχεία, όχι φάκελοι";
inline constexpr const char* SHRANK_TEXT = "το αρχείο μίκρυνε κατά την αποστολή";
inline constexpr const char* REFUSED_BY_RECEIVER_TEXT = "ο άλλος υπολογιστής δεν δέχτηκε το αρχείο";
inline constexpr const char* NO_FREE_NAME_TEXT = "δεν βρέθηκε ελεύθερο όνομα αρχείου";
inline constexpr const char* NO_STREAMS_TEXT = "ο δίσκος δεν κρατά εναλλακτικές ροές δεδομένων";

// The mark other Windows programs give a file from another computer, so the
// shell warns before it runs one: zone 3, the internet.
inline constexpr const char* ZONE_STREAM_NAME = "Zone.Identifier";
inline constexpr std::string_view ZONE_MARK_FROM_INTERNET = "[ZoneTransfer]\r\nZoneId=3\r\n";

// Carried by a file-system error that says the drive (or the account's
// quota on it) is full.
struct OutOfDiskSpace final : ErrorPayload {};
// `error` marked as a lack of space.
Error out_of_disk_space(Error error);
bool is_out_of_disk_space(const Error& error);

// ---- The file system, as transfers use it.

// One open file; closed when destroyed.
class TransferFile {
public:
    virtual ~TransferFile() = default;
    // Up to into.size() bytes; 0 at the end of the file.
    virtual Result<std::size_t> read(std::span<std::uint8_t> into) = 0;
    // Writes at the end; may take fewer bytes than given (never 0 on success).
    virtual Result<std::size_t> write(std::span<const std::uint8_t> bytes) = 0;
};

struct TransferFileInfo {
    bool regular = false;  // a file (links followed), not a folder or device
    std::uint64_t size = 0;
};

// Every file-system call of a transfer. Paths are UTF-8.
class TransferFs {
public:
    virtual ~TransferFs() = default;
    // Whether anything (a file, folder or link, even a dangling one) has this name.
    virtual bool exists(const std::string& path) = 0;
    // The file's metadata, links followed.
    virtual Result<TransferFileInfo> metadata(const std::string& path) = 0;
    // The folder and every missing parent; an existing folder is fine.
    virtual Status create_directories(const std::string& path) = 0;
    // A new, empty file for reading and writing (shared for read, write and
    // delete); nullptr when the name is taken, never opens an existing file.
    virtual Result<std::unique_ptr<TransferFile>> create_new(const std::string& path) = 0;
    // For reading, sharing read, write and delete with others.
    virtual Result<std::unique_ptr<TransferFile>> open_read(const std::string& path) = 0;
    // Renames within a folder; false (and nothing changed) when `to` exists.
    virtual Result<bool> rename_no_replace(const std::string& from, const std::string& to) = 0;
    virtual Status remove(const std::string& path) = 0;
    virtual std::uint32_t process_id() = 0;
    // Bytes this account may still write on the drive that holds `folder`
    // (its quota counted).
    virtual Result<std::uint64_t> free_space(const std::string& folder) = 0;
    // Writes `content` as the named alternate stream of an existing file,
    // replacing any stream of that name; an error (NO_STREAMS_TEXT, kind
    // unsupported) where the volume keeps no such streams.
    virtual Status write_stream(const std::string& path, std::string_view stream, std::string_view content) = 0;
};

// The real file system (wide paths on Windows).
std::shared_ptr<TransferFs> system_transfer_fs();

// ---- Names, sizes and folders.

// The offered name as one safe component of the downloads folder.
std::string clean_file_name(std::string_view offered);

// True when `name` is one path component that cannot leave its folder:
// not empty, not "." or "..", without "/", "\" or ":".
bool is_single_component(std::string_view name);

// "1023 bytes", "1,5 KB", "1024,0 MB", "5120,0 GB".
std::string format_size(std::uint64_t bytes);

// Why a file of `size` bytes named `name` does not fit on the drive.
std::string no_disk_space_text(const std::string& name, std::uint64_t size);

// The name's stem and extension (with its dot); a name whose only dot is
// its first character has no extension.
std::pair<std::string, std::string> split_extension(const std::string& name);

// folder\name when nothing has that name, else the first free
// "stem (n).ext" for n = 2..9999, else "stem (pid).ext" unchecked.
std::string unique_download_path(TransferFs& fs, const std::string& folder, const std::string& name);

// Puts a file under the first free name of the sequence unique_download_path
// follows, and past it: `place` tries one path and returns false when the
// name turned out to be taken meanwhile. The path used, or the error.
Result<std::string> place_without_replacing(TransferFs& fs, const std::string& folder, const std::string& name,
                                            const std::function<Result<bool>(const std::string& path)>& place);

// USERPROFILE, else HOME, else the temporary folder; then Downloads\Vantrel.
std::string downloads_dir();

// The last component of a path ("/" and "\" both separate), leniently decoded.
std::string last_path_component(std::string_view path);

// ---- Numbers this side is sending.

// The numbers of this side's running outgoing transfers, so that a refusal
// from the receiver reaches its sender and a refused offer is answered only
// when the answer cannot be taken for one of ours.
class OutgoingTransfers {
public:
    // `settle`: how long a finished sender waits for a late refusal.
    explicit OutgoingTransfers(std::chrono::milliseconds settle = std::chrono::milliseconds(1000))
        : settle_(settle) {}
    void begin(std::uint32_t number);
    void end(std::uint32_t number);
    bool sending(std::uint32_t number);
    // Marks a running transfer refused; false when `number` is not being sent.
    bool refuse(std::uint32_t number);
    bool refused(std::uint32_t number);
    // Waits up to the settle time for a refusal; true when refused.
    bool wait_refused(std::uint32_t number);

private:
    std::chrono::milliseconds settle_;
    std::mutex m_;
    std::condition_variable changed_;
    std::unordered_map<std::uint32_t, bool> running_;  // number -> refused
};

// How a transfer's messages leave: whole, in order, under the session's writer lock.
using TransferSend = std::function<Status(const Message& message)>;

// ---- Receiving.

struct TransferStarted {
    std::string name;
    std::uint64_t size = 0;
};
struct TransferReceived {
    std::string path;
};
struct TransferFailed {
    std::string name;
    std::string text;
};
using TransferEvent = std::variant<TransferStarted, TransferReceived, TransferFailed>;

struct IncomingFile {
    std::string part_path;
    std::string name;
    std::unique_ptr<TransferFile> file;
    std::uint64_t size = 0;
    std::uint64_t received = 0;
};

// One session's files being received. Owned by the thread that reads the
// session; every open ".part" file is removed when it goes.
struct IncomingFiles {
    IncomingFiles(std::string folder, std::shared_ptr<TransferFs> fs, TransferSend send,
                  std::shared_ptr<OutgoingTransfers> outgoing);
    ~IncomingFiles();
    IncomingFiles(const IncomingFiles&) = delete;
    IncomingFiles& operator=(const IncomingFiles&) = delete;

    std::string folder;
    std::shared_ptr<TransferFs> fs;
    TransferSend send;                             // empty: refusals are not answered
    std::shared_ptr<OutgoingTransfers> outgoing;  // may be null
    std::unordered_map<std::uint32_t, IncomingFile> open;
    // Offers refused in this session, so their later data and end stay quiet.
    std::unordered_set<std::uint32_t> refused;
};

inline constexpr std::size_t MAX_REMEMBERED_REFUSALS = 256;

std::unique_ptr<IncomingFiles> incoming_files_new(std::string folder, std::shared_ptr<TransferFs> fs,
                                                  TransferSend send, std::shared_ptr<OutgoingTransfers> outgoing);
// Applies one FileOffer, FileData, FileEnd or FileCancel; other kinds yield nothing.
std::optional<TransferEvent> handle_file_message(IncomingFiles& files, const Message& message);
// Removes the entry and its ".part" file; its name, or nothing when not open.
std::optional<std::string> abort_incoming_file(IncomingFiles& files, std::uint32_t number);
// Every open entry, as at the end of a session.
void abort_incoming_transfers(IncomingFiles& files);

std::string transfer_status_text(const TransferEvent& event);
// The reason of a receive failure's notice ("Η λήψη του «…» απέτυχε: …"),
// or nothing for any other notice. The name is the peer's, so the reason is
// what follows the last "» απέτυχε: ".
std::optional<std::string_view> receive_failure_reason(std::string_view notice);
// One notice for `count` receive failures in a row with one reason, named by
// the first of them (`first`, its own notice); `first` itself when count is
// 1 or it is no receive failure.
std::string receive_failures_text(std::string_view first, std::uint64_t count);

// ---- Sending.

enum class SenderSide : std::uint8_t { Host, Viewer };

struct FileSendIo {
    std::shared_ptr<TransferFs> fs;
    TransferSend send;
    std::function<void(const std::string& text)> notice;  // kind-2 notices
    std::shared_ptr<OutgoingTransfers> outgoing;           // may be null
    SenderSide side = SenderSide::Host;
};

// Sends one file as transfer `number`; every notice goes to io.notice.
// True when it was sent (and not refused).
bool send_file(const std::string& path, std::uint32_t number, const FileSendIo& io);

}  // namespace vantrel
