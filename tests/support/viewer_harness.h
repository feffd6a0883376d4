// The viewer as a test drives it: viewer_connect, then the real receive
// loop on a thread of its own, with the window's side recorded. Meant for
// tests against a real host (the console host under Wine, a scripted host).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ground/error.h"
#include "transport/protocol.h"
#include "viewer/connect.h"
#include "viewer/state.h"

namespace vantrel::testing {

// What the receive loop told the window, and every message kind it read.
class ViewerRecord final : public ViewerEvents {
public:
    void post(ViewerPost what) override;
    void repaint() override;
    void chat_notice(std::uint8_t kind, const std::string& text) override;

    // Called with the wire type of each message read, in order.
    void saw(std::uint8_t wire_type);
    // The loop has acted on every message seen so far.
    void all_handled();

    std::mutex m;
    std::condition_variable changed;
    std::vector<ViewerPost> posts;
    std::vector<std::pair<std::uint8_t, std::string>> notices;
    std::vector<std::uint8_t> kinds;  // wire types as they arrived
    std::size_t handled = 0;          // kinds[0, handled) have been acted on
    std::uint32_t frame_ends = 0;
    int repaints = 0;
    bool closed = false;
};

class ViewerHarness {
public:
    // One connection attempt; on success the receive loop runs.
    static Result<std::unique_ptr<ViewerHarness>> connect(const std::string& target,
                                                          const std::optional<std::string>& password,
                                                          std::uint8_t request = HELLO_FLAGS_SCREEN,
                                                          const std::string& name = "harness",
                                                          const ViewerTimeouts& timeouts = {});
    // Sends Bye, shuts the socket down and waits for the loop.
    ~ViewerHarness();

    // Waits until at least `n` FrameEnd messages have been read (the frame
    // is decoded by then); false when the session ended or time ran out.
    bool wait_frame_ends(std::uint32_t n, Millis timeout);
    // Waits for the end of the session; its reason, or nothing on time-out.
    std::optional<std::string> wait_end(Millis timeout);
    // A copy of the picture, taken under frame_lock.
    ViewerFrame snapshot();
    // The wire types read so far (the last one perhaps not yet acted on),
    // from index `from` on.
    std::vector<std::uint8_t> kinds_since(std::size_t from);
    Status send(const Message& m) { return viewer_send(*shared_, m); }

    const std::string& host_label() const { return label_; }
    ViewerShared& shared() { return *shared_; }
    ViewerRecord& record() { return *record_; }

private:
    ViewerHarness() = default;
    std::shared_ptr<ViewerRecord> record_;
    std::unique_ptr<ViewerShared> shared_;
    std::string label_;
    std::thread thread_;
};

}  // namespace vantrel::testing
