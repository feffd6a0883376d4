#include "app/main_logic.h"

#include <algorithm>
#include <cmath>

#include "ground/text.h"
#include "ground/unicode.h"
#include "web/https.h"
#include "web/release.h"

namespace vantrel {

float ui_scale(int dpi_x, int work_width, int work_height, int frame_width, int frame_height) {
    float s = (dpi_x > 0 ? static_cast<float>(dpi_x) : 96.0f) / 96.0f;
    if (work_height > 200) {
        s = std::min(s, static_cast<float>(work_height - (frame_height - 100) - 16) / 840.0f);
    }
    if (work_width > 200) {
        s = std::min(s, static_cast<float>(work_width - (frame_width - 100) - 16) / 960.0f);
    }
    return s;
}

std::pair<int, int> main_client_size(float scale) {
    return {static_cast<int>(std::lround(960.0f * scale)), static_cast<int>(std::lround(690.0f * scale))};
}

ScaledRect scale_rect(float x, float y, float w, float h, float scale) {
    const int left = static_cast<int>(std::lround(x * scale));
    const int top = static_cast<int>(std::lround(y * scale));
    const int right = static_cast<int>(std::lround((x + w) * scale));
    const int bottom = static_cast<int>(std::lround((y + h) * scale));
    return {left, top, right - left, bottom - top};
}

std::vector<PortTry> listener_port_plan() {
    std::vector<PortTry> plan;
    for (int i = 0; i < 5; ++i) plan.push_back({MAIN_LISTEN_PORT, 250});
    for (std::uint16_t p = MAIN_LISTEN_PORT + 1; p <= 7830; ++p) plan.push_back({p, 0});
    return plan;
}

bool same_program(const std::optional<std::string>& own_path, const std::optional<std::string>& other_path) {
    if (!own_path || !other_path) return true;
    return to_lower_unicode(*own_path) == to_lower_unicode(*other_path);
}

HandOver hand_over_plan(const std::optional<OpenRequest>& open, bool background) {
    HandOver plan;
    if (open) plan.copy_data = encode_open_request(*open);
    plan.bring_forward = open.has_value() || !background;
    return plan;
}

std::u16string encode_open_request(const OpenRequest& request) {
    std::string text = request.target;
    if (request.mode) {
        text += '\t';
        text += *request.mode;
    }
    return utf8_to_utf16(text);
}

std::optional<std::pair<std::string, std::string>> split_at_tab(std::string_view text) {
    const std::size_t tab = text.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    return std::pair<std::string, std::string>{std::string(text.substr(0, tab)), std::string(text.substr(tab + 1))};
}

std::optional<OpenRequest> decode_open_request(const void* data, std::size_t bytes) {
    if (data == nullptr || bytes > COPYDATA_MAX_BYTES) return std::nullopt;
    const std::size_t units = bytes / 2;
    std::u16string wide(units, u'\0');
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < units; ++i) {
        wide[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    }
    const std::string text = utf16_to_utf8_lossy(wide);
    OpenRequest request;
    if (auto parts = split_at_tab(text)) {
        request.target = parts->first;
        request.mode = parts->second;
    } else {
        request.target = text;
    }
    if (!parse_device_id(request.target)) return std::nullopt;
    if (request.mode && *request.mode != "files" && *request.mode != "chat" && *request.mode != "call") {
        return std::nullopt;
    }
    return request;
}

namespace {

std::optional<std::vector<std::uint8_t>> ipv4_bytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
        int value = 0;
        int digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + (text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(value));
    }
    if (i != text.size()) return std::nullopt;
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Groups of one side of "::"; a trailing dotted IPv4 part gives two groups.
std::optional<std::vector<std::uint16_t>> ipv6_groups(std::string_view text, bool allow_ipv4_tail) {
    std::vector<std::uint16_t> groups;
    if (text.empty()) return groups;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = text.find(':', start);
        const std::string_view part = text.substr(start, colon == std::string_view::npos ? text.npos : colon - start);
        if (colon == std::string_view::npos && allow_ipv4_tail && part.find('.') != std::string_view::npos) {
            auto v4 = ipv4_bytes(part);
            if (!v4) return std::nullopt;
            groups.push_back(static_cast<std::uint16_t>(((*v4)[0] << 8) | (*v4)[1]));
            groups.push_back(static_cast<std::uint16_t>(((*v4)[2] << 8) | (*v4)[3]));
            return groups;
        }
        if (part.empty() || part.size() > 4) return std::nullopt;
        unsigned value = 0;
        for (char c : part) {
            const int h = hex_value(c);
            if (h < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(h);
        }
        groups.push_back(static_cast<std::uint16_t>(value));
        if (colon == std::string_view::npos) return groups;
        start = colon + 1;
    }
}

std::optional<std::vector<std::uint8_t>> ipv6_bytes(std::string_view text) {
    const std::size_t percent = text.find('%');
    if (percent != std::string_view::npos) text = text.substr(0, percent);
    std::vector<std::uint16_t> groups;
    const std::size_t gap = text.find("::");
    if (gap != std::string_view::npos) {
        auto left = ipv6_groups(text.substr(0, gap), false);
        auto right = ipv6_groups(text.substr(gap + 2), true);
        if (!left || !right || left->size() + right->size() > 7) return std::nullopt;
        groups = *left;
        groups.resize(8 - right->size(), 0);
        groups.insert(groups.end(), right->begin(), right->end());
    } else {
        auto all = ipv6_groups(text, true);
        if (!all || all->size() != 8) return std::nullopt;
        groups = *all;
    }
    std::vector<std::uint8_t> out;
    for (std::uint16_t g : groups) {
        out.push_back(static_cast<std::uint8_t>(g >> 8));
        out.push_back(static_cast<std::uint8_t>(g & 0xFF));
    }
    return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ip_address_bytes(std::string_view text) {
    if (text.find(':') != std::string_view::npos) return ipv6_bytes(text);
    return ipv4_bytes(text);
}

bool peer_list_less(const LanEntry& a, const LanEntry& b) {
    const std::string la = to_lower_unicode(a.name);
    const std::string lb = to_lower_unicode(b.name);
    if (la != lb) {
        // Byte by byte as unsigned values; a common prefix puts the shorter first.
        return std::lexicographical_compare(la.begin(), la.end(), lb.begin(), lb.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    }
    const auto ba = ip_address_bytes(a.address);
    const auto bb = ip_address_bytes(b.address);
    // Unparsable texts (never from the listener) sort last, among themselves equal.
    const std::size_t ka = ba ? ba->size() : 99;
    const std::size_t kb = bb ? bb->size() : 99;
    if (ka != kb) return ka < kb;
    if (!ba) return false;
    return *ba < *bb;
}

std::vector<LanEntry> build_lan_list(const std::map<std::string, DiscoveryEntry>& heard, DiscoveryTime now) {
    std::vector<LanEntry> list;
    for (const auto& [address, entry] : heard) {
        // Seen 7 s or more ago: gone (a time in the future stays).
        if (entry.last_seen <= now - std::chrono::seconds(7)) continue;
        list.push_back({entry.id, entry.name, entry.port, address});
    }
    std::stable_sort(list.begin(), list.end(), peer_list_less);
    std::vector<LanEntry> out;
    std::vector<DeviceId> seen;
    for (auto& e : list) {
        if (e.id) {
            if (std::find(seen.begin(), seen.end(), *e.id) != seen.end()) continue;
            seen.push_back(*e.id);
        }
        out.push_back(std::move(e));
    }
    return out;
}

std::optional<std::size_t> lan_selection_after(const std::vector<LanEntry>& old, std::optional<std::size_t> old_index,
                                               const std::vector<LanEntry>& fresh) {
    if (!old_index || *old_index >= old.size()) return std::nullopt;
    const auto wanted = ip_address_bytes(old[*old_index].address);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        const auto here = ip_address_bytes(fresh[i].address);
        if (wanted && here ? *wanted == *here : fresh[i].address == old[*old_index].address) return i;
    }
    return std::nullopt;
}

std::string lan_item_text(const LanEntry& entry) { return entry.name + " (" + entry.address + ")"; }

std::string lan_pick_text(const LanEntry& entry) {
    if (entry.id) return format_device_id(*entry.id);
    return entry.address + ":" + std::to_string(entry.port);
}

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool is_own_address(std::string_view target, const OwnAddresses& own) {
    if (auto id = parse_device_id(target)) {
        return !own.id_digits.empty() && device_id_decimal(*id) == std::to_string(std::stoull(own.id_digits));
    }
    const std::size_t colon = target.rfind(':');
    const std::string_view host = trim_white_space(colon == std::string_view::npos ? target : target.substr(0, colon));
    if (host == "127.0.0.1" || ascii_iequal(host, "localhost")) return true;
    if (host == own.local_address) return true;
    return std::find(own.local_ipv4.begin(), own.local_ipv4.end(), host) != own.local_ipv4.end();
}

std::string connect_target(std::string_view typed) {
    std::string target(typed);
    if (target.find(':') == std::string::npos && !parse_device_id(target)) {
        target.push_back(':');
        target.append(std::to_string(DEFAULT_CONNECT_PORT));
    }
    return target;
}

std::optional<std::string> kept_open_mode(const std::optional<std::string>& mode) {
    if (mode && (*mode == "files" || *mode == "chat" || *mode == "call")) return mode;
    return std::nullopt;
}

std::string call_question_text(const std::string& id_text) {
    return "Να γίνει κλήση προς το ID " + id_text + ";\n\nΤο μικρόφωνό σας θα ακούγεται μόλις απαντήσει.";
}

namespace {

char16_t ascii_lower16(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The name of "NAME=value"; a leading "=" belongs to the name (the system's
// per-drive entries such as "=C:=C:\").
std::u16string env_name(const std::u16string& entry) {
    const std::size_t eq = entry.find(u'=', 1);
    return entry.substr(0, eq == std::u16string::npos ? entry.size() : eq);
}

bool name_iequal(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower16(a[i]) != ascii_lower16(b[i])) return false;
    }
    return true;
}

bool name_iless(const std::u16string& a, const std::u16string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char16_t x, char16_t y) { return ascii_lower16(x) < ascii_lower16(y); });
}

}  // namespace

