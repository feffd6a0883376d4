// A viewer's shared state whose messages land in memory and are read back
// through the channel's own reader: for native tests of code that sends.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "transport/session_io.h"
#include "viewer/state.h"

namespace vantrel::testing {

using Bytes = std::vector<std::uint8_t>;

class CollectingSink final : public ByteSink {
public:
    explicit CollectingSink(std::shared_ptr<Bytes> out) : out_(std::move(out)) {}
    Status write_all(std::span<const std::uint8_t> data) override {
        out_->insert(out_->end(), data.begin(), data.end());
        return {};
    }

private:
    std::shared_ptr<Bytes> out_;
};

class BytesSource final : public ByteSource {
public:
    explicit BytesSource(Bytes b) : bytes_(std::move(b)) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        const std::size_t n = std::min(out.size(), bytes_.size() - at_);
        if (n != 0) std::memcpy(out.data(), bytes_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    Bytes bytes_;
    std::size_t at_ = 0;
};

class NoEvents final : public ViewerEvents {
public:
    void post(ViewerPost) override {}
    void repaint() override {}
    void chat_notice(std::uint8_t, const std::string&) override {}
};

inline constexpr Key32 RECORDED_VIEWER_KEY = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                              17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// A viewer whose messages land in memory; `sent()` gives the messages sent
// since the last call. The picture is w x h black pixels (0 x 0: none).
struct RecordedViewer {
    std::shared_ptr<Bytes> wire = std::make_shared<Bytes>();
    ViewerShared shared;
    std::size_t seen = 0;

    explicit RecordedViewer(std::uint32_t w = 1920, std::uint32_t h = 1080) {
        shared.writer = SecureWriter(std::make_unique<CollectingSink>(wire), RECORDED_VIEWER_KEY);
        shared.events = std::make_shared<NoEvents>();
        shared.frame.width = w;
        shared.frame.height = h;
        shared.frame.pixels.assign(static_cast<std::size_t>(w) * h, 0);
    }

    std::vector<Message> sent() {
        SecureReader reader(std::make_unique<BytesSource>(*wire), RECORDED_VIEWER_KEY);
        std::vector<Message> all;
        for (;;) {
            auto m = read_message(reader);
            if (!m) break;
            all.push_back(std::move(*m));
        }
        std::vector<Message> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    }
};

}  // namespace vantrel::testing
