#include "comms/transfer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "ground/files.h"
#include "ground/text.h"
#include "support/scratch.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// ---- Names and sizes

TEST(TransferNamesTest, CleaningAnOfferedName) {
    struct Row {
        std::string offered;
        std::string want;
    };
    const std::string long_stem(200, 'a');
    const std::vector<Row> rows = {
        {"../../x.exe", "x.exe"},
        {"C:\\Windows\\x.exe", "x.exe"},
        {"a<b>?.txt", "a_b__.txt"},
        {"x:s", "x_s"},
        {"p|q\"r*", "p_q_r_"},
        {"tab\there\x7f", "tab_here_"},
        {"c1\xc2\x85", "c1_"},  // U+0085 is a C1 control
        {"report. . .", "report"},
        {"  \xe3\x80\x80name.txt \xc2\xa0", "name.txt"},
        {"", "αρχείο"},
        {"...", "αρχείο"},
        {"dir/", "αρχείο"},
        {"LPT1.log", "_LPT1.log"},
        {"com0", "_com0"},
        {"con.txt", "_con.txt"},
        {"nul", "_nul"},
        {"CONFIG.SYS", "CONFIG.SYS"},
        {"COM10", "COM10"},
        {"CONSOLE", "CONSOLE"},
        // Forms Windows also opens as devices.
        {"CON .txt", "_CON .txt"},
        {"COM\xc2\xb9", "_COM\xc2\xb9"},
        {"lpt\xc2\xb3.doc", "_lpt\xc2\xb3.doc"},
        {"CONIN$", "_CONIN$"},
        {"conout$.txt", "_conout$.txt"},
        {"Έγγραφο.pdf", "Έγγραφο.pdf"},
        {long_stem + ".tar.gz", std::string(147, 'a') + ".gz"},
        {long_stem + ".abcdefghijkl", std::string(150, 'a')},  // 13-byte extension
        {long_stem + ".abcdefghijk", std::string(138, 'a') + ".abcdefghijk"},
        {std::string(149, 'a') + "   x", std::string(149, 'a')},
    };
    for (const Row& r : rows) {
        const std::string got = clean_file_name(r.offered);
        EXPECT_EQ(got, r.want) << r.offered;
        EXPECT_TRUE(is_single_component(got)) << r.offered;
    }
    // Invisible marks that reorder what is shown: "x\u202Efdp.exe" would read "xexe.pdf".
    EXPECT_EQ(clean_file_name("x\u202Efdp.exe"), "x_fdp.exe");
    for (char32_t c : {0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069}) {
        std::string offered = "a";
        append_utf8(offered, c);
        offered += "b.txt";
        EXPECT_EQ(clean_file_name(offered), "a_b.txt") << static_cast<unsigned>(c);
    }
    // Their neighbours are ordinary characters and stay.
    for (char32_t c : {0x200D, 0x2010, 0x2029, 0x202F, 0x2065, 0x2070}) {
        std::string offered = "a";
        append_utf8(offered, c);
        offered += "b.txt";
        EXPECT_EQ(clean_file_name(offered), offered) << static_cast<unsigned>(c);
    }
    // Greek letters count as one character each.
    std::string many_alpha;
    for (int i = 0; i < 160; ++i) many_alpha += "α";
    EXPECT_EQ(count_chars(clean_file_name(many_alpha)), 150u);
}

TEST(TransferNamesTest, SingleComponentCheck) {
    // Only the exact names "." and ".." are refused for their dots, so "..x" passes. A colon is
    // refused because Windows reads "c:x" as a path on a drive.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:x"}) EXPECT_FALSE(is_single_component(bad)) << bad;
    for (const char* good : {"x", "..x", "x (2).pdf"}) EXPECT_TRUE(is_single_component(good)) << good;
}

TEST(TransferNamesTest, FormatSize) {
    struct Row {
        std::uint64_t bytes;
        const char* want;
    };
    // The unit is chosen before rounding: 1048575 / 1024 is 1023.999, which prints as 1024,0 KB
    // and does not move up to MB. GB is the largest unit, so 5 * 2^40 bytes become 5120 GB.
    const Row rows[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1,0 KB"},
        {1280, "1,2 KB"},  // 1.25: the exact half goes to the even digit
        {1536, "1,5 KB"},
        {1331, "1,3 KB"},  // 1.2998 rounds up
        {1792, "1,8 KB"},  // 1.75 to even
        {1048575, "1024,0 KB"},
        {1048576, "1,0 MB"},
        {1073741823, "1024,0 MB"},
        {1073741824, "1,0 GB"},
        {5ull << 40, "5120,0 GB"},
        {~0ull, "17179869184,0 GB"},
        {(1ull << 53) + 1, "8388608,0 GB"},  // the double of the count is 2^53
    };
    for (const Row& r : rows) EXPECT_EQ(format_size(r.bytes), r.want) << r.bytes;
}

// The split is at the last dot, except that a dot in first place belongs to the stem.
TEST(TransferNamesTest, SplitExtension) {
    EXPECT_EQ(split_extension("report.pdf"), (std::pair<std::string, std::string>{"report", ".pdf"}));
    EXPECT_EQ(split_extension("notes"), (std::pair<std::string, std::string>{"notes", ""}));
    EXPECT_EQ(split_extension(".profile"), (std::pair<std::string, std::string>{".profile", ""}));
    EXPECT_EQ(split_extension("x.pdf.part"), (std::pair<std::string, std::string>{"x.pdf", ".part"}));
}

