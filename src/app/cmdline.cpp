#include "app/cmdline.h"

#include "transport/device_id.h"
#include "ground/text.h"

namespace vantrel {

// parse_arguments also accepts -p, -w, --background, vantrel: URLs, call and the service- words,
// which are not listed here. Both places that print this text add one more LF, which leaves a
// blank line after it.
const std::string_view USAGE_TEXT =
    "Vantrel 0.6 — απομακρυσμένη επιφάνεια εργασίας\n"
    "\n"
    "Χρήση:\n"
    "  kivra\n"
    "      Ανοίγει το κύριο παράθυρο (το ίδιο με διπλό κλικ).\n"
    "\n"
    "  kivra host    [--port 7821] [--password ΚΩΔΙΚΟΣ]\n"
    "      Επιτρέπει σύνδεση σε αυτόν τον υπολογιστή, χωρίς παράθυρο. Χωρίς --password φτιάχνεται τυχαίος κωδικός.\n"
    "\n"
    "  kivra connect <ID ή IP[:θύρα]> [--password ΚΩΔΙΚΟΣ]\n"
    "      Συνδέεται σε άλλο υπολογιστή: με ID από οπουδήποτε (μέσω ID server) ή με IP στο τοπικό δίκτυο.\n"
    "      Χωρίς κωδικό ζητείται αποδοχή· αν χρειάζεται κωδικός, τον ζητά το παράθυρο σύνδεσης.\n"
    "      Προαιρετικά ο κωδικός δίνεται με --password ή με τη μεταβλητή KIVRA_PASSWORD.\n"
    "\n"
    "  kivra uninstall\n"
    "      Απεγκατάσταση (το ίδιο κάνει και το «Εφαρμογές» των Windows).\n"
    "\n"
    "ID server: KIVRA_SERVER=διεύθυνση[:θύρα] ή γραμμή server=... στο %APPDATA%\\Vantrel\\config.txt\n"
    "\n"
    "Αντιμετώπιση προβλημάτων εικόνας (μεταβλητές περιβάλλοντος):\n"
    "  KIVRA_CODEC=tiles    χωρίς H.264 (απλή συμπίεση πλακιδίων)\n"
    "  KIVRA_CAPTURE=gdi    χωρίς DXGI (παλιός τρόπος λήψης οθόνης)\n";

namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

// The grammar: the program name runs to the first blank or tab outside
// quotes, where a quote only toggles quoting and backslashes are plain.
// After it, a run of n backslashes before a quote gives n/2 backslashes and,
// for odd n, a literal quote; two quotes inside quotes give one literal
// quote; a closing quote at the very end keeps quoting on, so that a lone
// "" at the end still makes an empty argument.
std::vector<std::u16string> split_command_line(std::u16string_view line) {
    std::vector<std::u16string> args;
    if (line.empty()) return args;
    std::size_t i = 0;
    bool quoted = false;
    // Skips the program name without storing it. In "C:\My App\k.exe" host the quotes keep the
    // blank in the folder name from ending it, so i stops at the blank before host.
    for (; i < line.size(); ++i) {
        const char16_t c = line[i];
        if (c == u'"') {
            quoted = !quoted;
        } else if (is_blank(c) && !quoted) {
            break;
        }
    }
    while (i < line.size() && is_blank(line[i])) ++i;

    std::u16string cur;
    quoted = false;
    while (i < line.size()) {
        const char16_t c = line[i];
        // The whole run of blanks is skipped at once, so several blanks make no empty arguments
        // and trailing ones add nothing. An empty pair of quotes followed by a blank does push an
        // empty argument here.
        if (is_blank(c) && !quoted) {
            args.push_back(std::move(cur));
            cur.clear();
            while (i < line.size() && is_blank(line[i])) ++i;
            continue;
        }
        if (c == u'\\') {
            std::size_t n = 0;
            while (i < line.size() && line[i] == u'\\') {
                ++n;
                ++i;
            }
            // Three backslashes and a quote give one backslash and a literal quote; two and a
            // quote give one backslash, and the quote then opens or closes quoting. Without a
            // quote after them, as in C:\dir\x, backslashes stay as typed.
            if (i < line.size() && line[i] == u'"') {
                cur.append(n / 2, u'\\');
                if (n % 2 == 1) {
                    cur.push_back(u'"');
                    ++i;
                }
                // For even n the quote is handled as a quote mark below.
            } else {
                cur.append(n, u'\\');
            }
            continue;
        }
        if (c == u'"') {
            if (!quoted) {
                quoted = true;
                ++i;
            } else if (i + 1 < line.size() && line[i + 1] == u'"') {
                cur.push_back(u'"');
                i += 2;
            } else if (i + 1 == line.size()) {
                ++i;  // closing quote at the end: quoting stays on
            } else {
                quoted = false;
                ++i;
            }
            continue;
        }
        cur.push_back(c);
        ++i;
    }
    // Catches the last argument, which no blank ended. Quoting still being on is what tells an
    // empty quoted argument at the end from no argument at all.
    if (!cur.empty() || quoted) args.push_back(std::move(cur));
    return args;
}

std::u16string quote_argument(std::u16string_view arg) {
    const bool needs = arg.empty() || arg.find_first_of(u" \t\"") != std::u16string_view::npos;
    if (!needs) return std::u16string(arg);
    std::u16string out = u"\"";
    std::size_t backslashes = 0;
    for (char16_t c : arg) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            out.append(backslashes * 2 + 1, u'\\');
            out.push_back(u'"');
        } else {
            out.append(backslashes, u'\\');
            out.push_back(c);
        }
        backslashes = 0;
    }
    out.append(backslashes * 2, u'\\');
    out.push_back(u'"');
    return out;
}

