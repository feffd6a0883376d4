/*
 * Checks the exact lines a console host prints, by pointing descriptor 1 at a pipe while a
 * callback runs. The pipe is read after the callback returns, so its output must fit in the pipe's
 * buffer or the write would block.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/session_support.h"

namespace vantrel {
namespace {

// Everything `f` writes to standard output.
template <class F>
std::string captured_stdout(F&& f) {
    // Text buffered earlier must leave first, or it would land in the pipe.
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const int saved = dup(1);
    dup2(fds[1], 1);
    close(fds[1]);
    f();
    std::fflush(stdout);
    // This also closes the last write end; without that, the read loop would never see end of
    // file.
    dup2(saved, 1);
    close(saved);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    return out;
}

TEST(HostConsoleTest, PrintedLines) {
    EXPECT_EQ(captured_stdout([] { show_console_status("Σε αναμονή."); }), "Σε αναμονή.\n");
    EXPECT_EQ(captured_stdout([] { print_id_server_status("id.example:7820", true, ""); }),
              "Συνδέθηκε στον ID server id.example:7820: προσβάσιμος από οπουδήποτε με το ID.\n");
    EXPECT_EQ(captured_stdout([] { print_id_server_status("id.example:7820", false, "χρονικό όριο"); }),
              "Χωρίς σύνδεση με τον ID server id.example:7820 (χρονικό όριο). Νέα προσπάθεια σε λίγο.\n");
}

// A console host has no chat sink: its notices are "[chat] " lines.
TEST(HostConsoleTest, NoticesWithoutSinkArePrinted) {
    HostOptions o;
    host_testing::Harness h;
    o.on_status = [](const std::string&) {};
    o.identity = h.host->identity;
    o.hooks = h.host->hooks;
    // Built by hand with no chat sink, borrowing the harness's identity and hooks.
    auto host = host_state_new(std::move(o));
    EXPECT_EQ(captured_stdout([&] { host_notice(*host, "Συνδέθηκε «A» (1.2.3.4)."); }),
              "[chat] Συνδέθηκε «A» (1.2.3.4).\n");
}

}  // namespace
}  // namespace vantrel
