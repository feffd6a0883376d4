#include "app/main_workers.h"

#include <gtest/gtest.h>

#include <deque>

#include "web/json.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// A scripted world for the workers: a clock moved by sleeps, scripted pipe
// and web replies, and a record of what they did.
struct World {
    std::chrono::steady_clock::time_point t{};
    std::deque<std::optional<std::string>> info_replies;
    std::deque<AgentQuery> queries;
    std::optional<std::string> last_log;
    std::vector<std::string> pipe_sent;
    int restarts = 0;
    std::vector<std::string> web_paths;
    std::vector<std::optional<std::string>> web_bodies;
    std::vector<std::optional<std::string>> web_tokens;
    std::deque<Result<JsonResponse>> web_replies;
    Result<std::optional<ReleaseInfo>> release = std::optional<ReleaseInfo>{};
    std::deque<Result<AccountReply>> account_replies;
    std::function<void()> during_account_fetch;
    std::vector<std::string> opened, app_windows, boxes, printed;
    bool app_window_starts = true;
    Status store_result = {};
    int deletes = 0, refresh_buttons = 0;
    std::vector<std::string> stored;
    Result<std::vector<WolTask>> wol = std::vector<WolTask>{};
    std::vector<std::optional<std::string>> wol_ips;

    MainWorkerSystem sys() {
        MainWorkerSystem s;
        s.now = [this] { return t; };
        s.sleep = [this](std::chrono::milliseconds d) { t += d; };
        s.agent_request = [this](const std::string& c) -> std::optional<std::string> {
            pipe_sent.push_back(c);
            if (c != "INFO" || info_replies.empty()) return std::nullopt;
            auto r = info_replies.front();
            info_replies.pop_front();
            return r;
        };
        s.query_agent_info = [this]() -> AgentQuery {
            if (queries.empty()) return NoAgent{};
            auto q = queries.front();
            queries.pop_front();
            return q;
        };
        s.last_status_line = [this] { return last_log; };
        s.restart_self = [this] { ++restarts; };
        s.web = [this](const std::string&, const std::string& path, std::optional<std::string> body,
                       std::optional<std::string> token) -> Result<JsonResponse> {
            web_paths.push_back(path);
            web_bodies.push_back(body);
            web_tokens.push_back(token);
            if (web_replies.empty()) return fail(ErrorKind::TimedOut, "λήξη χρόνου");
            auto r = web_replies.front();
            web_replies.pop_front();
            return r;
        };
        s.fetch_release = [this] { return release; };
        s.fetch_account = [this](const std::string&) -> Result<AccountReply> {
            if (during_account_fetch) during_account_fetch();
            auto r = account_replies.front();
            account_replies.pop_front();
            return r;
        };
        s.fetch_wol_tasks = [this](const std::string&) { return wol; };
        s.local_addresses = [] { return std::vector<std::string>{"10.0.0.2"}; };
        s.send_wol = [this](const MacAddress&, const std::optional<std::string>& ip, const std::vector<std::string>&) {
            wol_ips.push_back(ip);
            return std::size_t{6};
        };
        s.print = [this](const std::string& l) { printed.push_back(l); };
        s.open_url = [this](const std::string& u) { opened.push_back(u); };
        s.open_app_window = [this](const std::string& u) {
            app_windows.push_back(u);
            return app_window_starts;
        };
        s.store_token = [this](const std::string& tok) {
            stored.push_back(tok);
            return store_result;
        };
        s.delete_token = [this] { ++deletes; };
        s.computer_name = [] { return std::string("Γραφείο"); };
        s.box = [this](const std::string& text, unsigned) {
            boxes.push_back(text);
            return BOX_RESULT_OK;
        };
        s.refresh_update_button = [this] { ++refresh_buttons; };
        return s;
    }
};

std::unique_ptr<AppState> make_app(bool service_mode) {
    AppStart start;
    start.service_mode = service_mode;
    start.id_text = "012 345 678";
    start.id_digits = "012345678";
    return std::make_unique<AppState>(std::move(start));
}