std::vector<std::u16string> child_environment(const std::vector<std::u16string>& entries,
                                              const std::vector<std::u16string>& drop,
                                              const std::vector<std::pair<std::u16string, std::u16string>>& set) {
    std::vector<std::u16string> out;
    for (const auto& e : entries) {
        if (e.empty()) continue;
        const std::u16string name = env_name(e);
        bool dropped = std::any_of(drop.begin(), drop.end(), [&](const auto& d) { return name_iequal(name, d); });
        dropped = dropped ||
                  std::any_of(set.begin(), set.end(), [&](const auto& s) { return name_iequal(name, s.first); });
        if (!dropped) out.push_back(e);
    }
    for (const auto& [name, value] : set) out.push_back(name + u"=" + value);
    std::stable_sort(out.begin(), out.end(),
                     [](const std::u16string& a, const std::u16string& b) { return name_iless(env_name(a), env_name(b)); });
    return out;
}

std::vector<std::u16string> connect_child_environment(const std::vector<std::u16string>& entries,
                                                      const std::optional<std::string>& mode) {
    std::vector<std::pair<std::u16string, std::u16string>> set;
    if (mode) set.emplace_back(u"KIVRA_OPEN", utf8_to_utf16(*mode));
    return child_environment(entries, {u"KIVRA_PASSWORD", u"KIVRA_OPEN"}, set);
}