TEST(TransferNamesTest, DownloadsFolderFollowsTheProfile) {
    // The variables are removed one at a time, so each expectation shows the next fallback:
    // USERPROFILE, then HOME, then the temporary folder.
    testing::ScopedEnv env;
    env.set("USERPROFILE", "P");
    env.set("HOME", "H");
    EXPECT_EQ(downloads_dir(), join_path(join_path("P", "Downloads"), "Vantrel"));
    env.set("USERPROFILE", std::nullopt);
    EXPECT_EQ(downloads_dir(), join_path(join_path("H", "Downloads"), "Vantrel"));
    env.set("HOME", std::nullopt);
    EXPECT_EQ(downloads_dir(), join_path(join_path(temp_dir(), "Downloads"), "Vantrel"));
}

TEST(TransferNamesTest, StatusTexts) {
    EXPECT_EQ(transfer_status_text(TransferStarted{"a.txt", 1536}), "Λήψη «a.txt» (1,5 KB)…");
    // The notice shows only the last part of the path, which is the name finally chosen and may
    // differ from the offered one.
    EXPECT_EQ(transfer_status_text(TransferReceived{join_path("D", "report (2).pdf")}),
              "Λήφθηκε: report (2).pdf (στις Λήψεις\\Vantrel)");
    EXPECT_EQ(transfer_status_text(TransferFailed{"a", "x"}), "Η λήψη του «a» απέτυχε: x");
}

TEST(TransferNamesTest, ReceiveFailuresFoldIntoOneText) {
    const std::string refused = transfer_status_text(TransferFailed{"a.txt", TOO_MANY_FILES_TEXT});
    EXPECT_EQ(receive_failure_reason(refused), std::optional<std::string_view>(TOO_MANY_FILES_TEXT));
    // The name is the peer's: the reason is what follows the last separator.
    const std::string tricky = transfer_status_text(TransferFailed{"x» απέτυχε: y", "z"});
    EXPECT_EQ(receive_failure_reason(tricky), std::optional<std::string_view>("z"));
    EXPECT_EQ(receive_failure_reason("Λήψη «a.txt» (1,5 KB)…"), std::nullopt);
    EXPECT_EQ(receive_failure_reason("Η αποστολή του «a» απέτυχε: x"), std::nullopt);

    const struct {
        std::string first;
        std::uint64_t count;
        std::string want;
    } rows[] = {
        {refused, 1, refused},
        {refused, 2, "Η λήψη του «a.txt» και ενός ακόμη αρχείου απέτυχε: πάρα πολλά αρχεία ταυτόχρονα"},
        {refused, 10000, "Η λήψη του «a.txt» και άλλων 9999 αρχείων απέτυχε: πάρα πολλά αρχεία ταυτόχρονα"},
        {tricky, 3, "Η λήψη του «x» απέτυχε: y» και άλλων 2 αρχείων απέτυχε: z"},
        {"Λήφθηκε: a", 5, "Λήφθηκε: a"},
    };
    for (const auto& r : rows) EXPECT_EQ(receive_failures_text(r.first, r.count), r.want) << r.first;
}

// ---- A file system in memory

struct MemFs final : TransferFs {
    struct Node {
        std::vector<std::uint8_t> data;
        bool dir = false;
    };
    std::map<std::string, std::shared_ptr<Node>> nodes;
    std::set<std::string> hidden_from_checks;  // appear only when created or renamed onto
    bool fail_mkdir = false;
    bool fail_create = false;
    bool fail_rename = false;
    int fail_write_after = -1;  // writes allowed before one fails
    int interrupt_writes = 0;
    std::size_t short_write = 0;  // 0: writes take everything
    int writes = 0;
    bool disk_full = false;  // the failing write (fail_write_after) is for lack of space
    std::uint32_t pid = 4242;
    std::optional<std::uint64_t> free = ~0ull;  // none: the free space cannot be read
    std::vector<std::string> free_asked;
    bool streams_supported = true;
    std::map<std::string, std::string> streams;  // "path:stream" -> content

    struct File final : TransferFile {
        MemFs* fs;
        std::shared_ptr<Node> node;
        std::size_t pos = 0;
        File(MemFs* f, std::shared_ptr<Node> n) : fs(f), node(std::move(n)) {}
        Result<std::size_t> read(std::span<std::uint8_t> into) override {
            const std::size_t n = std::min(into.size(), node->data.size() - std::min(pos, node->data.size()));
            std::copy_n(node->data.begin() + static_cast<std::ptrdiff_t>(pos), n, into.begin());
            pos += n;
            return n;
        }
        Result<std::size_t> write(std::span<const std::uint8_t> bytes) override {
            if (fs->interrupt_writes > 0) {
                --fs->interrupt_writes;
                return fail(ErrorKind::Interrupted, "interrupted");
            }
            if (fs->fail_write_after >= 0 && fs->writes >= fs->fail_write_after) {
                if (fs->disk_full) return fail(out_of_disk_space(Error::other("δεν υπάρχει χώρος")));
                return fail(ErrorKind::Other, "ο δίσκος γέμισε");
            }
            ++fs->writes;
            const std::size_t n = fs->short_write ? std::min(fs->short_write, bytes.size()) : bytes.size();
            node->data.insert(node->data.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
            return n;
        }
    };

