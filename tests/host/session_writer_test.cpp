/*
 * Checks how SessionWriter groups frames into records and keeps them whole, over an in-memory
 * channel. Each test writes through a WireSink into a shared Wire, whose write counter shows when
 * data leaves the buffer. read_all then decrypts a copy of those bytes with the same key, and the
 * test compares the messages with what went in. That copy is made without taking the mutex, so all
 * writing must be over before read_all is called.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "host/session_writer.h"
#include "transport/session_io.h"

namespace vantrel {
namespace {

// Collects every record the writer sends; a reader decrypts them afterwards.
struct Wire {
    std::mutex mutex;
    std::vector<std::uint8_t> bytes;
    std::size_t writes = 0;
};

class WireSink final : public ByteSink {
public:
    explicit WireSink(std::shared_ptr<Wire> w) : wire_(std::move(w)) {}
    Status write_all(std::span<const std::uint8_t> data) override {
        std::lock_guard lock(wire_->mutex);
        wire_->bytes.insert(wire_->bytes.end(), data.begin(), data.end());
        ++wire_->writes;
        return {};
    }

private:
    std::shared_ptr<Wire> wire_;
};

class WireSource final : public ByteSource {
public:
    explicit WireSource(std::vector<std::uint8_t> b) : bytes_(std::move(b)) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        // After the last byte n becomes 0, and this empty read is what makes read_all finish with
        // UnexpectedEnd.
        const std::size_t n = std::min(out.size(), bytes_.size() - pos_);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
        pos_ += n;
        return n;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

const Key32 kKey = [] {
    Key32 k{};
    k[0] = 7;
    return k;
}();

std::vector<Message> read_all(const std::shared_ptr<Wire>& wire) {
    SecureReader reader(std::make_unique<WireSource>(wire->bytes), kKey);
    std::vector<Message> out;
    for (;;) {
        auto m = read_message(reader);
        if (!m) {
            // Running out of bytes is the normal way to stop. Any other kind of error fails the
            // test, but the messages decoded so far are still returned.
            EXPECT_EQ(m.error().kind, ErrorKind::UnexpectedEnd) << m.error().text;
            return out;
        }
        out.push_back(std::move(*m));
    }
}

TEST(SessionWriterTest, QueuedFramesLeaveOnlyOnFlush) {
    auto wire = std::make_shared<Wire>();
    SessionWriter writer(SecureWriter(std::make_unique<WireSink>(wire), kKey), 1024);
    writer.with_lock([](BufferedWriter& w) {
        EXPECT_TRUE(queue_message(w, ScreenSize{640, 480}));
        EXPECT_TRUE(queue_message(w, FrameEnd{}));
        return 0;
    });
    EXPECT_EQ(wire->writes, 0u);
    // The direct send carries the two waiting frames out ahead of its own, which is why the
    // messages come back in queue order.
    ASSERT_TRUE(writer.send(KeepAlive{}));
    EXPECT_EQ(wire->writes, 1u);  // the three frames went as one record
    auto got = read_all(wire);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(std::get<ScreenSize>(got[0]).width, 640u);
    EXPECT_TRUE(std::holds_alternative<FrameEnd>(got[1]));
    EXPECT_TRUE(std::holds_alternative<KeepAlive>(got[2]));
}

TEST(SessionWriterTest, FrameThatDoesNotFitFlushesFirstAndHugeOnesGoStraight) {
    auto wire = std::make_shared<Wire>();
    SessionWriter writer(SecureWriter(std::make_unique<WireSink>(wire), kKey), 1024);
    Tile small{0, 0, 1, 1, std::vector<std::uint8_t>(600, 1)};
    // With 5000 bytes of data this frame is larger than the whole 1024-byte buffer, so it cannot
    // wait there even when the buffer is empty.
    Tile huge{0, 0, 1, 1, std::vector<std::uint8_t>(5000, 2)};
    writer.with_lock([&](BufferedWriter& w) {
        EXPECT_TRUE(queue_message(w, small));
        EXPECT_EQ(wire->writes, 0u);
        EXPECT_TRUE(queue_message(w, small));  // 2 x 613 > 1024: the first leaves
        EXPECT_EQ(wire->writes, 1u);
        EXPECT_TRUE(queue_message(w, huge));  // flushes the second, then itself
        EXPECT_EQ(wire->writes, 3u);
        EXPECT_EQ(w.buffered(), 0u);
        return 0;
    });
    auto got = read_all(wire);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(std::get<Tile>(got[2]).data, huge.data);
}

TEST(SessionWriterTest, SendersNeverInterleaveFrames) {
    auto wire = std::make_shared<Wire>();
    auto writer = session_writer_new(SecureWriter(std::make_unique<WireSink>(wire), kKey));
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Thread t repeats a single letter, with lengths from 100 + 37t to 299 + 37t. A
                // message assembled from two senders would therefore contain a second letter,
                // which the last loop looks for.
                Chat c{std::string(static_cast<std::size_t>(100 + t * 37 + i), static_cast<char>('a' + t))};
                // A failed assertion here returns from this thread's lambda and not from the test,
                // so the total of 800 is still checked below.
                ASSERT_TRUE(writer->send(c));
            }
        });
    }
    for (auto& s : senders) s.join();
    auto got = read_all(wire);
    ASSERT_EQ(got.size(), 800u);
    for (const auto& m : got) {
        const auto& text = std::get<Chat>(m).text;
        EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos);
    }
}

}  // namespace
}  // namespace vantrel