std::u16string environment_block(const std::vector<std::u16string>& entries) {
    std::u16string block;
    for (const auto& e : entries) {
        block += e;
        block += u'\0';
    }
    if (block.empty()) block += u'\0';
    block += u'\0';
    return block;
}

ServiceCheckOutcome run_service_check(const ServiceCheckSystem& system) {
    // A stopped service is no reason to wait: standalone at once, no note.
    if (system.service_active && !system.service_active()) return {};
    const SteadyTime start = system.now();
    auto left_ms = [&] {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(system.now() - start).count();
        return static_cast<int>(SERVICE_CHECK_TOTAL_MS - spent);
    };
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int left = left_ms();
        if (left <= 0) break;
        const int deadline = std::min(left, AGENT_CLIENT_DEADLINE_MS);
        if (auto reply = system.info_request(deadline)) {
            if (auto info = parse_agent_info(*reply)) return {true, *info, false};
        }
        if (left_ms() <= 0) break;
        system.sleep(std::min(500, std::max(left_ms(), 0)));
    }
    const AgentQuery q = system.query(SERVICE_CHECK_FINAL_MS);
    if (const auto* info = std::get_if<AgentInfo>(&q)) return {true, *info, false};
    if (std::holds_alternative<std::string>(q)) return {true, AgentInfo{}, false};
    return {false, AgentInfo{}, true};
}

std::vector<std::string> agent_start_pushes(const std::optional<std::string>& token, bool strict,
                                            const std::optional<PermanentPassword>& window_password,
                                            const AgentInfo& agent) {
    std::vector<std::string> lines;
    if (token) lines.push_back("TOKEN " + *token);
    lines.push_back(std::string("STRICT ") + (strict ? "1" : "0"));
    if (window_password && !agent.has_permanent_password) {
        lines.push_back(std::string("PERM ") + (window_password->no_prompt ? "1" : "0") + " " +
                        window_password->password);
    }
    if (!agent.version.empty() && version_is_newer(PROGRAM_VERSION, agent.version)) lines.push_back("UPDATE");
    return lines;
}

}  // namespace vantrel