    bool exists(const std::string& p) override { return nodes.contains(p) && !hidden_from_checks.contains(p); }
    Result<TransferFileInfo> metadata(const std::string& p) override {
        auto it = nodes.find(p);
        if (it == nodes.end()) return fail(ErrorKind::NotFound, "δεν υπάρχει");
        return TransferFileInfo{!it->second->dir, it->second->data.size()};
    }
    Status create_directories(const std::string& p) override {
        if (fail_mkdir) return fail(ErrorKind::PermissionDenied, "ο φάκελος δεν δημιουργήθηκε");
        auto& n = nodes[p];
        if (!n) n = std::make_shared<Node>(Node{{}, true});
        return {};
    }
    Result<std::unique_ptr<TransferFile>> create_new(const std::string& p) override {
        if (fail_create) return fail(ErrorKind::PermissionDenied, "το αρχείο δεν δημιουργήθηκε");
        if (nodes.contains(p)) return std::unique_ptr<TransferFile>();
        auto n = std::make_shared<Node>();
        nodes[p] = n;
        return std::unique_ptr<TransferFile>(new File(this, n));
    }
    Result<std::unique_ptr<TransferFile>> open_read(const std::string& p) override {
        auto it = nodes.find(p);
        if (it == nodes.end()) return fail(ErrorKind::NotFound, "δεν υπάρχει");
        return std::unique_ptr<TransferFile>(new File(this, it->second));
    }
    Result<bool> rename_no_replace(const std::string& from, const std::string& to) override {
        if (fail_rename) return fail(ErrorKind::PermissionDenied, "η μετονομασία απέτυχε");
        if (nodes.contains(to)) return false;
        auto it = nodes.find(from);
        if (it == nodes.end()) return fail(ErrorKind::NotFound, "δεν υπάρχει");
        nodes[to] = it->second;
        nodes.erase(from);
        return true;
    }
    Status remove(const std::string& p) override {
        if (nodes.erase(p) == 0) return fail(ErrorKind::NotFound, "δεν υπάρχει");
        return {};
    }
    std::uint32_t process_id() override { return pid; }
    Result<std::uint64_t> free_space(const std::string& p) override {
        free_asked.push_back(p);
        if (!free) return fail(ErrorKind::PermissionDenied, "ο ελεύθερος χώρος δεν διαβάστηκε");
        return *free;
    }
    Status write_stream(const std::string& p, std::string_view stream, std::string_view content) override {
        if (!streams_supported) return fail(ErrorKind::Unsupported, "χωρίς ροές");
        if (!nodes.contains(p)) return fail(ErrorKind::NotFound, "δεν υπάρχει");
        streams[p + ":" + std::string(stream)] = std::string(content);
        return {};
    }

    // Goes around the failure switches and replaces the node; a File opened earlier keeps the old
    // one.
    void put(const std::string& p, std::string_view content) {
        nodes[p] = std::make_shared<Node>(Node{{content.begin(), content.end()}, false});
    }
    std::string content(const std::string& p) {
        auto it = nodes.find(p);
        // A text no test writes, so a missing file differs from an empty one.
        if (it == nodes.end()) return "<none>";
        return {it->second->data.begin(), it->second->data.end()};
    }
    // Every file name (not folders) in the map.
    std::vector<std::string> files() {
        // The map is sorted by path, so the result has a fixed order and can be compared with a
        // list.
        std::vector<std::string> out;
        for (const auto& [p, n] : nodes)
            if (!n->dir) out.push_back(p);
        return out;
    }
};

const std::string kFolder = "/D/Vantrel";
std::string in_folder(const std::string& name) { return join_path(kFolder, name); }

TEST(UniqueDownloadPathTest, TakesTheFirstFreeName) {
    MemFs fs;
    EXPECT_EQ(unique_download_path(fs, kFolder, "x.pdf"), in_folder("x.pdf"));
    fs.put(in_folder("x.pdf"), "");
    EXPECT_EQ(unique_download_path(fs, kFolder, "x.pdf"), in_folder("x (2).pdf"));
    fs.put(in_folder("x (2).pdf"), "");
    EXPECT_EQ(unique_download_path(fs, kFolder, "x.pdf"), in_folder("x (3).pdf"));
    fs.put(in_folder(".profile"), "");
    // With no extension to keep, the number goes at the end of the whole name.
    EXPECT_EQ(unique_download_path(fs, kFolder, ".profile"), in_folder(".profile (2)"));
    fs.put(in_folder("x.pdf.part"), "");
    // The last extension is the one kept, so the number lands before ".part" and not before
    // ".pdf".
    EXPECT_EQ(unique_download_path(fs, kFolder, "x.pdf.part"), in_folder("x.pdf (2).part"));
    // Now the plain name and 2 to 9999 are all taken, and the search falls back to the process id.
    // That name is in the map as well and is still returned, so a rename that refuses to replace
    // has to settle the matter.
    for (int n = 3; n <= 9999; ++n) fs.put(in_folder("x (" + std::to_string(n) + ").pdf"), "");
    EXPECT_EQ(unique_download_path(fs, kFolder, "x.pdf"), in_folder("x (4242).pdf"));
}

// ---- Receiving

struct Receiver {
    // The members are in the order they are needed: files is built from fs and outgoing, and is
    // destroyed before them and before the answers its callback fills.
    std::shared_ptr<MemFs> fs = std::make_shared<MemFs>();
    std::shared_ptr<OutgoingTransfers> outgoing = std::make_shared<OutgoingTransfers>(0ms);
    std::vector<Message> answers;
    std::unique_ptr<IncomingFiles> files = incoming_files_new(
        kFolder, fs,
        [this](const Message& m) -> Status {
            answers.push_back(m);
            return {};
        },
        outgoing);

