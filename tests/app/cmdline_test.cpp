#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "ground/text.h"

namespace vantrel {
namespace {

// Lets tests write arguments as UTF-8 although `run_main` and `should_attach_console` take UTF-16.
// Ill-formed UTF-16 cannot be made this way and is built by hand where needed.
std::vector<std::u16string> u16_args(const std::vector<std::string>& args) {
    std::vector<std::u16string> out;
    for (const auto& a : args) out.push_back(utf8_to_utf16(a));
    return out;
}

// An absent optional value is shown as "-", so a real value "-" would look the same;
// `ParsedFieldsAreExact` compares the commands themselves to cover that gap.
std::string describe(const Command& c) {
    // `std::visit` needs an overload for each alternative, so a new command type does not compile
    // here until it gets its text.
    struct V {
        std::string operator()(const cmd::Gui& g) const {
            std::string s = "Gui(";
            // Without a target the text is "Gui()", or "Gui(,bg)" in the background; with one it
            // is target and mode, as in "Gui(123 456 789|call)".
            if (g.open) s += g.open->target + "|" + g.open->mode.value_or("-");
            return s + (g.background ? ",bg)" : ")");
        }
        std::string operator()(const cmd::Host& h) const {
            return "Host(" + std::to_string(h.port) + "," + h.password.value_or("-") + ")";
        }
        std::string operator()(const cmd::Connect& c) const {
            return "Connect(" + c.target + "," + c.password.value_or("-") + ")";
        }
        std::string operator()(const cmd::Call& c) const { return "Call(" + c.callee + ")"; }
        std::string operator()(const cmd::Uninstall&) const { return "Uninstall"; }
        std::string operator()(const cmd::ServiceInstall& s) const {
            return "ServiceInstall(" + s.settings_folder.value_or("-") + ")";
        }
        std::string operator()(const cmd::ServiceUninstall&) const { return "ServiceUninstall"; }
        std::string operator()(const cmd::ServiceRun&) const { return "ServiceRun"; }
        std::string operator()(const cmd::ServiceAgent&) const { return "ServiceAgent"; }
        std::string operator()(const cmd::Help&) const { return "Help"; }
    };
    return std::visit(V{}, c);
}

struct ParseCase {
    std::vector<std::string> args;
    // Either the command as described above or "error:" and the error text.
    std::string expected;
};

const std::string kBadPort = "error:μη έγκυρη θύρα";
std::string not_an_id(const std::string& typed) {
    return "error:μη έγκυρο ID «" + typed + "»: ένα ID έχει 9 ψηφία, π.χ. kivra connect 123 456 789";
}
const std::string kShort = "error:ο κωδικός πρέπει να έχει τουλάχιστον 6 χαρακτήρες";

const ParseCase kParseCases[] = {
    // No command word, help forms.
    {{}, "Gui()"},
    {{"--background"}, "Gui(,bg)"},
    {{"-h"}, "Help"},
    {{"--help"}, "Help"},
    {{"help"}, "Help"},
    {{"/?"}, "Help"},
    {{"-H"}, "error:άγνωστη εντολή «-H»"},
    {{"connect", "help"}, "Help"},
    {{"help", "-p", "x"}, "Help"},
    {{"host", "-w", "abc", "help"}, "Help"},
    // Ports.
    {{"host"}, "Host(7821,-)"},
    {{"host", "-p", "0"}, "Host(0,-)"},
    {{"host", "-p", "+80"}, "Host(80,-)"},
    {{"host", "--port", "0000065535"}, "Host(65535,-)"},
    {{"host", "-p", "00000000000000000000080"}, "Host(80,-)"},
    {{"host", "-p", "9000", "-p", "9001"}, "Host(9001,-)"},
    {{"host", "-p", "-1"}, kBadPort},
    {{"host", "-p", "65536"}, kBadPort},
    {{"host", "-p", "99999999999999999999"}, kBadPort},
    {{"host", "-p", ""}, kBadPort},
    {{"host", "-p", "+"}, kBadPort},
    {{"host", "-p", "++80"}, kBadPort},
    {{"host", "-p", " 80"}, kBadPort},
    {{"host", "-p", "８０"}, kBadPort},
    {{"host", "-p"}, kBadPort},
    {{"-p", "help"}, kBadPort},
    {{"-p", "x", "help"}, kBadPort},
    // Passwords: counted in characters, any next word taken as it is.
    {{"host", "-w"}, "error:λείπει ο κωδικός"},
    {{"-w", "help"}, kShort},
    {{"host", "-w", "αβγδε"}, kShort},
    {{"host", "-w", "αβγδεζ"}, "Host(7821,αβγδεζ)"},
    {{"host", "--password", "-p-p-p"}, "Host(7821,-p-p-p)"},
    {{"host", "-w", "short", "-w", "longer1"}, "Host(7821,longer1)"},
    {{"host", "-w", "abc", "-p", "x"}, kBadPort},
    {{"nope", "-w", "abc"}, kShort},
    // Command words.
    {{"HOST"}, "error:άγνωστη εντολή «HOST»"},
    {{"service-xyz"}, "error:άγνωστη εντολή «service-xyz»"},
    {{"-x"}, "error:άγνωστη εντολή «-x»"},
    {{"host", "extra", "operands"}, "Host(7821,-)"},
    {{"uninstall", "x"}, "Uninstall"},
    {{"service-install"}, "ServiceInstall(-)"},
    {{"service-install", "C:\\Users\\Νίκος\\", "more"}, "ServiceInstall(C:\\Users\\Νίκος\\)"},
    {{"service-uninstall"}, "ServiceUninstall"},
    {{"service-run"}, "ServiceRun"},
    {{"service-agent", "x"}, "ServiceAgent"},
    {{"host", "--background"}, "Host(7821,-)"},
    // connect
    {{"connect"}, "error:λείπει το ID ή η διεύθυνση, π.χ. kivra connect 123 456 789 ή kivra connect 192.168.1.20"},
    {{"connect", "10.0.0.5"}, "Connect(10.0.0.5:7821,-)"},
    {{"-p", "9000", "connect", "10.0.0.5"}, "Connect(10.0.0.5:9000,-)"},
    {{"connect", "10.0.0.5:1234", "-p", "9000"}, "Connect(10.0.0.5:1234,-)"},
    {{"connect", "123", "456", "789"}, "Connect(123 456 789,-)"},
    {{"connect", "123-456-789", "-w", "secret1"}, "Connect(123-456-789,secret1)"},
    {{"connect", "myhost"}, "Connect(myhost:7821,-)"},
    {{"connect", "127.0.0.1"}, "Connect(127.0.0.1:7821,-)"},
    {{"connect", "127.0.0.1:9"}, "Connect(127.0.0.1:9,-)"},
    // Digits that are no ID are no address either (12345 would be 0.0.48.57).
    {{"connect", "12345"}, not_an_id("12345")},
    {{"connect", "12345678"}, not_an_id("12345678")},
    {{"connect", "1234567890"}, not_an_id("1234567890")},
    {{"connect", "123", "456", "78"}, not_an_id("123 456 78")},
    {{"connect", "123-456-78"}, not_an_id("123-456-78")},
    {{"connect", "12\t345"}, not_an_id("12\t345")},
    {{"-p", "9000", "connect", "12345"}, not_an_id("12345")},
    {{"connect", "12345:80"}, "Connect(12345:80,-)"},
    {{"connect", "-"}, "Connect(-:7821,-)"},
    {{"connect", "[::1]:80"}, "Connect([::1]:80,-)"},
    // call
    {{"call"}, "error:λείπει το ID, π.χ. kivra call 123 456 789"},
    {{"call", "12345678"}, "error:λείπει το ID, π.χ. kivra call 123 456 789"},
    {{"call", "10.0.0.5"}, "error:λείπει το ID, π.χ. kivra call 123 456 789"},
    {{"call", "123", "456", "789"}, "Call(123 456 789)"},
    {{"call", "123-456789"}, "Call(123-456789)"},
    // URLs.
    {{"vantrel://connect/123456789"}, "Gui(123 456 789|-)"},
    {{"VanTrel://connect/123456789/"}, "Gui(123 456 789|-)"},
    {{"vantrel://connect/123456789///?mode=call"}, "Gui(123 456 789|call)"},
    {{"vantrel://connect/123456789?"}, "Gui(123 456 789|-)"},
    {{"vantrel://connect/123456789?mode=screen"}, "Gui(123 456 789|-)"},
    {{"vantrel://connect/000000005?mode=files"}, "Gui(000 000 005|files)"},
    {{"vantrel://connect/123456789/?mode=chat"}, "Gui(123 456 789|chat)"},
    {{"vantrel://connect/123-456-789"}, "Gui()"},
    {{"vantrel://connect/12345678"}, "Gui()"},
    {{"vantrel://connect/1234567890"}, "Gui()"},
    {{"vantrel://connect/123456789?mode=screen&x=1"}, "Gui()"},
    {{"vantrel://connect/123456789?mode=Call"}, "Gui()"},
    {{"vantrel://connect/123456789?x=1?mode=call"}, "Gui()"},
    {{"vantrel:connect/123456789"}, "Gui()"},
    {{"vantrel://Connect/123456789"}, "Gui()"},
    {{"vantrel://connect/"}, "Gui()"},
    {{"vantrel://connect/ 123456789"}, "Gui()"},
    {{"vantrel:"}, "Gui()"},
    {{"vantrel://connect/123456789", "--background"}, "Gui(123 456 789|-)"},
    {{"--background", "vantrel://connect/123456789", "ignored"}, "Gui(123 456 789|-)"},
    {{"vantrel", "x"}, "error:άγνωστη εντολή «vantrel»"},
    // The option scan runs before the URL: a short password still fails.
    {{"vantrel://connect/123456789", "-w", "abc"}, kShort},
};

// Parses each row and compares one text for both outcomes. The arguments are printed in brackets,
// which keeps empty words and blanks visible in a failure message.
TEST(CmdlineTest, ArgumentsGiveCommandOrError) {
    for (const ParseCase& c : kParseCases) {
        std::string all;
        for (const auto& a : c.args) all += "[" + a + "]";
        const auto r = parse_arguments(c.args);
        const std::string got = r ? describe(*r) : "error:" + r.error();
        EXPECT_EQ(got, c.expected) << "arguments " << all;
    }
}

// Compares whole commands, including the difference between an absent and a present optional
// value.
TEST(CmdlineTest, ParsedFieldsAreExact) {
    // The table compares descriptions; check one of each shape field by field.
    const std::vector<std::string> a = {"-w", "κωδικός1", "connect", "1.2.3.4"};
    const auto r = parse_arguments(a);
    ASSERT_TRUE(r.has_value());
    // The default port is already part of the target, and the options may stand before the command
    // word.
    EXPECT_EQ(*r, Command(cmd::Connect{"1.2.3.4:7821", std::string("κωδικός1")}));
    const std::vector<std::string> b = {"vantrel://connect/123456789?mode=call"};
    // The nine digits of the link arrive grouped in threes, the same form a typed ID can have.
    EXPECT_EQ(*parse_arguments(b), Command(cmd::Gui{OpenRequest{"123 456 789", "call"}, false}));
    const std::vector<std::string> c = {"service-install"};
    EXPECT_EQ(*parse_arguments(c), Command(cmd::ServiceInstall{std::nullopt}));
}

// run_main with a fake run_command: which command ran, the exit code and the
// exact standard-error text.
struct MainOutcome {
    // The exit code: 0 for success, 1 for a command that failed, 2 for a command line that could
    // not be parsed.
    int code;
    std::string err;
    // The commands handed to the fake, in order; empty when `run_main` stopped before running one.
    std::vector<Command> ran;
};

// `result` is what the fake command returns; the default value is success. Tests pass a failure to
// see how `run_main` reports it.
MainOutcome run_fake(const std::vector<std::u16string>& args, Status result = {}) {
    MainOutcome o{0, {}, {}};
    // The error text is appended rather than assigned, so `err` holds all output even if it is
    // written in several pieces.
    o.code = run_main(
        args,
        [&](const Command& c) -> Status {
            o.ran.push_back(c);
            return result;
        },
        [&](std::string_view s) { o.err += s; });
    return o;
}

TEST(CmdlineTest, CommandLineErrorPrintsMessageAndUsageAndExits2) {
    const MainOutcome o = run_fake(u16_args({"-p", "x", "host"}));
    EXPECT_EQ(o.code, 2);
    EXPECT_TRUE(o.ran.empty());
    // The usage text ends with a line break of its own, so the added one leaves a blank line at
    // the end.
    EXPECT_EQ(o.err, "Σφάλμα: μη έγκυρη θύρα\n\n" + std::string(USAGE_TEXT) + "\n");
}

// A command that was understood but failed prints only its error. The usage text is left out,
// since the command line was not at fault.
TEST(CmdlineTest, FailedCommandPrintsItsErrorAndExits1) {
    const MainOutcome o = run_fake(u16_args({"host"}), fail(ErrorKind::AddrInUse, "η θύρα είναι πιασμένη"));
    EXPECT_EQ(o.code, 1);
    ASSERT_EQ(o.ran.size(), 1u);
    EXPECT_EQ(o.ran[0], Command(cmd::Host{7821, std::nullopt}));
    EXPECT_EQ(o.err, "Σφάλμα: η θύρα είναι πιασμένη\n");
}

TEST(CmdlineTest, SuccessAndHelpExit0WithNothingOnStandardError) {
    for (const auto& args : {u16_args({}), u16_args({"help"}), u16_args({"service-run"})}) {
        const MainOutcome o = run_fake(args);
        EXPECT_EQ(o.code, 0);
        // Help also reaches the command runner: `run_main` gives it no special treatment, and an
        // empty command line runs the window command in the same way.
        EXPECT_EQ(o.ran.size(), 1u);
        EXPECT_EQ(o.err, "");
    }
}

TEST(CmdlineTest, UnpairedSurrogateIsACommandLineError) {
    const std::vector<std::u16string> args = {u"connect", std::u16string(u"ab") + char16_t(0xD800)};
    const MainOutcome o = run_fake(args);
    EXPECT_EQ(o.code, 2);
    EXPECT_TRUE(o.ran.empty());
    // Only the frame is checked, the prefix and the usage text at the end; the message between
    // them is left open.
    EXPECT_TRUE(o.err.starts_with("Σφάλμα: ")) << o.err;
    EXPECT_TRUE(o.err.ends_with("\n\n" + std::string(USAGE_TEXT) + "\n"));
}

TEST(CmdlineTest, UsageTextHasItsFixedShape) {
    // Counts UTF-8 bytes, in which a Greek letter takes two. Any edit of the usage text has to
    // update this number, and the line count below if lines are added or removed.
    EXPECT_EQ(USAGE_TEXT.size(), 1502u);
    std::size_t lines = 0;
    for (char c : USAGE_TEXT) lines += c == '\n';
    EXPECT_EQ(lines, 22u);
    EXPECT_TRUE(USAGE_TEXT.ends_with("\n"));
    EXPECT_EQ(USAGE_TEXT.find('\r'), std::string_view::npos);
    EXPECT_TRUE(is_valid_utf8(USAGE_TEXT));
    // The leading line break in the pattern ties the match to the start of a line and its
    // two-blank indentation.
    EXPECT_NE(USAGE_TEXT.find("\n  kivra host    [--port 7821]"), std::string_view::npos);
    EXPECT_NE(USAGE_TEXT.find("%APPDATA%\\Vantrel\\config.txt\n"), std::string_view::npos);
    EXPECT_NE(USAGE_TEXT.find("\n  KIVRA_CAPTURE=gdi    χωρίς DXGI"), std::string_view::npos);
}

// `args` leaves out the program name, so a line that holds nothing else expects an empty list.
struct SplitCase {
    std::u16string line;
    std::vector<std::u16string> args;
};

// In later arguments, backslashes matter only before a quote mark: each pair gives one backslash,
// and an odd one left over makes the quote mark literal. Two quote marks inside a quoted part give
// one literal mark and the part goes on, so "a""b" is a"b. A quoted part may run to the end of the
// line unclosed. In the program name the quote marks only switch blanks on and off: C:\a" "b is
// one name, and a line starting with a blank has an empty one.
const SplitCase kSplitCases[] = {
    {u"", {}},
    {u"prog", {}},
    {u"prog   ", {}},
    {u"prog a b", {u"a", u"b"}},
    {u"prog \t a \t\t b \t", {u"a", u"b"}},
    // The program name: quotes toggle, backslashes are plain, a blank inside quotes stays.
    {u"\"C:\\Program Files\\Vantrel\\Vantrel.exe\" help", {u"help"}},
    {u"C:\\x\\\"y z\" w", {u"w"}},
    {u"C:\\a\" \"b c", {u"c"}},
    {u" a b", {u"a", u"b"}},
    // Quoting and backslashes of later arguments.
    {u"p \"a b\"", {u"a b"}},
    {u"p \"a\tb\" c", {u"a\tb", u"c"}},
    {u"p \\\\\\\"x", {u"\\\"x"}},           // \\\"x -> \"x
    {u"p \\\\\"a b\" c", {u"\\a b", u"c"}},   // \\"a b" c -> \a b, c
    {u"p \"a\"\"b\" c", {u"a\"b", u"c"}},     // "a""b" -> a"b
    {u"p \"a\"\"b c\"", {u"a\"b c"}},
    {u"p \"\"", {u""}},
    {u"p \"\" x", {u"", u"x"}},
    {u"p x \"\"", {u"x", u""}},
    {u"p \"C:\\Users\\Νίκος\\\\\"", {u"C:\\Users\\Νίκος\\"}},
    {u"p C:\\dir\\", {u"C:\\dir\\"}},
    {u"p a\\\\b", {u"a\\\\b"}},
    {u"p a\\\\\\\\\"b c\"", {u"a\\\\b c"}},  // four backslashes then a quote mark
    {u"p \"unterminated arg", {u"unterminated arg"}},
    {u"p \"", {u""}},
    {u"p a\"b\"c", {u"abc"}},
    {u"p \\\"", {u"\""}},
    {u"p \"\\\"\"", {u"\""}},
    {u"p \"a\"\"\"", {u"a\""}},
};

TEST(CmdlineTest, SplittingFollowsTheGrammar) {
    for (const SplitCase& c : kSplitCases) {
        // The lossy conversion serves the failure message only; the comparison is made on the
        // UTF-16 text.
        EXPECT_EQ(split_command_line(c.line), c.args) << utf16_to_utf8_lossy(c.line);
    }
}

// Only the first word decides, by the exact lower-case prefix "service-". Thus "service-" alone
// and the unknown "service-xyz" get no console, while "service", "Service-run" and a later
// "service-run" do.
TEST(CmdlineTest, ConsoleIsAttachedExceptForServiceWords) {
    // No arguments means the window is opened, so no console is attached; an empty first argument
    // is still an argument and attaches one.
    EXPECT_FALSE(should_attach_console(std::vector<std::u16string>{}));
    EXPECT_TRUE(should_attach_console(u16_args({"help"})));
    EXPECT_TRUE(should_attach_console(u16_args({""})));
    EXPECT_TRUE(should_attach_console(u16_args({"Service-run"})));
    EXPECT_TRUE(should_attach_console(u16_args({"service"})));
    EXPECT_TRUE(should_attach_console(u16_args({"host", "service-run"})));
    EXPECT_FALSE(should_attach_console(u16_args({"service-run"})));
    EXPECT_FALSE(should_attach_console(u16_args({"service-xyz"})));
    EXPECT_FALSE(should_attach_console(u16_args({"service-"})));
}

// ---- quoting for children ------------------------------------------------------

// A random argument from pieces that matter to the grammar: blanks, tabs,
// quotes, runs of backslashes (also at the very end), Greek, and nothing.
std::u16string random_argument(std::mt19937& rng) {
    static const std::u16string pieces[] = {u"a",   u" ",   u"\t", u"\"",   u"\\",     u"\\\\", u"\\\\\\",
                                            u"Ωμέγα", u"x y", u"C:", u"\\\"", u"\"\"", u"%OS%", u"’"};
    std::u16string a;
    const int n = static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) a += pieces[rng() % std::size(pieces)];
    if (rng() % 5 == 0) a.append(1 + rng() % 4, u'\\');
    return a;
}

TEST(CmdlineTest, QuotedArgvSplitsBackToItself) {
    std::mt19937 rng(25);
    for (int n = 0; n < 3000; ++n) {
        std::vector<std::u16string> argv(rng() % 5);
        for (auto& a : argv) a = random_argument(rng);
        const std::u16string line = child_command_line(u"C:\\Users\\Ελένη\\Vantrel.exe", argv);
        ASSERT_EQ(split_command_line(line), argv) << utf16_to_utf8_lossy(line);
        // The same text after a program name the system puts in front.
        const std::u16string text = u"\"C:\\p q\\Vantrel.exe\" " + argument_text(argv);
        ASSERT_EQ(split_command_line(text), argv) << utf16_to_utf8_lossy(text);
    }
}

TEST(CmdlineTest, QuotingFollowsTheRules) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"plain", u"plain"},
        {u"", u"\"\""},
        {u"a\\\\b", u"a\\\\b"},                             // no quote: backslashes stay
        {u"C:\\my home\\", u"\"C:\\my home\\\\\""},         // before the closing quote: doubled
        {u"tab\there", u"\"tab\there\""},
        {u"a\"b", u"\"a\\\"b\""},                           // a quote as \", never ""
        {u"a\\\"b", u"\"a\\\\\\\"b\""},                     // backslashes before a quote doubled
        {u"Ωμέγα", u"Ωμέγα"},
    };
    for (const auto& [arg, quoted] : cases) EXPECT_EQ(quote_argument(arg), quoted) << utf16_to_utf8_lossy(arg);
    const std::vector<std::u16string> argv = {u"service-install", u"C:\\my home\\"};
    EXPECT_EQ(argument_text(argv), u"service-install \"C:\\my home\\\\\"");
    EXPECT_EQ(child_command_line(u"C:\\a b\\Vantrel.exe", argv),
              u"\"C:\\a b\\Vantrel.exe\" service-install \"C:\\my home\\\\\"");
    EXPECT_EQ(argument_text({}), u"");
}

}  // namespace
}  // namespace vantrel
