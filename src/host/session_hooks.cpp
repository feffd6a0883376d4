#include "host/session_hooks.h"

#include <thread>

namespace vantrel {

void ClipboardChannel::send(std::string text) {
    {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        text_ = std::move(text);
    }
    ready_.notify_all();
}

std::optional<std::string> ClipboardChannel::try_take() {
    std::lock_guard lock(mutex_);
    return std::exchange(text_, std::nullopt);
}

std::optional<std::string> ClipboardChannel::take_for(Millis timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return text_.has_value() || !open_; });
    return std::exchange(text_, std::nullopt);
}

void ClipboardChannel::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
}

void ClipboardChannel::close() {
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        text_.reset();
    }
    ready_.notify_all();
}

bool ClipboardChannel::is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

void SessionTiming::pause(Millis d) const {
    if (sleep)
        sleep(d);
    else
        std::this_thread::sleep_for(d);
}

MonoTime SessionTiming::clock() const { return now ? now() : std::chrono::steady_clock::now(); }

}  // namespace vantrel