    // Gives the text a user would see, or nothing when the message causes no notice.
    std::optional<std::string> apply(const Message& m) {
        auto ev = handle_file_message(*files, m);
        if (!ev) return std::nullopt;
        return transfer_status_text(*ev);
    }
    static FileData data(std::uint32_t n, std::string_view bytes) {
        return FileData{n, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    }
};

TEST(IncomingFilesTest, AFileArrivesThroughItsPartFile) {
    Receiver r;
    EXPECT_EQ(r.apply(FileOffer{1, 11, "../../hello.txt"}), "Λήψη «hello.txt» (11 bytes)…");
    // The part file is created by the offer itself, before any data, and is named after the
    // cleaned name.
    EXPECT_EQ(r.fs->files(), std::vector<std::string>{in_folder("hello.txt.part")});
    EXPECT_EQ(r.apply(Receiver::data(1, "hello ")), std::nullopt);
    // An empty chunk is accepted and changes nothing.
    EXPECT_EQ(r.apply(Receiver::data(1, "")), std::nullopt);
    EXPECT_EQ(r.apply(Receiver::data(1, "world")), std::nullopt);
    // 6 + 5 bytes make the 11 that were offered, so the end is accepted and the part file gets its
    // final name.
    EXPECT_EQ(r.apply(FileEnd{1}), "Λήφθηκε: hello.txt (στις Λήψεις\\Vantrel)");
    EXPECT_EQ(r.fs->files(), std::vector<std::string>{in_folder("hello.txt")});
    EXPECT_EQ(r.fs->content(in_folder("hello.txt")), "hello world");
    EXPECT_TRUE(r.files->open.empty());
    EXPECT_TRUE(r.answers.empty());
}

TEST(IncomingFilesTest, EmptyFileAndInterruptedOrShortWrites) {
    Receiver r;
    // An offer of 0 bytes is complete without a data message.
    r.apply(FileOffer{1, 0, "empty"});
    EXPECT_EQ(r.apply(FileEnd{1}), "Λήφθηκε: empty (στις Λήψεις\\Vantrel)");
    EXPECT_EQ(r.fs->content(in_folder("empty")), "");

    // One 8-byte chunk now takes five calls: two interrupted, then writes of 3, 3 and 2 bytes. The
    // content below is right only if the receiver retries and goes on after what was taken.
    r.fs->interrupt_writes = 2;
    r.fs->short_write = 3;
    r.apply(FileOffer{2, 8, "b.bin"});
    EXPECT_EQ(r.apply(Receiver::data(2, "12345678")), std::nullopt);
    EXPECT_EQ(r.apply(FileEnd{2}), "Λήφθηκε: b.bin (στις Λήψεις\\Vantrel)");
    EXPECT_EQ(r.fs->content(in_folder("b.bin")), "12345678");
}

TEST(IncomingFilesTest, AnExistingFileIsNeverReplaced) {
    Receiver r;
    r.fs->put(in_folder("x.pdf"), "original");
    r.fs->put(in_folder("x.pdf.part"), "someone's part");
    r.apply(FileOffer{1, 3, "x.pdf"});
    // "x.pdf.part" was taken, and the part file's name is made unique by the same rule, with the
    // number before ".part".
    EXPECT_TRUE(r.fs->nodes.contains(in_folder("x.pdf (2).part")));
    r.apply(Receiver::data(1, "new"));
    // A file that appears after the name was checked keeps its content.
    r.fs->put(in_folder("x (2).pdf"), "late");
    // The check for a free name now proposes "x (2).pdf" although it exists. Only the rename finds
    // out, and the receiver must move on to 3.
    r.fs->hidden_from_checks.insert(in_folder("x (2).pdf"));
    EXPECT_EQ(r.apply(FileEnd{1}), "Λήφθηκε: x (3).pdf (στις Λήψεις\\Vantrel)");
    EXPECT_EQ(r.fs->content(in_folder("x.pdf")), "original");
    EXPECT_EQ(r.fs->content(in_folder("x (2).pdf")), "late");
    EXPECT_EQ(r.fs->content(in_folder("x.pdf.part")), "someone's part");
    EXPECT_EQ(r.fs->content(in_folder("x (3).pdf")), "new");
}

TEST(IncomingFilesTest, PastTheProcessIdNameTheNextFreeNameIsTaken) {
    Receiver r;
    r.fs->put(in_folder("x.pdf"), "0");
    // All numbers from 2 to 9999 are in use, among them 4242, the process id of MemFs.
    for (int n = 2; n <= 9999; ++n) r.fs->put(in_folder("x (" + std::to_string(n) + ").pdf"), "0");
    r.fs->put(in_folder("x (4242).pdf"), "pid");
    // The process id name seems free when checked but refuses the rename, so the receiver has to
    // go on to a counter behind the id, here 4242-2.
    r.fs->hidden_from_checks.insert(in_folder("x (4242).pdf"));
    r.apply(FileOffer{1, 1, "x.pdf"});
    r.apply(Receiver::data(1, "1"));
    EXPECT_EQ(r.apply(FileEnd{1}), "Λήφθηκε: x (4242-2).pdf (στις Λήψεις\\Vantrel)");
    EXPECT_EQ(r.fs->content(in_folder("x (4242).pdf")), "pid");
}

// Every way a transfer can fail leaves no ".part" file and one notice.
TEST(IncomingFilesTest, FailuresRemoveThePartFile) {
    struct Row {
        const char* what;
        std::function<void(Receiver&)> setup;
        std::vector<Message> after_offer;
        std::string want;
        bool sender_told = false;  // a FileCancel goes back, so the sender stops
    };
    const std::vector<Row> rows = {
        {"overflow", {}, {Receiver::data(1, std::string(15, 'x')), Receiver::data(1, std::string(6, 'x'))},
         "Η λήψη του «f.bin» απέτυχε: περισσότερα δεδομένα από το δηλωμένο μέγεθος"},
        {"short end", {}, {Receiver::data(1, std::string(10, 'x')), FileEnd{1}},
         "Η λήψη του «f.bin» απέτυχε: ήρθαν 10 από 20 bytes"},
        {"cancel", {}, {Receiver::data(1, "abc"), FileCancel{1}},
         "Η λήψη του «f.bin» απέτυχε: ακυρώθηκε από τον αποστολέα"},
        {"write error", [](Receiver& r) { r.fs->fail_write_after = 1; },
         {Receiver::data(1, "abc"), Receiver::data(1, "def")}, "Η λήψη του «f.bin» απέτυχε: ο δίσκος γέμισε", true},
        {"no space left",
         [](Receiver& r) {
             r.fs->fail_write_after = 1;
             r.fs->disk_full = true;
         },
         {Receiver::data(1, "abc"), Receiver::data(1, "def"), FileEnd{1}},
         "Η λήψη του «f.bin» απέτυχε: δεν υπάρχει αρκετός χώρος στον δίσκο για το «f.bin» (20 bytes)", true},
        {"rename error", [](Receiver& r) { r.fs->fail_rename = true; },
         {Receiver::data(1, std::string(20, 'x')), FileEnd{1}}, "Η λήψη του «f.bin» απέτυχε: η μετονομασία απέτυχε"},
    };
    for (const Row& row : rows) {
        Receiver r;
        if (row.setup) row.setup(r);
        ASSERT_EQ(r.apply(FileOffer{1, 20, "f.bin"}), "Λήψη «f.bin» (20 bytes)…") << row.what;
        std::vector<std::string> notices;
        for (const Message& m : row.after_offer)
            if (auto t = r.apply(m)) notices.push_back(*t);
        EXPECT_EQ(notices, std::vector<std::string>{row.want}) << row.what;
        EXPECT_EQ(r.answers, row.sender_told ? std::vector<Message>{FileCancel{1}} : std::vector<Message>{})
            << row.what;
        EXPECT_TRUE(r.fs->files().empty()) << row.what;
        EXPECT_TRUE(r.files->open.empty()) << row.what;
        // Later messages of that number are ignored or unknown.
        EXPECT_EQ(r.apply(Receiver::data(1, "x")), std::nullopt) << row.what;
    }
}

TEST(IncomingFilesTest, OverflowIsCheckedWithoutWrapping) {
    Receiver r;
    r.apply(FileOffer{1, ~0ull, "huge"});
    r.apply(Receiver::data(1, "abc"));
    // received + n would wrap past 2^64 if added; the room left is what counts.
    r.files->open.at(1).received = ~0ull - 1;
    EXPECT_EQ(r.apply(Receiver::data(1, "zz")),
              "Η λήψη του «huge» απέτυχε: περισσότερα δεδομένα από το δηλωμένο μέγεθος");
    EXPECT_TRUE(r.fs->files().empty());
}

TEST(IncomingFilesTest, EndingTheSessionRemovesOpenParts) {
    Receiver r;
    r.apply(FileOffer{1, 10, "a"});
    r.apply(FileOffer{2, 10, "b"});
    r.apply(Receiver::data(1, "12345"));
    EXPECT_EQ(r.fs->files().size(), 2u);
    // Destroying the object ends the session. The test's own pointer to fs still shows what was
    // left behind.
    r.files.reset();
    EXPECT_TRUE(r.fs->files().empty());
}

TEST(IncomingFilesTest, UnknownAndOtherMessages) {
    Receiver r;
    // An end for an unknown number is noted, with an empty name because no offer gave one. Unknown
    // data and cancels pass in silence.
    EXPECT_EQ(r.apply(FileEnd{7}), "Η λήψη του «» απέτυχε: άγνωστο αρχείο");
    EXPECT_EQ(r.apply(Receiver::data(7, "x")), std::nullopt);
    EXPECT_EQ(r.apply(FileCancel{7}), std::nullopt);
    EXPECT_EQ(r.apply(Chat{"hi"}), std::nullopt);
    EXPECT_EQ(r.apply(KeepAlive{}), std::nullopt);
    EXPECT_TRUE(r.answers.empty());
}

TEST(IncomingFilesTest, RefusedOffersAreAnsweredOnceAndNotedOnce) {
    struct Row {
        const char* what;
        std::function<void(Receiver&)> setup;
        std::string want;
    };
    const std::vector<Row> rows = {
        {"ninth", [](Receiver& r) {
             for (std::uint32_t n = 1; n <= 8; ++n) r.apply(FileOffer{n, 1, "f" + std::to_string(n)});
         },
         "Η λήψη του «new.txt» απέτυχε: πάρα πολλά αρχεία ταυτόχρονα"},
        {"folder", [](Receiver& r) { r.fs->fail_mkdir = true; },
         "Η λήψη του «new.txt» απέτυχε: ο φάκελος δεν δημιουργήθηκε"},
        {"part file", [](Receiver& r) { r.fs->fail_create = true; },
         "Η λήψη του «new.txt» απέτυχε: το αρχείο δεν δημιουργήθηκε"},
        {"no room", [](Receiver& r) { r.fs->free = 2; },
         "Η λήψη του «new.txt» απέτυχε: δεν υπάρχει αρκετός χώρος στον δίσκο για το «new.txt» (3 bytes)"},
    };
    for (const Row& row : rows) {
        Receiver r;
        row.setup(r);
        const std::size_t files_before = r.fs->files().size();
        EXPECT_EQ(r.apply(FileOffer{9, 3, "new.txt"}), row.want) << row.what;
        ASSERT_EQ(r.answers.size(), 1u) << row.what;
        EXPECT_EQ(r.answers[0], Message{FileCancel{9}}) << row.what;
        // The sender goes on until its end: nothing more is shown or written.
        EXPECT_EQ(r.apply(Receiver::data(9, "abc")), std::nullopt) << row.what;
        EXPECT_EQ(r.apply(FileEnd{9}), std::nullopt) << row.what;
        EXPECT_EQ(r.fs->files().size(), files_before) << row.what;
    }
}

// The free space of the downloads folder's drive decides at the offer; a
// drive whose space cannot be read is tried.
TEST(IncomingFilesTest, TheOfferIsMeasuredAgainstTheFreeSpace) {
    struct Row {
        const char* what;
        std::optional<std::uint64_t> free;
        std::uint64_t size;
        std::string want;
    };
    const std::vector<Row> rows = {
        {"exactly fits", 5ull << 30, 5ull << 30, "Λήψη «big.iso» (5,0 GB)…"},
        {"a byte more", (5ull << 30) - 1, 5ull << 30,
         "Η λήψη του «big.iso» απέτυχε: δεν υπάρχει αρκετός χώρος στον δίσκο για το «big.iso» (5,0 GB)"},
        {"unknown", std::nullopt, 5ull << 30, "Λήψη «big.iso» (5,0 GB)…"},
    };
    for (const Row& row : rows) {
        Receiver r;
        r.fs->free = row.free;
        EXPECT_EQ(r.apply(FileOffer{1, row.size, "big.iso"}), row.want) << row.what;
        EXPECT_EQ(r.fs->free_asked, std::vector<std::string>{kFolder}) << row.what;
    }
}

// Every received file carries the zone mark of a file from another
// computer; a drive that cannot hold it still gets the file.
TEST(IncomingFilesTest, EachReceivedFileIsMarkedAsFromAnotherComputer) {
    for (const bool supported : {true, false}) {
        Receiver r;
        r.fs->streams_supported = supported;
        r.fs->put(in_folder("x.pdf"), "old");
        r.apply(FileOffer{1, 3, "x.pdf"});
        r.apply(Receiver::data(1, "new"));
        EXPECT_EQ(r.apply(FileEnd{1}), "Λήφθηκε: x (2).pdf (στις Λήψεις\\Vantrel)") << supported;
        EXPECT_EQ(r.fs->content(in_folder("x (2).pdf")), "new");
        if (supported) {
            EXPECT_EQ(r.fs->streams, (std::map<std::string, std::string>{
                                         {in_folder("x (2).pdf") + ":Zone.Identifier",
                                          "[ZoneTransfer]\r\nZoneId=3\r\n"}}));
        } else {
            EXPECT_TRUE(r.fs->streams.empty());
        }
    }
}

TEST(IncomingFilesTest, ARefusalIsNotSentForANumberThisSideIsSending) {
    Receiver r;
    // Number 1 is now in use for a file going the other way. A FileCancel carries only the number,
    // so the peer would take a refusal of its offer as the cancel of the file it is receiving.
    r.outgoing->begin(1);
    r.fs->fail_create = true;
    EXPECT_EQ(r.apply(FileOffer{1, 3, "x"}), "Η λήψη του «x» απέτυχε: το αρχείο δεν δημιουργήθηκε");
    EXPECT_TRUE(r.answers.empty());
    EXPECT_FALSE(r.outgoing->refused(1));
}

TEST(IncomingFilesTest, ADuplicateNumberIsRefusedAndTheFirstGoesOn) {
    Receiver r;
    r.apply(FileOffer{1, 2, "a"});
    // The refusal must leave the open entry of that number alone; the end below still completes
    // "a" with its two bytes.
    EXPECT_EQ(r.apply(FileOffer{1, 2, "b"}), "Η λήψη του «b» απέτυχε: πάρα πολλά αρχεία ταυτόχρονα");
    r.apply(Receiver::data(1, "ok"));
    EXPECT_EQ(r.apply(FileEnd{1}), "Λήφθηκε: a (στις Λήψεις\\Vantrel)");
}

TEST(IncomingFilesTest, ACancelForAFileWeSendIsTheReceiversRefusal) {
    Receiver r;
    r.outgoing->begin(3);
    // The same message means two things: for a number being received it is the sender's cancel,
    // for a number being sent it is the receiver's refusal. The list of outgoing transfers decides
    // which.
    EXPECT_EQ(r.apply(FileCancel{3}), std::nullopt);
    EXPECT_TRUE(r.outgoing->refused(3));
}

// ---- Sending

struct Sender {
    std::shared_ptr<MemFs> fs = std::make_shared<MemFs>();
    std::shared_ptr<OutgoingTransfers> outgoing = std::make_shared<OutgoingTransfers>(0ms);
    std::vector<Message> sent;
    std::vector<std::string> notices;
    // Index of the message whose sending fails, or -1 for none. A failed message is not recorded,
    // so sent keeps its size and later sends fail too.
    int fail_send_at = -1;
    // Runs inside the send, after the message is recorded, so a test can change the file or refuse
    // the transfer between two steps of send_file.
    std::function<void(const Message&)> on_send;

