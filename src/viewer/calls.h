// The viewer side of voice calls: the call messages from the host applied to
// the viewer's call state, with the chat notices and banners they bring.
#pragma once

#include <memory>

#include "comms/call.h"
#include "viewer/state.h"

namespace vantrel {

class ViewerCallLink final : public ViewerCalls {
public:
    // `shared` must outlive this (the viewer never frees it).
    ViewerCallLink(ViewerShared& shared, std::shared_ptr<CallState> call)
        : shared_(shared), call_(std::move(call)) {}
    CallStatus status() override;
    void on_message(const Message& message) override;
    const std::shared_ptr<CallState>& call() const { return call_; }

private:
    ViewerShared& shared_;
    std::shared_ptr<CallState> call_;
};

// The chat line and banner at the end of a call: nothing for NoCall; for a
// ring that ended unanswered "Η κλήση ακυρώθηκε."; for a call its length.
void show_call_end(ViewerShared& shared, const CallEnd& end);

}  // namespace vantrel
