#include "comms/transfer.h"

#include <algorithm>

#include "ground/env.h"
#include "ground/files.h"
#include "ground/text.h"

namespace vantrel {

namespace {

// Either kind of slash separates, whatever system the path came from. A path that ends in one
// gives an empty name, which callers must handle.
std::string_view after_last_separator(std::string_view path) {
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    std::size_t pos = 0;
    while (pos < text.size()) out.push_back(next_code_point(text, pos));
    return out;
}

std::string from_code_points(std::span<const char32_t> cps) {
    std::string out;
    for (char32_t c : cps) append_utf8(out, c);
    return out;
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows opens a device for these whatever extension follows, and also
// when blanks stand between the device name and the dot.
bool is_reserved_device(std::string_view name) {
    // Everything from the first dot on is ignored: "nul .txt" leaves "nul ", the loop drops the
    // blank, and NUL is matched.
    std::string_view base = name.substr(0, std::min(name.find('.'), name.size()));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string up;
    for (char c : base) up += ascii_upper(c);
    if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL" || up == "CONIN$" || up == "CONOUT$") return true;
    if (up.size() < 4) return false;
    const std::string_view head = std::string_view(up).substr(0, 3);
    if (head != "COM" && head != "LPT") return false;
    const std::string_view tail = std::string_view(up).substr(3);
    if (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') return true;
    // Windows also counts superscript one, two and three as port digits. They take more than one
    // byte in UTF-8, so the whole tail is compared instead of one char.
    return tail == "\u00B9" || tail == "\u00B2" || tail == "\u00B3";
}

std::string numbered(const std::string& stem, const std::string& number, const std::string& ext) {
    return stem + " (" + number + ")" + ext;
}

constexpr std::string_view RECEIVE_FAILED_HEAD = "Η λήψη του «";
constexpr std::string_view RECEIVE_FAILED_MIDDLE = "» απέτυχε: ";

std::string failed_send_text(const std::string& name, const std::string& why) {
    return "Η αποστολή του «" + name + "» απέτυχε: " + why;
}

// Characters that change the order text is shown in without showing
// themselves: in a name they could make "x\u202Efdp.exe" read "xexe.pdf".
bool is_invisible_format(char32_t c) {
    return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string last_path_component(std::string_view path) {
    return decode_utf8_lenient(after_last_separator(path));
}

std::string clean_file_name(std::string_view offered) {
    const std::string decoded = decode_utf8_lenient(after_last_separator(offered));
    std::vector<char32_t> cps = code_points(decoded);
    for (char32_t& c : cps) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_invisible_format(c)) c = U'_';
        switch (c) {
            case U'<': case U'>': case U':': case U'"': case U'|': case U'?': case U'*': c = U'_'; break;
            default: break;
        }
    }
    std::string name(trim_white_space(from_code_points(cps)));
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (name.empty() || name.find_first_not_of('.') == std::string::npos) name = "αρχείο";
    if (is_reserved_device(name)) name = "_" + name;

    cps = code_points(name);
    if (cps.size() > MAX_FILE_NAME_CHARS) {
        const std::size_t dot = name.rfind('.');
        const std::size_t ext_bytes = dot == std::string::npos ? 0 : name.size() - dot;
        if (dot != std::string::npos && ext_bytes <= MAX_KEPT_EXTENSION_BYTES) {
            const std::string ext = name.substr(dot);
            const std::size_t ext_chars = count_chars(ext);
            const std::vector<char32_t> stem = code_points(std::string_view(name).substr(0, dot));
            const std::size_t keep = std::min(stem.size(), MAX_FILE_NAME_CHARS - ext_chars);
            name = from_code_points(std::span(stem).first(keep)) + ext;
        } else {
            name = from_code_points(std::span(cps).first(MAX_FILE_NAME_CHARS));
        }
        // A cut may end the name in blanks or dots, which Windows drops.
        while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
        if (name.empty()) name = "αρχείο";
    }
    return name;
}

// The colon is refused with the slashes because on Windows it can name a drive or a stream within
// a file.
bool is_single_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("/\\:") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Gives one decimal after a comma, with the unit chosen before rounding. 1280 bytes are 1,25 KB:
// 12 tenths and an exact half, so the even 12 stays and gives "1,2 KB". 1792 bytes have 17 tenths
// and a half, which goes up to "1,8 KB". 1048575 bytes still count as KB and round to "1024,0 KB".
std::string format_size(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    unsigned shift = 10;
    const char* unit = "KB";
    if (bytes >= (1ull << 30)) {
        shift = 30;
        unit = "GB";
    } else if (bytes >= (1ull << 20)) {
        shift = 20;
        unit = "MB";
    }
    // The quotient is the double of the count divided by a power of two, so
    // it is exactly that (rounded) count over 2^shift: round its tenths in
    // integers, an exact half to the even digit.
    const double rounded = static_cast<double>(bytes);
    std::uint64_t whole_part = 0, fraction = 0;
    // Counts close to the 64-bit maximum round up to 2^64 as a double, and converting that back to
    // uint64_t would be undefined.
    if (rounded >= 18446744073709551616.0) {
        whole_part = 1ull << (64 - shift);  // the double is 2^64 exactly
    } else {
        const auto exact = static_cast<std::uint64_t>(rounded);
        whole_part = exact >> shift;
        fraction = exact & ((1ull << shift) - 1);
    }
    const std::uint64_t scaled_fraction = fraction * 10;  // below 2^34
    std::uint64_t tenths = whole_part * 10 + (scaled_fraction >> shift);
    const std::uint64_t rest = scaled_fraction & ((1ull << shift) - 1);
    const std::uint64_t half = 1ull << (shift - 1);
    if (rest > half || (rest == half && (tenths & 1) != 0)) ++tenths;
    const std::uint64_t whole = tenths / 10;
    const auto digit = static_cast<unsigned>(tenths % 10);
    return std::to_string(whole) + "," + std::to_string(digit) + " " + unit;
}

std::string no_disk_space_text(const std::string& name, std::uint64_t size) {
    return "δεν υπάρχει αρκετός χώρος στον δίσκο για το «" + name + "» (" + format_size(size) + ")";
}

Error out_of_disk_space(Error error) {
    error.payload = std::make_shared<const OutOfDiskSpace>();
    return error;
}

bool is_out_of_disk_space(const Error& error) {
    return dynamic_cast<const OutOfDiskSpace*>(error.payload.get()) != nullptr;
}

std::pair<std::string, std::string> split_extension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    // A leading dot does not start an extension, so ".profile" is all stem. Only the last dot
    // cuts: "a.tar.gz" gives "a.tar" and ".gz".
    if (dot == std::string::npos || dot == 0) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

// Looks for a free name but creates nothing, so the answer holds only for the moment of the test.
// With "a.txt" taken, the next try is "a (2).txt".
std::string unique_download_path(TransferFs& fs, const std::string& folder, const std::string& name) {
    const std::string first = join_path(folder, name);
    if (!fs.exists(first)) return first;
    const auto [stem, ext] = split_extension(name);
    for (std::uint32_t n = 2; n <= LAST_NUMBERED_NAME; ++n) {
        const std::string candidate = join_path(folder, numbered(stem, std::to_string(n), ext));
        if (!fs.exists(candidate)) return candidate;
    }
    return join_path(folder, numbered(stem, std::to_string(fs.process_id()), ext));
}

// Unlike unique_download_path, this claims the name as it chooses it. The callback returns true
// when it took the path, false when the path turned out to be occupied, which moves on to the next
// candidate, and an error, which ends the search at once.
Result<std::string> place_without_replacing(TransferFs& fs, const std::string& folder, const std::string& name,
                                            const std::function<Result<bool>(const std::string& path)>& place) {
    if (!is_single_component(name)) return fail(ErrorKind::InvalidData, NO_FREE_NAME_TEXT);
    const auto [stem, ext] = split_extension(name);
    const std::string pid = std::to_string(fs.process_id());
    // For "a.txt" and process id 77 the order is "a.txt", "a (2).txt" up to LAST_NUMBERED_NAME,
    // then "a (77).txt", "a (77-2).txt" and so on.
    auto candidate = [&, stem = stem, ext = ext](std::uint32_t i) -> std::string {
        if (i == 1) return name;
        if (i <= LAST_NUMBERED_NAME) return numbered(stem, std::to_string(i), ext);
        if (i == LAST_NUMBERED_NAME + 1) return numbered(stem, pid, ext);
        return numbered(stem, pid + "-" + std::to_string(i - LAST_NUMBERED_NAME), ext);
    };
    for (std::uint32_t i = 1; i <= LAST_NUMBERED_NAME + 1 + NAMES_PAST_PROCESS_ID; ++i) {
        const std::string path = join_path(folder, candidate(i));
        // This test only saves a useless attempt; the callback's own result decides whether the
        // name was free.
        if (fs.exists(path)) continue;
        auto placed = place(path);
        if (!placed) return fail(placed.error());
        if (*placed) return path;
    }
    return fail(ErrorKind::Other, NO_FREE_NAME_TEXT);
}

// Only builds the path, treating an empty variable like a missing one. The folder itself is
// created when an offer arrives.
std::string downloads_dir() {
    std::optional<std::string> base = get_env("USERPROFILE");
    if (!base || base->empty()) base = get_env("HOME");
    if (!base || base->empty()) base = temp_dir();
    return join_path(join_path(*base, "Downloads"), "Vantrel");
}

// ---- OutgoingTransfers

void OutgoingTransfers::begin(std::uint32_t number) {
    std::lock_guard lock(m_);
    // The value says whether the number was refused, so a new send starts without a mark left
    // under the same number.
    running_[number] = false;
}

void OutgoingTransfers::end(std::uint32_t number) {
    std::lock_guard lock(m_);
    running_.erase(number);
}

bool OutgoingTransfers::sending(std::uint32_t number) {
    std::lock_guard lock(m_);
    return running_.contains(number);
}

bool OutgoingTransfers::refuse(std::uint32_t number) {
    {
        std::lock_guard lock(m_);
        auto it = running_.find(number);
        // A number that is not being sent is left alone and reported as false, so late or stray
        // cancels add no entry.
        if (it == running_.end()) return false;
        it->second = true;
    }
    // Sends of different numbers wait on the same condition variable, so all are woken and each
    // checks its own entry. The lock is already released, so they do not wake only to block on it.
    changed_.notify_all();
    return true;
}

bool OutgoingTransfers::refused(std::uint32_t number) {
    std::lock_guard lock(m_);
    auto it = running_.find(number);
    return it != running_.end() && it->second;
}

// Returns true as soon as the number is refused, and false once settle_ has passed without that.
// The predicate is tested before sleeping too, so an earlier refusal is seen at once. The caller
// must keep the number registered during the wait.
bool OutgoingTransfers::wait_refused(std::uint32_t number) {
    std::unique_lock lock(m_);
    auto is_refused = [&] {
        auto it = running_.find(number);
        return it != running_.end() && it->second;
    };
    return changed_.wait_for(lock, settle_, is_refused);
}

// ---- Receiving

IncomingFiles::IncomingFiles(std::string folder_, std::shared_ptr<TransferFs> fs_, TransferSend send_,
                             std::shared_ptr<OutgoingTransfers> outgoing_)
    : folder(std::move(folder_)), fs(std::move(fs_)), send(std::move(send_)), outgoing(std::move(outgoing_)) {}

// Files still open when the session's receiver goes away are incomplete, so their .part files are
// removed.
IncomingFiles::~IncomingFiles() { abort_incoming_transfers(*this); }

std::unique_ptr<IncomingFiles> incoming_files_new(std::string folder, std::shared_ptr<TransferFs> fs,
                                                  TransferSend send, std::shared_ptr<OutgoingTransfers> outgoing) {
    return std::make_unique<IncomingFiles>(std::move(folder), std::move(fs), std::move(send), std::move(outgoing));
}

std::optional<std::string> abort_incoming_file(IncomingFiles& files, std::uint32_t number) {
    auto it = files.open.find(number);
    if (it == files.open.end()) return std::nullopt;
    // Moved out first because erasing destroys the map's entry. The file is then closed before the
    // removal, since Windows can refuse to delete a file that is still open.
    IncomingFile entry = std::move(it->second);
    files.open.erase(it);
    entry.file.reset();
    (void)files.fs->remove(entry.part_path);
    return entry.name;
}

void abort_incoming_transfers(IncomingFiles& files) {
    // The numbers are copied first because each abort erases from the map, which would invalidate
    // the iterator of a loop over it.
    std::vector<std::uint32_t> numbers;
    for (const auto& [number, entry] : files.open) numbers.push_back(number);
    for (std::uint32_t number : numbers) (void)abort_incoming_file(files, number);
}

namespace {

// The refusing side answers only when the number cannot be one of its own
// outgoing transfers: both sides count from 1, and a FileCancel for a
// number the other side receives from us would cancel that file instead.
TransferEvent refuse_offer(IncomingFiles& files, std::uint32_t number, std::string name, std::string text,
                           bool remember) {
    // A remembered number lets the sender's later FileEnd or FileCancel pass without a second
    // notice. An offer that repeats an open number is not remembered, because that number still
    // belongs to the file being received.
    if (remember) {
        // Clearing keeps the set bounded. A FileEnd for a forgotten number is then reported as an
        // unknown file.
        if (files.refused.size() >= MAX_REMEMBERED_REFUSALS) files.refused.clear();
        files.refused.insert(number);
    }
    if (files.send && !(files.outgoing && files.outgoing->sending(number))) (void)files.send(FileCancel{number});
    return TransferFailed{std::move(name), std::move(text)};
}

std::optional<TransferEvent> on_offer(IncomingFiles& files, const FileOffer& m) {
    std::string name = clean_file_name(m.name);
    if (files.open.contains(m.transfer_id))
        return refuse_offer(files, m.transfer_id, std::move(name), TOO_MANY_FILES_TEXT, false);
    if (files.open.size() >= MAX_OPEN_INCOMING_FILES)
        return refuse_offer(files, m.transfer_id, std::move(name), TOO_MANY_FILES_TEXT, true);
    if (auto s = files.fs->create_directories(files.folder); !s)
        return refuse_offer(files, m.transfer_id, std::move(name), s.error().text, true);
    // Refused now rather than after the drive filled up for everyone. A
    // drive whose space cannot be read is tried: the writes still tell.
    if (auto room = files.fs->free_space(files.folder); room && m.size > *room) {
        std::string text = no_disk_space_text(name, m.size);
        return refuse_offer(files, m.transfer_id, std::move(name), std::move(text), true);
    }
    std::unique_ptr<TransferFile> file;
    auto part = place_without_replacing(*files.fs, files.folder, name + ".part",
                                        [&](const std::string& path) -> Result<bool> {
                                            auto created = files.fs->create_new(path);
                                            if (!created) return fail(created.error());
                                            if (!*created) return false;
                                            file = std::move(*created);
                                            return true;
                                        });
    if (!part) return refuse_offer(files, m.transfer_id, std::move(name), part.error().text, true);
    files.refused.erase(m.transfer_id);
    files.open.emplace(m.transfer_id, IncomingFile{*part, name, std::move(file), m.size, 0});
    return TransferStarted{std::move(name), m.size};
}

Status write_all(TransferFile& file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto n = file.write(bytes);
        if (!n) {
            // An interrupted write is tried again with the same bytes, and a short write continues
            // with the rest.
            if (n.error().kind == ErrorKind::Interrupted) continue;
            return fail(n.error());
        }
        bytes = bytes.subspan(std::min(*n, bytes.size()));
    }
    return {};
}

std::optional<TransferEvent> on_data(IncomingFiles& files, const FileData& m) {
    auto it = files.open.find(m.transfer_id);
    if (it == files.open.end()) return std::nullopt;
    IncomingFile& entry = it->second;
    // Compared as the room left: received + n could wrap.
    if (m.data.size() > entry.size - entry.received) {
        std::string name = abort_incoming_file(files, m.transfer_id).value_or("");
        return TransferFailed{std::move(name), OVERFLOW_TEXT};
    }
    if (m.data.empty()) return std::nullopt;
    if (auto s = write_all(*entry.file, m.data); !s) {
        const std::uint64_t size = entry.size;
        std::string name = abort_incoming_file(files, m.transfer_id).value_or("");
        std::string text = is_out_of_disk_space(s.error()) ? no_disk_space_text(name, size) : s.error().text;
        // Answered as a refused offer is, so the sender stops sending what
        // can no longer be written and this side notes the failure once.
        return refuse_offer(files, m.transfer_id, std::move(name), std::move(text), true);
    }
    entry.received += m.data.size();
    return std::nullopt;
}

std::optional<TransferEvent> on_end(IncomingFiles& files, const FileEnd& m) {
    auto it = files.open.find(m.transfer_id);
    if (it == files.open.end()) {
        // A refused offer was noted once already.
        if (files.refused.erase(m.transfer_id) > 0) return std::nullopt;
        return TransferFailed{"", UNKNOWN_FILE_TEXT};
    }
    IncomingFile entry = std::move(it->second);
    files.open.erase(it);
    entry.file.reset();
    if (entry.received != entry.size) {
        (void)files.fs->remove(entry.part_path);
        return TransferFailed{entry.name, "ήρθαν " + std::to_string(entry.received) + " από " +
                                              std::to_string(entry.size) + " bytes"};
    }
    auto final_path = place_without_replacing(
        *files.fs, files.folder, entry.name,
        [&](const std::string& path) { return files.fs->rename_no_replace(entry.part_path, path); });
    if (!final_path) {
        (void)files.fs->remove(entry.part_path);
        return TransferFailed{entry.name, final_path.error().text};
    }
    // Best effort: a drive without streams (FAT, a network share) still
    // gets the file, only without the warning.
    (void)files.fs->write_stream(*final_path, ZONE_STREAM_NAME, ZONE_MARK_FROM_INTERNET);
    return TransferReceived{*final_path};
}

// Both sides count their transfers from 1, so a number alone does not tell whose file is meant. It
// is tried as a file being received, then as a refused offer, and only then as one of our own
// sends.
std::optional<TransferEvent> on_cancel(IncomingFiles& files, const FileCancel& m) {
    if (auto name = abort_incoming_file(files, m.transfer_id)) return TransferFailed{*name, CANCELLED_BY_SENDER_TEXT};
    if (files.refused.erase(m.transfer_id) > 0) return std::nullopt;
    // Not a file we receive: the other side refused one we are sending.
    if (files.outgoing) (void)files.outgoing->refuse(m.transfer_id);
    return std::nullopt;
}

}  // namespace

std::optional<TransferEvent> handle_file_message(IncomingFiles& files, const Message& message) {
    if (const auto* m = std::get_if<FileOffer>(&message)) return on_offer(files, *m);
    if (const auto* m = std::get_if<FileData>(&message)) return on_data(files, *m);
    if (const auto* m = std::get_if<FileEnd>(&message)) return on_end(files, *m);
    if (const auto* m = std::get_if<FileCancel>(&message)) return on_cancel(files, *m);
    return std::nullopt;
}

std::string transfer_status_text(const TransferEvent& event) {
    if (const auto* e = std::get_if<TransferStarted>(&event))
        return "Λήψη «" + e->name + "» (" + format_size(e->size) + ")…";
    if (const auto* e = std::get_if<TransferReceived>(&event))
        return "Λήφθηκε: " + last_path_component(e->path) + " (στις Λήψεις\\Vantrel)";
    const auto& e = std::get<TransferFailed>(event);
    return std::string(RECEIVE_FAILED_HEAD) + e.name + std::string(RECEIVE_FAILED_MIDDLE) + e.text;
}

std::optional<std::string_view> receive_failure_reason(std::string_view notice) {
    if (!notice.starts_with(RECEIVE_FAILED_HEAD)) return std::nullopt;
    const std::size_t at = notice.rfind(RECEIVE_FAILED_MIDDLE);
    if (at == std::string_view::npos || at < RECEIVE_FAILED_HEAD.size()) return std::nullopt;
    return notice.substr(at + RECEIVE_FAILED_MIDDLE.size());
}

std::string receive_failures_text(std::string_view first, std::uint64_t count) {
    const auto reason = receive_failure_reason(first);
    if (!reason || count <= 1) return std::string(first);
    const std::size_t name_end = first.size() - reason->size() - RECEIVE_FAILED_MIDDLE.size();
    const std::string_view name = first.substr(RECEIVE_FAILED_HEAD.size(), name_end - RECEIVE_FAILED_HEAD.size());
    const std::uint64_t others = count - 1;
    const std::string more = others == 1 ? "ενός ακόμη αρχείου" : "άλλων " + std::to_string(others) + " αρχείων";
    return std::string(RECEIVE_FAILED_HEAD) + std::string(name) + "» και " + more + " απέτυχε: " + std::string(*reason);
}

// ---- Sending

namespace {

// Registers the number for the whole send, so a refusal can find it.
struct OutgoingScope {
    // May be null, in which case nothing is registered. Otherwise the destructor removes the
    // number on every way out of send_body.
    OutgoingTransfers* registry;
    std::uint32_t number;
    OutgoingScope(OutgoingTransfers* r, std::uint32_t n) : registry(r), number(n) {
        if (registry) registry->begin(number);
    }
    ~OutgoingScope() {
        if (registry) registry->end(number);
    }
    OutgoingScope(const OutgoingScope&) = delete;
    OutgoingScope& operator=(const OutgoingScope&) = delete;
};

// Nothing on success, else the failure's text.
std::optional<std::string> send_body(const std::string& path, std::uint32_t number, const FileSendIo& io,
                                     const std::string& offer_name) {
    // Problems found before the offer need no FileCancel, as the other side has not heard of the
    // number yet.
    auto info = io.fs->metadata(path);
    if (!info) return info.error().text;
    if (!info->regular) return std::string(ONLY_FILES_TEXT);
    // This size is the promise made in the offer. Bytes added to the file later are not sent, and
    // a file that ends earlier is cancelled.
    const std::uint64_t size = info->size;
    auto file = io.fs->open_read(path);
    if (!file) return file.error().text;

    // Must come before the offer: a refusal that arrived while the number was unregistered would
    // find no entry and be lost.
    OutgoingScope scope(io.outgoing.get(), number);
    auto refused = [&] { return io.outgoing && io.outgoing->refused(number); };
    if (auto s = io.send(FileOffer{number, size, offer_name}); !s) return s.error().text;

    Message chunk_message = FileData{number, {}};
    // Refers to the buffer inside the message, so one reserved buffer serves every chunk without
    // copying.
    std::vector<std::uint8_t>& chunk = std::get<FileData>(chunk_message).data;
    chunk.reserve(FILE_CHUNK_SIZE);
    std::uint64_t sent = 0;
    for (;;) {
        // No FileCancel after a refusal: the number may be one the other
        // side is sending to us.
        if (refused()) return std::string(REFUSED_BY_RECEIVER_TEXT);
        // Tested before reading, so an empty file is sent as an offer and an end with no data
        // between them.
        if (sent == size) {
            if (auto s = io.send(FileEnd{number}); !s) return s.error().text;
            break;
        }
        // Never asks for more than is left of the offered size, which keeps the receiver's room
        // check satisfied.
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size - sent, FILE_CHUNK_SIZE)));
        auto got = (*file)->read(chunk);
        // Going round again restores the chunk's length and also notices a refusal made in the
        // meantime.
        if (!got && got.error().kind == ErrorKind::Interrupted) continue;
        if (!got) {
            (void)io.send(FileCancel{number});
            return got.error().text;
        }
        if (*got == 0) {
            (void)io.send(FileCancel{number});
            return std::string(SHRANK_TEXT);
        }
        // A read may return less than asked for; without this the message would carry bytes that
        // are not from the file.
        chunk.resize(*got);
        if (auto s = io.send(chunk_message); !s) return s.error().text;
        sent += *got;
    }
    // A refusal answers the offer one round trip later; a small file may be
    // on the wire before it arrives.
    if (io.outgoing && io.outgoing->wait_refused(number)) return std::string(REFUSED_BY_RECEIVER_TEXT);
    return std::nullopt;
}

}  // namespace

bool send_file(const std::string& path, std::uint32_t number, const FileSendIo& io) {
    const std::string display = last_path_component(path);
    std::uint64_t first_size = 0;
    // If this fails the notice shows 0 bytes, and send_body, which asks again, supplies the error
    // text.
    if (auto info = io.fs->metadata(path)) first_size = info->size;
    io.notice("Αποστολή «" + display + "» (" + format_size(first_size) + ")…");
    const std::string offer_name = display.empty() ? std::string("αρχείο") : display;
    if (auto failure = send_body(path, number, io, offer_name)) {
        io.notice(failed_send_text(display, *failure));
        return false;
    }
    if (io.side == SenderSide::Host)
        io.notice("Στάλθηκε «" + display + "».");
    else
        io.notice("Στάλθηκε «" + display + "» (αποθηκεύτηκε στις Λήψεις\\Vantrel του άλλου υπολογιστή).");
    return true;
}

}  // namespace vantrel