    // The callbacks point back to this Sender, which must outlive the returned value.
    FileSendIo io(SenderSide side = SenderSide::Host) {
        FileSendIo out;
        out.fs = fs;
        out.outgoing = outgoing;
        out.side = side;
        out.send = [this](const Message& m) -> Status {
            if (fail_send_at >= 0 && static_cast<int>(sent.size()) == fail_send_at)
                return fail(ErrorKind::Reset, "η σύνδεση έκλεισε");
            sent.push_back(m);
            if (on_send) on_send(m);
            return {};
        };
        out.notice = [this](const std::string& t) { notices.push_back(t); };
        return out;
    }
};

TEST(SendFileTest, ChunksOfAtMost64KiBThenTheEnd) {
    Sender s;
    // Two full chunks and 5 bytes over: one offer, three data messages and one end make the 5
    // messages expected.
    const std::string content(FILE_CHUNK_SIZE * 2 + 5, 'z');
    s.fs->put("/src/big.bin", content);
    // The viewer's side gets the longer closing notice that says where the file was saved; the
    // host's side, the default, gets only the name.
    EXPECT_TRUE(send_file("/src/big.bin", 7, s.io(SenderSide::Viewer)));
    ASSERT_EQ(s.sent.size(), 5u);
    EXPECT_EQ(s.sent[0], Message{(FileOffer{7, content.size(), "big.bin"})});
    EXPECT_EQ(std::get<FileData>(s.sent[1]).data.size(), FILE_CHUNK_SIZE);
    EXPECT_EQ(std::get<FileData>(s.sent[2]).data.size(), FILE_CHUNK_SIZE);
    EXPECT_EQ(std::get<FileData>(s.sent[3]).data.size(), 5u);
    EXPECT_EQ(s.sent[4], Message{FileEnd{7}});
    EXPECT_EQ(s.notices, (std::vector<std::string>{
                             "Αποστολή «big.bin» (128,0 KB)…",
                             "Στάλθηκε «big.bin» (αποθηκεύτηκε στις Λήψεις\\Vantrel του άλλου υπολογιστή)."}));
    // The number is free again once send_file has returned.
    EXPECT_FALSE(s.outgoing->sending(7));
}

TEST(SendFileTest, SenderAndReceiverAgreeByteForByte) {
    Sender s;
    Receiver r;
    std::string content;
    // 200000 bytes fill three chunks of 65536 and leave 3392 for a fourth. All byte values occur,
    // zero included.
    for (int i = 0; i < 200000; ++i) content += static_cast<char>(i * 7 + i / 256);
    // The offered name is what follows the last backslash, so Windows paths work on each platform
    // the test runs on.
    s.fs->put("C:\\Users\\x\\data.bin", content);
    std::vector<std::string> shown;
    s.on_send = [&](const Message& m) {
        if (auto t = r.apply(m)) shown.push_back(*t);
    };
    EXPECT_TRUE(send_file("C:\\Users\\x\\data.bin", 1, s.io()));
    EXPECT_EQ(s.notices.back(), "Στάλθηκε «data.bin».");
    EXPECT_EQ(shown.back(), "Λήφθηκε: data.bin (στις Λήψεις\\Vantrel)");
    EXPECT_EQ(r.fs->content(in_folder("data.bin")), content);
}

TEST(SendFileTest, Failures) {
    struct Row {
        const char* what;
        std::function<void(Sender&)> setup;
        std::string want;
        std::vector<std::uint8_t> wire;  // wire types sent
    };
    // "session gone" delivers the offer and fails on the first data. "shrank" loses its last 10
    // bytes after the first chunk, so the promised size cannot be reached and the receiver is told
    // with a cancel. "refused" is refused during the offer, so no data follows, and no cancel
    // either, since the receiver already knows.
    const std::vector<Row> rows = {
        {"missing", {}, "Η αποστολή του «f.txt» απέτυχε: δεν υπάρχει", {}},
        {"folder", [](Sender& s) { s.fs->create_directories("/src/f.txt"); },
         "Η αποστολή του «f.txt» απέτυχε: προς το παρόν στέλνονται μόνο αρχεία, όχι φάκελοι", {}},
        {"session gone", [](Sender& s) {
             s.fs->put("/src/f.txt", "abc");
             s.fail_send_at = 1;
         },
         "Η αποστολή του «f.txt» απέτυχε: η σύνδεση έκλεισε", {FileOffer::WIRE_TYPE}},
        {"shrank", [](Sender& s) {
             s.fs->put("/src/f.txt", std::string(FILE_CHUNK_SIZE + 10, 'a'));
             s.on_send = [&s](const Message& m) {
                 if (std::holds_alternative<FileData>(m)) s.fs->nodes["/src/f.txt"]->data.resize(FILE_CHUNK_SIZE);
             };
         },
         "Η αποστολή του «f.txt» απέτυχε: το αρχείο μίκρυνε κατά την αποστολή",
         {FileOffer::WIRE_TYPE, FileData::WIRE_TYPE, FileCancel::WIRE_TYPE}},
        {"refused", [](Sender& s) {
             s.fs->put("/src/f.txt", std::string(FILE_CHUNK_SIZE * 3, 'a'));
             s.on_send = [&s](const Message& m) {
                 if (std::holds_alternative<FileOffer>(m)) s.outgoing->refuse(std::get<FileOffer>(m).transfer_id);
             };
         },
         "Η αποστολή του «f.txt» απέτυχε: ο άλλος υπολογιστής δεν δέχτηκε το αρχείο", {FileOffer::WIRE_TYPE}},
    };
    for (const Row& row : rows) {
        Sender s;
        if (row.setup) row.setup(s);
        EXPECT_FALSE(send_file("/src/f.txt", 2, s.io())) << row.what;
        // The failure is the second and last notice, even when the file does not exist.
        ASSERT_EQ(s.notices.size(), 2u) << row.what;
        EXPECT_EQ(s.notices[1], row.want) << row.what;
        std::vector<std::uint8_t> wire;
        for (const Message& m : s.sent) wire.push_back(wire_type_of(m));
        EXPECT_EQ(wire, row.wire) << row.what;
    }
}

TEST(SendFileTest, AGrowingFileIsSentUpToItsFirstSize) {
    Sender s;
    s.fs->put("/src/log.txt", "12345");
    s.on_send = [&](const Message& m) {
        // The sixth byte arrives after the offer named 5. Sending it would make the receiver fail
        // the transfer for too much data.
        if (std::holds_alternative<FileOffer>(m)) s.fs->nodes["/src/log.txt"]->data.push_back('6');
    };
    EXPECT_TRUE(send_file("/src/log.txt", 1, s.io()));
    EXPECT_EQ(std::get<FileData>(s.sent[1]).data.size(), 5u);
    EXPECT_EQ(s.sent.back(), Message{FileEnd{1}});
}

TEST(SendFileTest, ARefusalArrivingAfterTheEndIsStillAFailure) {
    Sender s;
    // The 0 ms of the other tests could let send_file finish before the refusal arrives; 5 s gives
    // the late thread time.
    s.outgoing = std::make_shared<OutgoingTransfers>(5000ms);
    s.fs->put("/src/tiny", "t");
    std::thread late;
    s.on_send = [&](const Message& m) {
        // The refusal comes from another thread, before or after send_file begins to wait, and
        // must count in both cases. The lambda holds its own pointer to the list.
        if (std::holds_alternative<FileEnd>(m)) late = std::thread([o = s.outgoing] { o->refuse(1); });
    };
    EXPECT_FALSE(send_file("/src/tiny", 1, s.io()));
    // A std::thread destroyed while still joinable ends the program, so it is joined before the
    // test returns.
    late.join();
    EXPECT_EQ(s.notices.back(), "Η αποστολή του «tiny» απέτυχε: ο άλλος υπολογιστής δεν δέχτηκε το αρχείο");
}

// ---- The real file system

TEST(SystemTransferFsTest, ExclusiveCreateAndRenameNeverReplace) {
    testing::ScratchDir dir("μεταφορά");
    auto fs = system_transfer_fs();
    const std::string a = join_path(dir.path(), "α.txt");
    const std::string b = join_path(dir.path(), "β.txt");
    ASSERT_TRUE(write_file(b, std::string_view("keep")));
    auto created = fs->create_new(a);
    ASSERT_TRUE(created && *created);
    ASSERT_TRUE((*created)->write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("new"), 3)));
    // Lets go of the open file before it is read back and renamed.
    created->reset();
    auto again = fs->create_new(a);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, nullptr);
    // value_or(true) turns an error into a mismatch, so only a real "name taken" answer passes.
    // The successful rename below uses value_or(false) for the same reason.
    EXPECT_EQ(fs->rename_no_replace(a, b).value_or(true), false);
    EXPECT_EQ(read_file_text(b).value_or(""), "keep");
    EXPECT_EQ(read_file_text(a).value_or(""), "new");
    const std::string c = join_path(dir.path(), "γ.txt");
    EXPECT_EQ(fs->rename_no_replace(a, c).value_or(false), true);
    EXPECT_FALSE(fs->exists(a));
    EXPECT_TRUE(fs->exists(c));
    auto info = fs->metadata(c);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->regular);
    EXPECT_EQ(info->size, 3u);
    auto folder = fs->metadata(dir.path());
    ASSERT_TRUE(folder);
    EXPECT_FALSE(folder->regular);
    EXPECT_TRUE(fs->remove(c));
    // Removing a file that is already gone is reported as a failure.
    EXPECT_FALSE(fs->remove(c));
}