JsonResponse json(std::uint32_t status, std::string_view body) { return {status, json_parse_body(body)}; }

std::string info_line(const std::string& peer = "") {
    AgentInfo info;
    info.device_id = 12345678;
    info.access_code = "11112222";
    info.peer_name = peer;
    info.version = "0.9.13";
    return format_agent_info(info);
}

TEST(PollAgentTest, ThreeFailuresThenDiagnosedEveryPassAndRestartAfter30s) {
    World w;
    auto app = make_app(true);
    auto sys = w.sys();
    AgentPollState st;
    w.last_log = "12:00 Ο agent σταμάτησε";
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(poll_agent_pass(*app, st, sys));
    EXPECT_EQ(app->id_server_state.get(), 3);  // two failures: nothing shown yet
    EXPECT_TRUE(poll_agent_pass(*app, st, sys));  // third: diagnosed, no agent
    EXPECT_EQ(app->id_server_state.get(), 2);
    EXPECT_EQ(app->status_line.get(),
              "Η υπηρεσία Vantrel δεν απαντά (η υπηρεσία δεν τρέχει τον agent) · 12:00 Ο agent σταμάτησε");
    // An error text is shown too and clears the note.
    w.queries.push_back(std::string("άρνηση πρόσβασης"));
    w.last_log.reset();
    EXPECT_TRUE(poll_agent_pass(*app, st, sys));
    EXPECT_EQ(app->status_line.get(), "Η υπηρεσία Vantrel δεν απαντά (άρνηση πρόσβασης)");
    EXPECT_FALSE(st.no_agent_since);
    // No agent from now on: the 30 s start again at the next diagnosis.
    EXPECT_TRUE(poll_agent_pass(*app, st, sys));
    for (int i = 0; i < 14; ++i) {
        w.t += 2s;
        EXPECT_TRUE(poll_agent_pass(*app, st, sys));
    }
    EXPECT_EQ(w.restarts, 0);
    w.t += 2s;  // 30 s since the note
    EXPECT_FALSE(poll_agent_pass(*app, st, sys));
    EXPECT_EQ(w.restarts, 1);
}

TEST(PollAgentTest, OneAnswerStartsEverythingAfresh) {
    World w;
    auto app = make_app(true);
    auto sys = w.sys();
    AgentPollState st;
    for (int i = 0; i < 3; ++i) poll_agent_pass(*app, st, sys);
    ASSERT_TRUE(st.no_agent_since);
    w.info_replies.push_back(info_line());
    EXPECT_TRUE(poll_agent_pass(*app, st, sys));
    EXPECT_EQ(st.failures, 0);
    EXPECT_FALSE(st.no_agent_since);
    EXPECT_EQ(app->access_code_text.get(), "11112222");
    EXPECT_EQ(app->id_server_state.get(), 1);
    // A diagnosis that finds the agent resets the count but keeps the note.
    for (int i = 0; i < 3; ++i) poll_agent_pass(*app, st, sys);
    const auto note = st.no_agent_since;
    w.queries.push_back(*parse_agent_info(info_line()));
    for (int i = 0; i < 3; ++i) poll_agent_pass(*app, st, sys);
    EXPECT_EQ(st.no_agent_since, note);
}

TEST(PollAgentTest, AViewerHoldsTheRestart) {
    World w;
    auto app = make_app(true);
    apply_service_status(*app, *parse_agent_info(info_line("«Νίκος» (10.0.0.9)")));
    auto sys = w.sys();
    AgentPollState st;
    for (int i = 0; i < 40; ++i) {
        w.t += 2s;
        EXPECT_TRUE(poll_agent_pass(*app, st, sys));
    }
    EXPECT_EQ(w.restarts, 0);
}