std::u16string argument_text(std::span<const std::u16string> args) {
    std::u16string text;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) text += u' ';
        text += quote_argument(args[i]);
    }
    return text;
}

std::u16string child_command_line(std::u16string_view program, std::span<const std::u16string> args) {
    std::u16string line = u"\"";
    line += program;
    line += u"\"";
    if (!args.empty()) {
        line += u' ';
        line += argument_text(args);
    }
    return line;
}

bool should_attach_console(std::span<const std::u16string> args) {
    // The empty check must come first, since args[0] does not exist when the program starts
    // without arguments.
    return !args.empty() && !args[0].starts_with(u"service-");
}

namespace {

bool is_help(std::string_view a) { return a == "-h" || a == "--help" || a == "help" || a == "/?"; }

// Reads a decimal port from 0 to 65535 with at most one leading plus: "+7821" gives 7821, while
// "+", "-1" and "65536" give nothing.
std::optional<std::uint16_t> parse_port(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        if (v > 65535) return std::nullopt;  // leading zeros keep v small, so no overflow
    }
    return static_cast<std::uint16_t>(v);
}

// Lets an ID be typed without quotes: the words 123, 456 and 789 become "123 456 789". No words
// give an empty string.
std::string join_blank(std::span<const std::string> words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out.push_back(' ');
        out += words[i];
    }
    return out;
}

