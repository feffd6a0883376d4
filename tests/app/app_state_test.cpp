#include "app/app_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

// Counts the refresh posts of the seam.
struct PostCounter {
    std::atomic<int> refreshes{0};
    std::atomic<int> others{0};
    PostCounter() {
        AppWindowSeam seam;
        seam.post = [this](void*, unsigned message) { (message == WM_APP_REFRESH ? refreshes : others)++; };
        set_app_window_seam(std::move(seam));
    }
    ~PostCounter() { set_app_window_seam({}); }
};

std::unique_ptr<AppState> make_app(bool service_mode) {
    AppStart start;
    start.service_mode = service_mode;
    start.id_text = "374 348 443";
    start.id_digits = "374348443";
    start.status_line = "Σε αναμονή.";
    return std::make_unique<AppState>(std::move(start));
}

void give_window(AppState& app) {
    MainWindowRecord rec;
    rec.window = reinterpret_cast<void*>(0x10);
    ASSERT_TRUE(app.main_window.set(rec));
}

TEST(AppStateTest, StoredBeforeTheWindowPostedAfter) {
    PostCounter posts;
    auto app = make_app(false);
    set_status_line(*app, "πρώτη");
    EXPECT_EQ(app->status_line.get(), "πρώτη");
    EXPECT_EQ(posts.refreshes, 0);  // no window yet: stored, nothing posted
    give_window(*app);
    set_status_line(*app, "δεύτερη");
    show_id_server_status(*app, false);
    show_id_server_status(*app, true);
    EXPECT_EQ(app->id_server_state.get(), 1);
    EXPECT_EQ(posts.refreshes, 3);
    set_account_state(*app, AccountState::linking("ABC", "https://x"));
    EXPECT_EQ(app->account_state.get().code, "ABC");
    EXPECT_EQ(posts.refreshes, 4);
}

TEST(AppStateTest, StartValuesByMode) {
    auto standalone = make_app(false);
    auto service = make_app(true);
    EXPECT_EQ(standalone->id_server_state.get(), 0);
    EXPECT_EQ(service->id_server_state.get(), 3);
    EXPECT_EQ(standalone->account_state.get().kind, AccountState::Kind::NotLinked);
    EXPECT_EQ(standalone->update_state.get().kind, UpdateState::Kind::Idle);
    AppStart bg;
    bg.background = true;
    EXPECT_TRUE(AppState(std::move(bg)).close_hint_shown.load());
}

TEST(AppStateTest, ServiceStatusOnlyInServiceMode) {
    PostCounter posts;
    auto standalone = make_app(false);
    give_window(*standalone);
    AgentInfo info;
    info.access_code = "87654321";
    info.peer_name = "«Ελένη» (10.0.0.5)";
    apply_service_status(*standalone, info);
    EXPECT_EQ(standalone->status_line.get(), "Σε αναμονή.");
    EXPECT_EQ(standalone->agent_info.get(), AgentInfo{});
    EXPECT_EQ(posts.refreshes, 0);

    auto service = make_app(true);
    give_window(*service);
    apply_service_status(*service, info);
    EXPECT_EQ(service->access_code_text.get(), "87654321");
    EXPECT_EQ(service->id_server_state.get(), 1);
    EXPECT_EQ(service->status_line.get(), "⚠ Ο υπολογιστής ελέγχεται από «Ελένη» (10.0.0.5)");
    EXPECT_EQ(connected_peer_name(*service), "«Ελένη» (10.0.0.5)");
    info.peer_name.clear();
    apply_service_status(*service, info);
    EXPECT_EQ(service->status_line.get(), SERVICE_ACTIVE_STATUS);
    EXPECT_FALSE(connected_peer_name(*service));
    EXPECT_EQ(posts.refreshes, 2);
}

TEST(AppStateTest, BoxesAreOwnedByTheWindowOnceItExists) {
    std::vector<void*> owners;
    AppWindowSeam seam;
    seam.box = [&](void* owner, const std::string&, unsigned) {
        owners.push_back(owner);
        return BOX_RESULT_NO;
    };
    set_app_window_seam(std::move(seam));
    auto app = make_app(false);
    EXPECT_EQ(message_box(app.get(), "α", BOX_YES_NO), BOX_RESULT_NO);
    give_window(*app);
    message_box(app.get(), "β", BOX_OK);
    message_box(nullptr, "γ", BOX_OK);
    set_app_window_seam({});
    EXPECT_EQ(owners, (std::vector<void*>{nullptr, reinterpret_cast<void*>(0x10), nullptr}));
}

TEST(AppStateTest, UpdateSnapshotOnlyWhileAvailable) {
    UpdateState s;
    EXPECT_FALSE(pending_update_snapshot(s));
    s.kind = UpdateState::Kind::Available;
    s.release.version = "1.0";
    EXPECT_EQ(pending_update_snapshot(s)->version, "1.0");
    s.kind = UpdateState::Kind::Downloading;
    EXPECT_FALSE(pending_update_snapshot(s));
}

TEST(AppStateTest, SettersFromManyThreads) {
    // Writers on every setter while a reader copies, as the painter does;
    // the sanitizers catch a field touched without its lock.
    PostCounter posts;
    auto app = make_app(true);
    give_window(*app);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            (void)app->status_line.get();
            (void)app->account_state.get();
            (void)app->access_code_text.get();
            (void)connected_peer_name(*app);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                set_status_line(*app, "γραμμή " + std::to_string(t * 1000 + i));
                set_account_state(*app, AccountState::linking(std::to_string(i), "https://x"));
                show_id_server_status(*app, i % 2 == 0);
                AgentInfo info;
                info.access_code = std::to_string(i);
                apply_service_status(*app, info);
            }
        });
    }
    for (auto& w : writers) w.join();
    stop = true;
    reader.join();
    EXPECT_EQ(posts.refreshes, 4 * 500 * 4);
}

TEST(AppStateTest, GlobalOperationsAreNoOpsBeforeTheRecord) {
    // The process-wide record is never built in this test binary.
    ASSERT_EQ(app_state(), nullptr);
    PostCounter posts;
    set_status_line("x");
    set_account_state(AccountState::not_linked());
    show_id_server_status(true, "");
    apply_service_status(AgentInfo{});
    post_to_main_window(WM_APP_QUIT);
    EXPECT_FALSE(connected_peer_name());
    EXPECT_EQ(posts.refreshes + posts.others, 0);
}

}  // namespace
}  // namespace vantrel