TEST(WatchAgentTest, TwoAnswersInARowRestart) {
    World w;
    auto app = make_app(false);
    auto sys = w.sys();
    AgentWatchState st;
    const AgentInfo info = *parse_agent_info(info_line());
    w.queries = {info, NoAgent{}, info, std::string("σφάλμα"), info, info};
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(watch_agent_pass(*app, st, sys)) << i;
    EXPECT_FALSE(watch_agent_pass(*app, st, sys));
    EXPECT_EQ(w.restarts, 1);
}

TEST(UpdateCheckTest, NewerReleaseUnlessDownloading) {
    World w;
    auto app = make_app(false);
    auto sys = w.sys();
    ReleaseInfo r{"0.9.14", "Διορθώσεις", "/dl/Vantrel.exe", std::string(64, 'a'), 2048};
    w.release = std::optional<ReleaseInfo>{r};
    update_check_pass(*app, sys);
    EXPECT_EQ(app->update_state.get().kind, UpdateState::Kind::Available);
    EXPECT_EQ(app->update_state.get().release.version, "0.9.14");
    EXPECT_EQ(w.refresh_buttons, 1);
    app->update_state.set(UpdateState{UpdateState::Kind::Downloading, {}, "0.9.14"});
    r.version = "0.9.15";
    w.release = std::optional<ReleaseInfo>{r};
    update_check_pass(*app, sys);
    EXPECT_EQ(app->update_state.get().kind, UpdateState::Kind::Downloading);
    // Same or older versions and errors change nothing.
    auto idle = make_app(false);
    for (const char* v : {"0.9.13", "0.9.2"}) {
        r.version = v;
        w.release = std::optional<ReleaseInfo>{r};
        update_check_pass(*idle, sys);
    }
    w.release = fail(ErrorKind::Other, "x");
    update_check_pass(*idle, sys);
    EXPECT_EQ(idle->update_state.get().kind, UpdateState::Kind::Idle);
    EXPECT_EQ(w.refresh_buttons, 1);
}

TEST(AccountCheckTest, SignedOutOnlyForTheTokenSent) {
    World w;
    auto app = make_app(true);
    auto sys = w.sys();
    app->account_token.set(std::string("old"));
    app->account_state.set(AccountState::linked({}));
    // A relink replaces the token while the check is under way.
    w.during_account_fetch = [&] { app->account_token.set(std::string("new")); };
    w.account_replies.push_back(AccountReply{SignedOut{}});
    account_check_pass(*app, sys);
    EXPECT_EQ(app->account_token.get(), "new");
    EXPECT_EQ(app->account_state.get().kind, AccountState::Kind::Linked);
    EXPECT_EQ(w.deletes, 0);
    // Same for a record: the old check's record is dropped.
    AccountInfo info{"Ελένη", "eleni@example.org", "pc", true};
    w.account_replies.push_back(AccountReply{info});
    w.during_account_fetch = [&] { app->account_token.set(std::string("newer")); };
    account_check_pass(*app, sys);
    EXPECT_EQ(app->account_state.get().info.email, "");
    // Without a race the 401 signs out, also the agent.
    w.during_account_fetch = nullptr;
    w.account_replies.push_back(AccountReply{info});
    account_check_pass(*app, sys);
    EXPECT_EQ(app->account_state.get().info.email, "eleni@example.org");
    w.account_replies.push_back(AccountReply{SignedOut{}});
    account_check_pass(*app, sys);
    EXPECT_FALSE(app->account_token.get());
    EXPECT_EQ(app->account_state.get().kind, AccountState::Kind::NotLinked);
    EXPECT_EQ(w.deletes, 1);
    EXPECT_EQ(w.pipe_sent, (std::vector<std::string>{"TOKEN-"}));
}

