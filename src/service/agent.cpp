#include "service/agent.h"

#include <limits>
#include <vector>

#include "ground/files.h"
#include "ground/text.h"
#include "host/host.h"
#include "transport/crypto.h"
#include "transport/settings.h"
#include "web/account.h"
#include "web/https.h"

namespace vantrel {

namespace {

// Accepts digits after one optional '+'; empty text, a lone '+' or any other character gives none.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. The maximum is
        // 18446744073709551615: with value 1844674407370955161 a digit 5 still passes, while a
        // digit 6 lowers the bound to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Only the first blank splits, so "PERM 1 my pass" gives "PERM" and "1 my pass", and a second
// split leaves "my pass" whole. Both parts are views into `text` and live no longer than it does.
std::pair<std::string_view, std::string_view> split_first_blank(std::string_view text) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return {text, {}};
    return {text.substr(0, blank), text.substr(blank + 1)};
}

std::string error_reply(const Error& e) { return "ERR " + e.text; }

}  // namespace

std::string info_field_text(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

std::string format_agent_info(const AgentInfo& info) {
    std::string out = "OK\t";
    out += std::to_string(info.device_id);
    out += '\t';
    out += info_field_text(info.access_code);
    out += '\t';
    out += info_field_text(info.peer_name);
    out += '\t';
    out += info_field_text(info.status);
    out += info.has_permanent_password ? "\t1" : "\t0";
    // no_prompt is sent as 1 only beside a permanent password. The TAB after the digit already
    // opens the version field.
    out += info.has_permanent_password && info.no_prompt ? "\t1\t" : "\t0\t";
    out += info_field_text(info.version);
    return out;
}

std::optional<AgentInfo> parse_agent_info(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        // At the last field `tab` is npos, so substr takes the whole rest; an empty last field is
        // therefore still counted.
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    // Fields past the eighth are ignored; fewer than eight, or a first field other than OK (an ERR
    // reply, say), give none.
    if (fields.size() < 8 || fields[0] != "OK") return std::nullopt;
    const auto id = parse_u64(fields[1]);
    if (!id) return std::nullopt;
    AgentInfo info;
    info.device_id = *id;
    info.access_code = fields[2];
    info.peer_name = fields[3];
    info.status = fields[4];
    info.has_permanent_password = fields[5] == "1";
    info.no_prompt = fields[6] == "1";
    info.version = fields[7];
    return info;
}

AgentState& agent_state() {
    // Built on the first call, which C++ makes safe between threads, and shared by all later
    // callers.
    static AgentState state;
    return state;
}

void record_agent_status_text(AgentState& state, const std::string& text) {
    std::lock_guard lock(state.status_mutex);
    state.status = text;
}
void record_agent_status_text(const std::string& text) { record_agent_status_text(agent_state(), text); }

void record_id_server_status(AgentState& state, bool online) { state.online.store(online); }
// The error text is dropped; only the online flag reaches the status field.
void record_id_server_status(bool online, const std::string&) { record_id_server_status(agent_state(), online); }

std::string agent_status_field(AgentState& state) {
    if (!state.online.load()) return AGENT_CONNECTING_TEXT;
    std::lock_guard lock(state.status_mutex);
    return state.status;
}

AgentInfo build_agent_info(HostState& host, AgentState& state, DeviceId id) {
    AgentInfo info;
    info.device_id = id;
    info.access_code = host_access_code(host);
    info.peer_name = host_peer_name(host).value_or("");
    {
        // The block ends this lock before agent_status_field takes status_mutex.
        std::lock_guard lock(state.permanent_mutex);
        info.has_permanent_password = state.permanent.has_value();
        info.no_prompt = state.permanent && state.permanent->no_prompt;
    }
    info.status = agent_status_field(state);
    info.version = PROGRAM_VERSION;
    return info;
}

Status write_update_marker(const std::string& path) { return write_file(path, std::string_view("1")); }

std::optional<std::string> read_agent_request(const std::function<std::optional<std::uint8_t>()>& next_byte) {
    std::string line;
    // The LF is consumed but not stored. After 4096 bytes without one the loop stops by itself and
    // those bytes count as the request; whatever follows stays unread.
    while (line.size() < AGENT_LINE_LIMIT) {
        const std::optional<std::uint8_t> byte = next_byte();
        if (!byte) return std::nullopt;
        if (*byte == '\n') break;
        line.push_back(static_cast<char>(*byte));
    }
    // Checked on the whole line, because a multi-byte character arrives here one byte at a time.
    if (!is_valid_utf8(line)) return std::nullopt;
    return line;
}

std::string handle_agent_line(std::string_view line, AgentActions& actions) {
    const auto [command, argument] = split_first_blank(line);
    if (command == "INFO") return format_agent_info(actions.info());
    if (command == "NEWPW") {
        actions.new_access_code();
        return format_agent_info(actions.info());
    }
    if (command == "PERM") {
        const auto [flag, password] = split_first_blank(argument);
        const bool has_blank = argument.find(' ') != std::string_view::npos;
        const std::string_view chosen = has_blank ? password : std::string_view();
        if (validate_permanent_password(chosen, chosen)) return AGENT_BAD_PASSWORD;
        const PermanentPassword p{std::string(chosen), flag == "1"};
        if (Status stored = actions.store_permanent(p); !stored) return error_reply(stored.error());
        actions.set_permanent(p);
        return AGENT_OK;
    }
    if (command == "PERM-") {
        actions.remove_permanent_file();
        actions.set_permanent(std::nullopt);
        return AGENT_OK;
    }
    // Anything but a token's own characters would end up in a request header.
    if (command == "TOKEN" && is_account_token(argument)) {
        if (Status stored = actions.store_token(argument); !stored) return error_reply(stored.error());
        return AGENT_OK;
    }
    if (command == "STRICT" && (argument == "0" || argument == "1")) {
        const bool on = argument == "1";
        if (Status written = actions.set_strict_file(on); !written) return error_reply(written.error());
        actions.set_strict(on);
        return AGENT_OK;
    }
    if (command == "UPDATE") {
        actions.request_update();
        return AGENT_OK;
    }
    if (command == "TOKEN-") {
        actions.delete_token();
        return AGENT_OK;
    }
    if (command == "DISCONNECT") {
        actions.disconnect();
        return AGENT_OK;
    }
    return AGENT_UNKNOWN_COMMAND;
}

// Keeps references to the host and the state, so both must outlive this object.
HostAgentActions::HostAgentActions(HostState& host, AgentState& state, DeviceId id, std::string update_marker_path)
    : host_(host), state_(state), id_(id), update_marker_path_(std::move(update_marker_path)) {}

AgentInfo HostAgentActions::info() { return build_agent_info(host_, state_, id_); }
void HostAgentActions::new_access_code() { host_set_access_code(host_, random_numeric_code()); }
Status HostAgentActions::store_permanent(const PermanentPassword& p) { return store_permanent_password(p); }
void HostAgentActions::set_permanent(std::optional<PermanentPassword> p) {
    // The host gets its value before `p` is moved from, and before permanent_mutex is taken, so
    // the lock is not held during the host call.
    host_set_permanent_password(host_, p);
    std::lock_guard lock(state_.permanent_mutex);
    state_.permanent = std::move(p);
}
void HostAgentActions::remove_permanent_file() { remove_permanent_password(); }
Status HostAgentActions::store_token(std::string_view token) { return store_account_token(token); }
void HostAgentActions::delete_token() { delete_account_token(); }
Status HostAgentActions::set_strict_file(bool on) { return set_strict_access(on); }
void HostAgentActions::set_strict(bool on) { host_.strict_access.store(on); }
void HostAgentActions::request_update() { (void)write_update_marker(update_marker_path_); }
void HostAgentActions::disconnect() { host_disconnect(host_); }

}  // namespace vantrel
