#include <gtest/gtest.h>

#include <string>

#include "app/console_host.h"
#include "host/host.h"

namespace vantrel {
namespace {

std::string printed(void (*f)()) {
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
}

TEST(ConsoleHostTest, PrintedLines) {
    EXPECT_EQ(printed([] { show_console_status("Σε αναμονή."); }), "Σε αναμονή.\n");
    EXPECT_EQ(printed([] { print_id_server_status("id.example:7820", true, ""); }),
              "Συνδέθηκε στον ID server id.example:7820: προσβάσιμος από οπουδήποτε με το ID.\n");
    EXPECT_EQ(printed([] { print_id_server_status("id.example:7820", false, "χρονικό όριο"); }),
              "Χωρίς σύνδεση με τον ID server id.example:7820 (χρονικό όριο). Νέα προσπάθεια σε λίγο.\n");
}

// The console host has no chat window: a viewer's chat text and each notice
// are "[chat] " lines, the chat text marked as the other side's.
TEST(ConsoleHostTest, ChatTextsAndNoticesArePrinted) {
    EXPECT_EQ(printed([] { print_console_chat(CHAT_KIND_NOTICE, "Συνδέθηκε «A» (1.2.3.4)."); }),
              "[chat] Συνδέθηκε «A» (1.2.3.4).\n");
    EXPECT_EQ(printed([] { print_console_chat(CHAT_KIND_TEXT, "γεια"); }), "[chat] Άλλη πλευρά: γεια\n");
}

}  // namespace
}  // namespace vantrel