TEST(LinkAccountTest, ApprovedStoresTellsTheAgentAndLinks) {
    World w;
    auto app = make_app(true);
    app->account_busy = true;
    auto sys = w.sys();
    w.web_replies.push_back(json(200, R"({"code":"QX7","poll":"p1","url":"https://vantrel.example/a"})"));
    for (int i = 0; i < 9; ++i) w.web_replies.push_back(fail(ErrorKind::TimedOut, "λήξη"));
    w.web_replies.push_back(json(200, R"({"status":"pending"})"));
    for (int i = 0; i < 9; ++i) w.web_replies.push_back(fail(ErrorKind::TimedOut, "λήξη"));
    w.web_replies.push_back(json(200, R"({"status":"approved","token":"TOK","account":{"email":"a@b.gr"}})"));
    link_account_run(*app, sys);
    EXPECT_EQ(w.web_paths.front(), "/api/app/link/start");
    EXPECT_EQ(w.web_bodies.front(), R"({"device_id":"012345678","hostname":"Γραφείο","version":"0.9.13"})");
    EXPECT_EQ(w.web_bodies.back(), R"({"poll":"p1"})");
    EXPECT_EQ(w.opened, (std::vector<std::string>{"https://vantrel.example/a"}));
    EXPECT_EQ(w.stored, (std::vector<std::string>{"TOK"}));
    EXPECT_EQ(w.pipe_sent, (std::vector<std::string>{"TOKEN TOK"}));
    EXPECT_EQ(app->account_token.get(), "TOK");
    EXPECT_EQ(app->account_state.get().kind, AccountState::Kind::Linked);
    EXPECT_EQ(app->status_line.get(), "Ο υπολογιστής συνδέθηκε με τον λογαριασμό a@b.gr.");
    EXPECT_FALSE(app->account_busy);
}

TEST(LinkAccountTest, OutcomesThatEnd) {
    struct Case {
        std::vector<Result<JsonResponse>> polls;
        std::string status_line;
    };
    const std::string lost = "Χάθηκε η σύνδεση με το vantrel.example. Δοκιμάστε ξανά «Σύνδεση με λογαριασμό».";
    const std::string expired = "Ο κωδικός έληξε. Πατήστε ξανά «Σύνδεση με λογαριασμό».";
    std::vector<Result<JsonResponse>> ten_errors(10, fail(ErrorKind::TimedOut, "λήξη"));
    const Case cases[] = {
        {ten_errors, lost},
        {{json(200, R"({"status":"denied"})")}, expired},
        {{json(200, R"({"status":"approved"})")}, expired},
        {{json(200, R"([1])")}, expired},
    };
    for (const Case& c : cases) {
        World w;
        auto app = make_app(false);
        app->account_busy = true;
        auto sys = w.sys();
        w.web_replies.push_back(json(200, R"({"code":"Q","poll":"p","url":"https://x"})"));
        for (const auto& p : c.polls) w.web_replies.push_back(p);
        link_account_run(*app, sys);
        EXPECT_EQ(app->status_line.get(), c.status_line);
        EXPECT_EQ(app->account_state.get().kind, AccountState::Kind::NotLinked);
        EXPECT_FALSE(app->account_busy);
    }
}

TEST(LinkAccountTest, StartFailuresShowABox) {
    World w;
    auto app = make_app(false);
    app->account_busy = true;
    auto sys = w.sys();
    w.web_replies.push_back(json(403, R"({"code":"Q"})"));
    link_account_run(*app, sys);
    EXPECT_EQ(w.boxes, (std::vector<std::string>{
                           "Δεν έγινε σύνδεση με το vantrel.example:\nαπρόσμενη απάντηση από το vantrel.example (403)"}));
    link_account_run(*app, sys);  // no reply scripted: a request error
    EXPECT_EQ(w.boxes.back(), "Δεν έγινε σύνδεση με το vantrel.example:\nλήξη χρόνου");
    EXPECT_EQ(app->account_state.get().kind, AccountState::Kind::NotLinked);
    EXPECT_FALSE(app->account_busy);
}

TEST(LinkAccountTest, AStoreFailureIsReported) {
    World w;
    auto app = make_app(false);
    auto sys = w.sys();
    w.store_result = fail(ErrorKind::PermissionDenied, "άρνηση πρόσβασης");
    w.web_replies.push_back(json(200, R"({"code":"Q","poll":"p","url":"https://x"})"));
    w.web_replies.push_back(json(200, R"({"status":"approved","token":"T","account":{"email":"e@x"}})"));
    link_account_run(*app, sys);
    EXPECT_EQ(app->status_line.get(),
              "Ο υπολογιστής συνδέθηκε με τον λογαριασμό e@x. Η σύνδεση δεν αποθηκεύτηκε: άρνηση πρόσβασης");
    EXPECT_TRUE(w.pipe_sent.empty());  // standalone: no agent
}

TEST(LinkAccountTest, UserChangeEndsQuietly) {
    World w;
    auto app = make_app(false);
    auto sys = w.sys();
    w.web_replies.push_back(json(200, R"({"code":"Q","poll":"p","url":"https://x"})"));
    sys.sleep = [&](std::chrono::milliseconds) { app->account_state.set(AccountState::not_linked()); };
    link_account_run(*app, sys);
    EXPECT_EQ(w.web_paths.size(), 1u);
}

TEST(WebSpaceTest, OpensOnlySafeUrls) {
    struct Case {
        std::string body;
        bool app_window;
        std::string box;
    };
    const Case cases[] = {
        {R"({"url":"https://vantrel.example/space?x=1"})", true, ""},
        {R"({"url":"http://vantrel.example/space"})", false, ""},
        {R"({"url":"https://a\"b"})", false, ""},
        {R"({"url":"https://vantrel.example/\\"})", false, ""},
        {R"({"error":"no"})", false, "Δεν άνοιξε ο χώρος σας: το vantrel.example απάντησε 200"},
    };
    for (const Case& c : cases) {
        World w;
        auto app = make_app(false);
        app->account_busy = true;
        auto sys = w.sys();
        w.web_replies.push_back(json(200, c.body));
        open_web_space_run(*app, "TOK", sys);
        EXPECT_EQ(w.app_windows.size(), c.app_window ? 1u : 0u) << c.body;
        EXPECT_EQ(w.boxes.empty() ? "" : w.boxes[0], c.box);
        EXPECT_EQ(w.web_tokens[0], "TOK");
        EXPECT_EQ(w.web_bodies[0], R"({"to":"space"})");
        EXPECT_FALSE(app->account_busy);
    }
    // Without the browser's app window the default browser opens it.
    World w;
    auto app = make_app(false);
    auto sys = w.sys();
    w.app_window_starts = false;
    w.web_replies.push_back(json(200, R"({"url":"https://vantrel.example/s"})"));
    open_web_space_run(*app, "TOK", sys);
    EXPECT_EQ(w.opened, (std::vector<std::string>{"https://vantrel.example/s"}));
}

TEST(WolTest, OnlyForALinkedRelayWithAToken) {
    World w;
    auto app = make_app(false);
    auto sys = w.sys();
    w.wol = std::vector<WolTask>{{"00:11:22:33:44:55", "10.0.0.7", "Σπίτι"},
                                 {"zz", "10.0.0.8", "κακό"},
                                 {"00-11-22-33-44-66", "1234567890.1234567", "μακρύ"}};
    wol_pass(*app, sys);  // not linked
    app->account_state.set(AccountState::linked({"", "", "", true}));
    wol_pass(*app, sys);  // no token
    EXPECT_TRUE(w.wol_ips.empty());
    app->account_token.set(std::string("T"));
    wol_pass(*app, sys);
    EXPECT_EQ(w.wol_ips, (std::vector<std::optional<std::string>>{"10.0.0.7", std::nullopt}));
    EXPECT_EQ(w.printed.front(), "Wake-on-LAN προς «Σπίτι» (00:11:22:33:44:55): 6 πακέτα\n");
}

TEST(AgentPushTest, InOrderRepliesIgnored) {
    World w;
    auto sys = w.sys();
    agent_start_push_run({"TOKEN T", "STRICT 1", "UPDATE"}, sys);
    EXPECT_EQ(w.pipe_sent, (std::vector<std::string>{"TOKEN T", "STRICT 1", "UPDATE"}));
}

}  // namespace
}  // namespace vantrel
