// Files sent to the real console host under Wine by a viewer built from our
// code: where they land under the host's profile, what the host prints, and
// that no partial file survives a failed or dropped transfer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "e2e/process_support.h"
#include "support/scratch.h"
#include "support/viewer_harness.h"
#include "transport/crypto.h"
#include "transport/net.h"
#include "transport/protocol.h"
#include "viewer/connect.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::PipeReader;
using testing::ViewerHarness;
namespace fs = std::filesystem;

constexpr const char* CODE = "files123";

// Every regular file under `root`, relative to it, sorted.
std::vector<std::string> tree(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code overloads turn a missing root into an empty list instead of an exception, so
    // a test may take a listing before the host has made the folder. An error during the walk ends
    // it with what was found so far.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file()) out.push_back(fs::relative(it->path(), root).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// One host and one profile serve the whole suite, so files and printed lines of a finished test
// are still there for the next one.
struct FilesStage {
    testing::ScratchDir scratch{"e2e-files"};
    PipeReader host_out;
    std::unique_ptr<Child> host;
    std::string address;

    std::string profile() const { return scratch.path() + "/profile"; }
    std::string downloads() const { return profile() + "/Downloads/Vantrel"; }

    ~FilesStage() { host.reset(); }

    // Gives an empty string once the host is up, otherwise the reason it is not. The namespace
    // check comes first, so that nothing is created or started when it refuses.
    std::string start() {
        if (auto why = e2e::outside_test_namespace()) return "refusing to start Wine outside the test namespace: " + *why;
        for (const char* exe : {VANTREL_EXE, E2E_LAUNCH_EXE})
            if (access(exe, R_OK) != 0) return std::string("missing ") + exe + ": build the Windows build first";
        if (mkdir(profile().c_str(), 0700) != 0) return "cannot make " + profile();
        std::uint16_t port = 0;
        {
            // Port 0 lets the system pick a free port. The block closes the listener before the
            // host starts, since the host has to bind the same number itself.
            auto free_port = TcpListener::bind("127.0.0.1", 0);
            if (!free_port) return "free port: " + free_port.error().text;
            port = free_port->local_port();
        }
        // Nothing listens on the ID server's port: the host stays on the LAN.
        std::uint16_t no_server = 0;
        {
            auto closed = TcpListener::bind("127.0.0.1", 0);
            if (!closed) return "free port: " + closed.error().text;
            no_server = closed->local_port();
        }
        address = "127.0.0.1:" + std::to_string(port);
        // Wine would put its own profile in place of a USERPROFILE from here;
        // the launcher sets it inside.
        auto h = Child::start({"wine", E2E_LAUNCH_EXE, "--env", "USERPROFILE=" + e2e::windows_path(profile()),
                               e2e::windows_path(VANTREL_EXE), "host", "-p", std::to_string(port), "-w", CODE},
                              {{"KIVRA_HOME", e2e::windows_path(scratch.path() + "/host-home")},
                               {"KIVRA_SERVER", "127.0.0.1:" + std::to_string(no_server)},
                               {"KIVRA_CAPTURE", "gdi"}},
                              host_out.take_write_end(), scratch.path() + "/host.err");
        if (!h) return h.error().text;
        host = std::move(*h);
        // The host counts as ready when this text appears in its output. On a time-out both of its
        // streams go into the reason, as no test will run to show them.
        if (!host_out.wait_for("Ctrl+C", 60s))
            return "the host printed no block; stdout: " + host_out.text() +
                   "; stderr: " + e2e::read_file(scratch.path() + "/host.err");
        return {};
    }
};

// The tests depend on their order. The first one makes the Downloads folder itself and compares
// the whole profile, so it needs a profile that no other test has written to; the later ones
// compare against a listing taken earlier or look for particular names.
class FilesToHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        stage_ = new FilesStage();
        // The reason is kept rather than raised here, so that SetUp() fails each test with it
        // instead of letting them run without a host.
        failure_ = new std::string(stage_->start());
    }
    static void TearDownTestSuite() {
        delete stage_;
        delete failure_;
    }
    void SetUp() override {
        if (!failure_->empty()) GTEST_FAIL() << *failure_;
    }

    // A files session; the host may still be closing the previous one.
    // Returns once the host has printed this session's start, so every
    // line of the sessions before it is in host_out.
    static Result<std::unique_ptr<ViewerHarness>> connect() {
        const std::string started = "[chat] Συνδέθηκε «harness»";
        // Read before the first attempt. Every successful connect() has waited for its own start
        // line, so one line more than this belongs to the new session.
        const std::size_t before = stage_->host_out.count(started);
        const auto until = std::chrono::steady_clock::now() + 15s;
        for (;;) {
            auto v = ViewerHarness::connect(stage_->address, std::string(CODE), HELLO_FLAGS_FILES);
            if (v) {
                if (!stage_->host_out.wait_count(started, before + 1, 10s))
                    return fail(ErrorKind::TimedOut, "the host printed no start of the session");
                return v;
            }
            // Only the busy answer is worth another try; any other error is returned at once.
            // After 15 s the busy error itself goes back to the caller.
            if (v.error().text != BUSY_PEER_TEXT || std::chrono::steady_clock::now() > until) return v;
            std::this_thread::sleep_for(200ms);
        }
    }
    static void send_file(ViewerHarness& v, std::uint32_t n, const std::string& name, std::string_view content) {
        // A failed ASSERT here leaves only this helper, not the test that called it; the caller
        // notices through the line it then waits for.
        ASSERT_TRUE(v.send(FileOffer{n, content.size(), name}));
        ASSERT_TRUE(v.send(FileData{n, bytes(content)}));
        ASSERT_TRUE(v.send(FileEnd{n}));
    }
    // Takes no earlier count, so it suits lines that name a file used once. A line that every
    // session repeats needs printed_again() with a count taken before the event.
    static bool printed(const std::string& line, std::chrono::milliseconds timeout = 20s) {
        return stage_->host_out.wait_for("[chat] " + line, timeout);
    }
    // Waits for one more "[chat] " line than `before` occurrences of it.
    static bool printed_again(const std::string& line, std::size_t before) {
        return stage_->host_out.wait_count("[chat] " + line, before + 1, 20s);
    }
    static std::size_t count(const std::string& line) { return stage_->host_out.count("[chat] " + line); }

    static FilesStage* stage_;
    static std::string* failure_;
};