TEST(SystemTransferFsTest, FreeSpaceOfAFolderAndOfNone) {
    testing::ScratchDir dir("χώρος");
    auto fs = system_transfer_fs();
    auto room = fs->free_space(dir.path());
    ASSERT_TRUE(room) << room.error().text;
    EXPECT_GT(*room, 0u);
    EXPECT_FALSE(fs->free_space(join_path(dir.path(), "κανένας")));
}

TEST(SystemTransferFsTest, AFileArrivesBesideAnExistingOne) {
    testing::ScratchDir dir("λήψεις");
    const std::string folder = join_path(join_path(dir.path(), "Downloads"), "Vantrel");
    ASSERT_TRUE(create_directories(folder));
    ASSERT_TRUE(write_file(join_path(folder, "x.pdf"), std::string_view("original")));
    // Neither an answer callback nor a list of outgoing files is given: this offer is accepted, so
    // there is no refusal to send.
    auto files = incoming_files_new(folder, system_transfer_fs(), {}, nullptr);
    ASSERT_TRUE(std::holds_alternative<TransferStarted>(*handle_file_message(*files, FileOffer{1, 3, "x.pdf"})));
    handle_file_message(*files, FileData{1, {'n', 'e', 'w'}});
    auto ev = handle_file_message(*files, FileEnd{1});
    ASSERT_TRUE(ev && std::holds_alternative<TransferReceived>(*ev));
    EXPECT_EQ(std::get<TransferReceived>(*ev).path, join_path(folder, "x (2).pdf"));
    // The complete listing also shows that no part file stayed behind.
    EXPECT_EQ(testing::list_dir(folder), (std::vector<std::string>{"x (2).pdf", "x.pdf"}));
    EXPECT_EQ(read_file_text(join_path(folder, "x.pdf")).value_or(""), "original");
    EXPECT_EQ(read_file_text(join_path(folder, "x (2).pdf")).value_or(""), "new");
}

}  // namespace
}  // namespace vantrel