// True for an empty string too, so parse_open_url leaves the verdict on a missing ID to
// parse_device_id.
bool is_ascii_digits(std::string_view s) {
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Written like a device ID (digits, with the blanks and dashes an ID may be
// typed with) but not one: never an address worth trying, since the
// resolver reads a bare number as an IPv4 address (12345 as 0.0.48.57).
bool looks_like_id(std::string_view s) {
    bool digit = false;
    for (const char c : s) {
        if (c >= '0' && c <= '9') digit = true;
        else if (c != ' ' && c != '\t' && c != '-') return false;
    }
    return digit;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The scheme matches in any letter case; the rest of a URL does not.
bool is_url(std::string_view a) {
    // The colon is part of the match, but the slashes are not: "vantrel:x" counts as a URL here,
    // and parse_open_url then returns nothing for it.
    constexpr std::string_view scheme = "vantrel:";
    if (a.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (ascii_lower(a[i]) != scheme[i]) return false;
    return true;
}

}  // namespace

std::optional<OpenRequest> parse_open_url(std::string_view url) {
    const std::size_t sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    std::string_view rest = url.substr(sep + 3);
    std::string_view path = rest;
    std::optional<std::string_view> query;
    if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
        path = rest.substr(0, q);
        query = rest.substr(q + 1);
    }
    while (path.ends_with('/')) path.remove_suffix(1);
    constexpr std::string_view prefix = "connect/";
    if (!path.starts_with(prefix)) return std::nullopt;
    const std::string_view id_text = path.substr(prefix.size());
    // Keeps URLs stricter than typed IDs, which may hold blanks when they reach parse_device_id.
    if (!is_ascii_digits(id_text)) return std::nullopt;
    const std::optional<DeviceId> id = parse_device_id(id_text);
    if (!id) return std::nullopt;

    OpenRequest req{format_device_id(*id), std::nullopt};
    if (query) {
        // The query is compared as a whole, so "mode=chat&x=1" is refused. No query, an empty one
        // and "mode=screen" all leave the mode unset, which means the screen.
        if (*query == "mode=files") {
            req.mode = "files";
        } else if (*query == "mode=chat") {
            req.mode = "chat";
        } else if (*query == "mode=call") {
            req.mode = "call";
        } else if (!query->empty() && *query != "mode=screen") {
            return std::nullopt;
        }
    }
    return req;
}

std::expected<Command, std::string> parse_arguments(std::span<const std::string> args) {
    std::uint16_t port = DEFAULT_HOST_PORT;
    std::optional<std::string> password;
    bool background = false;
    std::vector<std::string> positional;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (is_help(a)) return cmd::Help{};
        if (a == "-p" || a == "--port") {
            const std::optional<std::uint16_t> p =
                i + 1 < args.size() ? parse_port(args[i + 1]) : std::nullopt;
            if (!p) return std::unexpected<std::string>("μη έγκυρη θύρα");
            port = *p;
            ++i;
        } else if (a == "-w" || a == "--password") {
            if (i + 1 >= args.size()) return std::unexpected<std::string>("λείπει ο κωδικός");
            password = args[i + 1];
            ++i;
        } else if (a == "--background") {
            background = true;
        } else {
            positional.push_back(a);
        }
    }

    if (password && count_chars(*password) < 6)
        return std::unexpected<std::string>("ο κωδικός πρέπει να έχει τουλάχιστον 6 χαρακτήρες");

    if (positional.empty()) return cmd::Gui{std::nullopt, background};
    const std::string& word = positional[0];
    if (is_url(word)) return cmd::Gui{parse_open_url(word), false};

    const std::span<const std::string> operands = std::span(positional).subspan(1);
    if (word == "host") return cmd::Host{port, password};
    if (word == "connect") {
        if (operands.empty())
            return std::unexpected<std::string>(
                "λείπει το ID ή η διεύθυνση, π.χ. kivra connect 123 456 789 ή kivra connect 192.168.1.20");
        std::string target = join_blank(operands);
        if (target.find(':') == std::string::npos && !parse_device_id(target)) {
            if (looks_like_id(target))
                return std::unexpected<std::string>("μη έγκυρο ID «" + target +
                                                    "»: ένα ID έχει 9 ψηφία, π.χ. kivra connect 123 456 789");
            target += ':';
            target += std::to_string(port);
        }
        return cmd::Connect{std::move(target), password};
    }
    if (word == "call") {
        std::string callee = join_blank(operands);
        if (!parse_device_id(callee))
            return std::unexpected<std::string>("λείπει το ID, π.χ. kivra call 123 456 789");
        return cmd::Call{std::move(callee)};
    }
    if (word == "uninstall") return cmd::Uninstall{};
    if (word == "service-install") {
        cmd::ServiceInstall c;
        if (!operands.empty()) c.settings_folder = operands[0];
        return c;
    }
    if (word == "service-uninstall") return cmd::ServiceUninstall{};
    if (word == "service-run") return cmd::ServiceRun{};
    if (word == "service-agent") return cmd::ServiceAgent{};
    std::string unknown = "άγνωστη εντολή «";
    unknown += word;
    unknown += "»";
    return std::unexpected<std::string>(std::move(unknown));
}

namespace {

void command_line_error(const TextSink& err, std::string_view text) {
    std::string msg = "Σφάλμα: ";
    msg += text;
    msg += "\n\n";
    msg += USAGE_TEXT;
    msg += "\n";
    err(msg);
}

}  // namespace

// All arguments are converted before any is parsed, so one that is not valid Unicode, such as a
// lone surrogate, ends with code 2 and no command runs.
int run_main(std::span<const std::u16string> args, const RunCommandFn& run, const TextSink& err) {
    std::vector<std::string> utf8;
    utf8.reserve(args.size());
    for (const std::u16string& a : args) {
        Result<std::string> s = utf16_to_utf8(a);
        if (!s) {
            command_line_error(err, "η γραμμή εντολών περιέχει χαρακτήρες που δεν είναι έγκυρο Unicode");
            return 2;
        }
        utf8.push_back(std::move(*s));
    }
    std::expected<Command, std::string> command = parse_arguments(utf8);
    if (!command) {
        command_line_error(err, command.error());
        return 2;
    }
    const Status st = run(*command);
    if (!st) {
        // The usage text is left out here, since the command line itself was understood.
        err("Σφάλμα: " + st.error().text + "\n");
        return 1;
    }
    return 0;
}

}  // namespace vantrel
