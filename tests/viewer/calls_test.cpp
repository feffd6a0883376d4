#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "viewer/calls.h"

namespace vantrel {
namespace {

class Notices final : public ViewerEvents {
public:
    void post(ViewerPost) override {}
    void repaint() override {}
    void chat_notice(std::uint8_t kind, const std::string& text) override {
        std::lock_guard l(m);
        lines.emplace_back(kind, text);
    }
    std::mutex m;
    std::vector<std::pair<std::uint8_t, std::string>> lines;
};

class Mic : public AudioBackend {
public:
    explicit Mic(bool ok) : ok_(ok) {}
    Status start(VoiceSink) override { return ok_ ? Status{} : fail(ErrorKind::NotFound, "Δεν βρέθηκε μικρόφωνο"); }
    void play(std::span<const std::int16_t>) override { ++plays; }
    void stop() override {}
    int plays = 0;

private:
    bool ok_;
};

struct Viewer {
    explicit Viewer(bool mic_ok = true) : mic(std::make_shared<Mic>(mic_ok)) {
        shared.events = notices;
        CallState::Options o;
        o.is_caller = true;
        o.voice = mic;
        o.sender = [this](const Message& m) { sent.push_back(std::visit([](const auto& v) { return v.WIRE_TYPE; }, m)); };
        link = std::make_unique<ViewerCallLink>(shared, call_state_new(std::move(o)));
    }
    std::string banner() {
        std::lock_guard l(shared.ui_lock);
        return shared.ui.banner ? shared.ui.banner->text : "";
    }
    ViewerShared shared;
    std::shared_ptr<Notices> notices = std::make_shared<Notices>();
    std::shared_ptr<Mic> mic;
    std::vector<std::uint8_t> sent;
    std::unique_ptr<ViewerCallLink> link;
};

using Lines = std::vector<std::pair<std::uint8_t, std::string>>;

TEST(ViewerCalls, AnsweredCallShowsItsStatusAndItsEnd) {
    Viewer v;
    call_ring(*v.link->call());
    EXPECT_EQ(v.link->status().phase, CallStatus::Phase::Ringing);
    v.link->on_message(CallAccepted{});
    EXPECT_EQ(v.banner(), "Απάντησαν. Σε κλήση.");
    EXPECT_EQ(v.link->status().phase, CallStatus::Phase::InCall);
    v.link->on_message(CallAccepted{});  // a second one changes nothing
    v.link->on_message(HangUp{});
    EXPECT_EQ(v.banner(), "Η κλήση τελείωσε (0:00).");
    EXPECT_EQ(v.notices->lines, (Lines{{2, "Απάντησαν στην κλήση."}, {2, "Κλήση 0:00"}}));
    EXPECT_EQ(v.link->status().phase, CallStatus::Phase::None);
}

TEST(ViewerCalls, ADeclinedRingAndAMicrophoneThatDidNotOpen) {
    Viewer v;
    call_ring(*v.link->call());
    v.link->on_message(CallDeclined{});
    EXPECT_EQ(v.banner(), "Η κλήση απορρίφθηκε ή δεν απάντησε κανείς.");
    EXPECT_EQ(v.notices->lines, (Lines{{2, "Αναπάντητη κλήση."}}));

    Viewer muted(false);
    call_ring(*muted.link->call());
    muted.link->on_message(CallAccepted{});
    EXPECT_EQ(muted.banner(), "Σε κλήση. Δεν άνοιξε το μικρόφωνό σας: ακούτε, χωρίς να σας ακούνε.");
}

TEST(ViewerCalls, EndTextsByResult) {
    Viewer v;
    show_call_end(v.shared, {CallEnd::Kind::NoCall, {}});
    EXPECT_TRUE(v.notices->lines.empty());
    show_call_end(v.shared, {CallEnd::Kind::Missed, {}});
    EXPECT_EQ(v.banner(), "Η κλήση ακυρώθηκε.");
    show_call_end(v.shared, {CallEnd::Kind::Ended, std::chrono::seconds(3725)});
    EXPECT_EQ(v.banner(), "Η κλήση τελείωσε (1:02:05).");
    EXPECT_EQ(v.notices->lines.back(), (std::pair<std::uint8_t, std::string>{2, "Κλήση 1:02:05"}));
}

}  // namespace
}  // namespace vantrel