FilesStage* FilesToHostTest::stage_ = nullptr;
std::string* FilesToHostTest::failure_ = nullptr;

TEST_F(FilesToHostTest, NamesAreCleanedIntoTheDownloadsFolderAndNothingIsReplaced) {
    ASSERT_EQ(mkdir((stage_->profile() + "/Downloads").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(stage_->downloads().c_str(), 0700), 0);
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the viewer offers a file of the same name.
    std::ofstream(stage_->downloads() + "/x.pdf", std::ios::binary) << "original";
    const char* prefix = std::getenv("WINEPREFIX");
    ASSERT_NE(prefix, nullptr);
    const std::string windows_dir = std::string(prefix) + "/drive_c/windows";

    auto v = connect();
    ASSERT_TRUE(v) << v.error().text;
    struct Row {
        std::string offered, content, saved;
    };
    // The order matters: the first row leaves x.exe behind, so the second, which also comes down
    // to x.exe, has to become "x (2).exe". The sixth meets the x.pdf placed above. Each forbidden
    // character turns into one underscore, so "a<b>?.txt" gives "a_b__.txt", and device names get
    // one in front, even with a space before the extension.
    const std::vector<Row> rows = {
        {"../../x.exe", "one", "x.exe"},
        {"C:\\Windows\\x.exe", "two", "x (2).exe"},
        {"a<b>?.txt", "three", "a_b__.txt"},
        {"LPT1.log", "four", "_LPT1.log"},
        {"x:s", "five", "x_s"},
        {"x.pdf", "six", "x (2).pdf"},
        {"CON .txt", "seven", "_CON .txt"},
    };
    std::uint32_t n = 1;
    for (const Row& r : rows) {
        send_file(**v, n++, r.offered, r.content);
        EXPECT_TRUE(printed("Λήφθηκε: " + r.saved + " (στις Λήψεις\\Vantrel)")) << r.offered << "\n"
                                                                                << stage_->host_out.text();
    }
    for (const Row& r : rows) EXPECT_EQ(e2e::read_file(stage_->downloads() + "/" + r.saved), r.content) << r.saved;
    EXPECT_EQ(e2e::read_file(stage_->downloads() + "/x.pdf"), "original");
    // The places the first two names point to if taken literally: "../../x.exe" leads from
    // Downloads/Vantrel to the profile, and the drive path to the Windows folder. The scratch
    // folder is one level further up.
    EXPECT_FALSE(fs::exists(windows_dir + "/x.exe"));
    EXPECT_FALSE(fs::exists(stage_->scratch.path() + "/x.exe"));
    EXPECT_FALSE(fs::exists(stage_->profile() + "/x.exe"));
    std::vector<std::string> want;
    for (const Row& r : rows) want.push_back("Downloads/Vantrel/" + r.saved);
    want.push_back("Downloads/Vantrel/x.pdf");
    std::sort(want.begin(), want.end());
    // Seven received files and the original make eight. Comparing the full listing also catches a
    // leftover partial file or one saved elsewhere in the profile.
    EXPECT_EQ(tree(stage_->profile()), want);
}

TEST_F(FilesToHostTest, FailedTransfersLeaveNoFile) {
    auto v = connect();
    ASSERT_TRUE(v) << v.error().text;
    const auto before = tree(stage_->downloads());
    // 30 bytes against 20 declared: the host has to fail on the data itself, as no FileEnd
    // follows. The second transfer uses the same connection, so it also shows that the session
    // outlives a failed file.
    ASSERT_TRUE((*v)->send(FileOffer{1, 20, "over.bin"}));
    ASSERT_TRUE((*v)->send(FileData{1, bytes(std::string(30, 'o'))}));
    EXPECT_TRUE(printed("Η λήψη του «over.bin» απέτυχε: περισσότερα δεδομένα από το δηλωμένο μέγεθος"));
    ASSERT_TRUE((*v)->send(FileOffer{2, 20, "short.bin"}));
    ASSERT_TRUE((*v)->send(FileData{2, bytes(std::string(10, 's'))}));
    ASSERT_TRUE((*v)->send(FileEnd{2}));
    EXPECT_TRUE(printed("Η λήψη του «short.bin» απέτυχε: ήρθαν 10 από 20 bytes"));
    // Checked right after the printed line, so the host must have removed the partial file by the
    // time it reports the failure.
    EXPECT_EQ(tree(stage_->downloads()), before);
}

TEST_F(FilesToHostTest, ARefusedOfferIsAnsweredWithACancel) {
    auto v = connect();
    ASSERT_TRUE(v) << v.error().text;
    // Taken while this session is open, so the next closing line after it is this session's own.
    const std::size_t closed = count("Η σύνδεση έκλεισε.");
    // These offers get neither data nor an end, so all eight transfers stay open and the ninth
    // goes over the limit.
    for (std::uint32_t n = 1; n <= 8; ++n) ASSERT_TRUE((*v)->send(FileOffer{n, 5, "open" + std::to_string(n)}));
    // Only messages received from here on are searched for the cancel.
    const std::size_t mark = (*v)->kinds_since(0).size();
    ASSERT_TRUE((*v)->send(FileOffer{9, 5, "ninth"}));
    EXPECT_TRUE(printed("Η λήψη του «ninth» απέτυχε: πάρα πολλά αρχεία ταυτόχρονα"));
    bool cancelled = false;
    // Up to 100 looks 50 ms apart, about 5 s, because the cancel arrives independently of the
    // printed line.
    for (int i = 0; i < 100 && !cancelled; ++i) {
        for (std::uint8_t k : (*v)->kinds_since(mark)) cancelled |= k == FileCancel::WIRE_TYPE;
        if (!cancelled) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(cancelled);
    // A sender may have sent its end before the cancel reached it. The host has to pass over it
    // silently, which the last check of this test confirms once the session has closed.
    ASSERT_TRUE((*v)->send(FileEnd{9}));
    v->reset();
    // The end of the session removes the eight open ".part" files.
    EXPECT_TRUE(printed_again("Η σύνδεση έκλεισε.", closed));
    for (const std::string& f : tree(stage_->downloads())) EXPECT_EQ(f.find(".part"), std::string::npos) << f;
    EXPECT_EQ(stage_->host_out.count("άγνωστο αρχείο"), 0u);
}

TEST_F(FilesToHostTest, ABigFileArrivesWholeAndADroppedOneLeavesNoPart) {
    std::vector<std::uint8_t> big(100u << 20);
    // A xorshift generator with a fixed start gives the same bytes on each run. They don't repeat
    // from block to block, so a lost or swapped block changes the hash.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& b : big) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x);
    }
    // Declared outside the block because it is needed after the harness is gone.
    std::size_t closed = 0;
    {
        auto v = connect();
        ASSERT_TRUE(v) << v.error().text;
        closed = count("Η σύνδεση έκλεισε.");
        ASSERT_TRUE((*v)->send(FileOffer{1, big.size(), "big.bin"}));
        // 104857600 bytes in blocks of 65536 make exactly 1600 messages; the minimum keeps the
        // last block within the data should the size change.
        for (std::size_t at = 0; at < big.size(); at += 65536) {
            const std::size_t n = std::min<std::size_t>(65536, big.size() - at);
            ASSERT_TRUE((*v)->send(FileData{1, std::vector<std::uint8_t>(big.begin() + at, big.begin() + at + n)}));
        }
        ASSERT_TRUE((*v)->send(FileEnd{1}));
        ASSERT_TRUE(printed("Λήφθηκε: big.bin (στις Λήψεις\\Vantrel)", 120s));
        const std::string got = e2e::read_file(stage_->downloads() + "/big.bin");
        ASSERT_EQ(got.size(), big.size());
        // Comparing hashes keeps a failure message to a few bytes instead of two dumps of 100 MB.
        EXPECT_EQ(sha256(std::span(reinterpret_cast<const std::uint8_t*>(got.data()), got.size())), sha256(big));

        ASSERT_TRUE((*v)->send(FileOffer{2, 1u << 20, "dropped.bin"}));
        ASSERT_TRUE((*v)->send(FileData{2, std::vector<std::uint8_t>(big.begin(), big.begin() + 100000)}));
        // 100000 of 1048576 bytes are sent. Waiting for the start line makes sure that the host
        // has begun the transfer before the connection drops; otherwise there might be no partial
        // file to remove.
        ASSERT_TRUE(printed("Λήψη «dropped.bin» (1,0 MB)…"));
        (*v)->shared().socket.shutdown();  // the connection drops, no Bye
    }
    // The folder may be looked at only after the session has closed, since the clean-up belongs to
    // its end.
    EXPECT_TRUE(printed_again("Η σύνδεση έκλεισε.", closed));
    for (const std::string& f : tree(stage_->downloads())) {
        EXPECT_EQ(f.find("dropped"), std::string::npos) << f;
        EXPECT_EQ(f.find(".part"), std::string::npos) << f;
    }
}

}  // namespace
}  // namespace vantrel
