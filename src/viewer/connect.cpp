/*
 * Opens a viewer session: viewer_connect reaches the host through the ID server or by address,
 * runs the handshake, sends Hello, answers the AuthChallenge and turns the accepted SessionInfo
 * into a ViewerSession. The order is fixed, because the proof needs the challenge's nonce and the
 * handshake's transcript. A missing or wrong code comes back as an Error with a typed payload,
 * from which need_code_kind and wrong_code_kind recover the kind of code. Read time-outs are set
 * per stage and lifted before the session is handed over.
 */
#include "viewer/connect.h"

#include <utility>
#include <variant>

#include "host/codec.h"
#include "transport/device_id.h"
#include "transport/identity.h"
#include "transport/idlines.h"
#include "transport/protocol.h"
#include "transport/session_io.h"
#include "transport/settings.h"
#include "ground/text.h"
#include "viewer/state.h"

namespace vantrel {

std::string_view code_kind_name(CodeKind kind) {
    switch (kind) {
        case CodeKind::Access: return "Access";
        case CodeKind::Permanent: return "Permanent";
        case CodeKind::Legacy: return "Legacy";
    }
    return "Legacy";
}

// The kind travels in the payload, so callers need not compare the error's text.
Error need_code_error(CodeKind kind) {
    Error e = Error::other(NEED_CODE_TEXT);
    e.payload = std::make_shared<const NeedCode>(kind);
    return e;
}

std::optional<CodeKind> need_code_kind(const Error& error) {
    // A dynamic_cast of a null pointer gives null, so an error without a payload also ends in
    // nullopt.
    if (const auto* n = dynamic_cast<const NeedCode*>(error.payload.get())) return n->kind;
    return std::nullopt;
}

std::string error_debug_text(const Error& error) {
    if (auto kind = need_code_kind(error)) return "NeedCode(" + std::string(code_kind_name(*kind)) + ")";
    return error.text;
}

Error wrong_code_error(CodeKind kind) {
    Error e = Error::other(WRONG_CODE_TEXT);
    e.payload = std::make_shared<const WrongCode>(kind);
    return e;
}

std::optional<CodeKind> wrong_code_kind(const Error& error) {
    if (const auto* w = dynamic_cast<const WrongCode*>(error.payload.get())) return w->kind;
    return std::nullopt;
}

// Order matters: without CHALLENGE_BASE the other flags are not looked at, and maximum security
// wins over a permanent password, so a host with both asks for the Access code. CHALLENGE_BASE
// alone gives Access too.
CodeKind challenge_code_kind(std::uint8_t flags) {
    if (!(flags & CHALLENGE_BASE)) return CodeKind::Legacy;
    if (flags & CHALLENGE_MAX_SECURITY) return CodeKind::Access;
    if (flags & CHALLENGE_PERMANENT_PASSWORD) return CodeKind::Permanent;
    return CodeKind::Access;
}

// Fits only where a closed connection means a busy host: viewer_connect uses it for the handshake
// and the first message, but not for the answer to Auth.
Error busy_peer_error(Error error) {
    switch (error.kind) {
        case ErrorKind::Reset:
        case ErrorKind::Aborted:
        case ErrorKind::UnexpectedEnd: return Error::other(BUSY_PEER_TEXT);
        default: return error;
    }
}

namespace {

// The relayed connection to the host, after the ID server said "OK".
Result<TcpStream> connect_by_id(const std::string& data_folder, DeviceId id,
                                const ViewerTimeouts& timeouts) {
    const std::string server(trim_white_space(id_server_address(data_folder)));
    if (server.empty())
        return fail(ErrorKind::Other,
                    "δεν έχει ρυθμιστεί ID server· συνδεθείτε με τη διεύθυνση IP στο τοπικό δίκτυο");
    auto conn = connect_server(server);
    if (!conn)
        return fail(conn.error().kind, "δεν απαντά ο server " + server + ": " + conn.error().text,
                    conn.error().os_code);
    // From here every return drops (closes) the socket unless it is "OK".
    TcpStream s = std::move(*conn);
    if (auto w = write_server_line(s, "CONNECT " + device_id_decimal(id)); !w) return fail(w.error());
    // The limit covers the wait for the server's reply line; it is lifted afterwards because the
    // same socket goes on to carry the session.
    if (auto t = s.set_read_timeout(timeouts.id_server_reply); !t) return fail(t.error());
    auto reply = read_server_line(s);
    if (!reply) return fail(reply.error());
    if (auto t = s.set_read_timeout(std::nullopt); !t) return fail(t.error());
    const std::string& r = *reply;
    if (r == "OFFLINE")
        return fail(ErrorKind::Other,
                    "ο υπολογιστής " + format_device_id(id) + " δεν είναι συνδεδεμένος αυτή τη στιγμή");
    if (r == "TIMEOUT") return fail(ErrorKind::Other, "ο άλλος υπολογιστής δεν απάντησε");
    if (r == "BUSY")
        return fail(ErrorKind::Other, "πάρα πολλές προσπάθειες σύνδεσης· δοκιμάστε σε ένα λεπτό");
    if (r == "OK") return s;
    return fail(ErrorKind::Other, "απρόσμενη απάντηση από τον server: " + r);
}

Result<TcpStream> connect_by_address(const std::string& target, const ViewerTimeouts& timeouts) {
    auto hp = split_host_port(target);
    if (!hp) return fail(hp.error());
    auto addresses = resolve_ip_addresses(hp->host);
    if (!addresses) return fail(addresses.error());
    if (addresses->empty()) return fail(ErrorKind::Other, "άκυρη διεύθυνση");
    // Only the first resolved address is tried; the check for an empty list keeps front() valid.
    return TcpStream::connect(addresses->front(), hp->port, timeouts.address_connect);
}

// What the viewer proves, or the NeedCode kind when it has nothing to prove.
std::variant<Digest, CodeKind> choose_proof(const std::optional<std::string>& password,
                                            const AuthChallenge& challenge, const Digest& transcript) {
    // A given password is proved whatever the flags say; the kinds below are for a call without
    // one.
    if (password) return password_proof(*password, challenge.nonce, transcript);
    if (!(challenge.flags & CHALLENGE_BASE)) return CodeKind::Legacy;
    if (challenge.flags & CHALLENGE_MAX_SECURITY) return CodeKind::Access;
    if (challenge.flags & CHALLENGE_PERMANENT_PASSWORD) return CodeKind::Permanent;
    // CHALLENGE_BASE with neither of the other flags: there is no code to ask the user for, so a
    // proof is still sent and the host decides.
    return password_proof("", challenge.nonce, transcript);
}

}  // namespace

Result<ViewerSession> viewer_connect(const std::string& target,
                                     const std::optional<std::string>& password,
                                     std::uint8_t request, const std::string& name,
                                     const ViewerTimeouts& timeouts) {
    const std::string data_folder = data_dir();
    // A target that parses as a device ID goes through the ID server; anything else is taken as a
    // host and port.
    const std::optional<DeviceId> asked = parse_device_id(target);

    auto connected = asked ? connect_by_id(data_folder, *asked, timeouts)
                           : connect_by_address(target, timeouts);
    if (!connected) return fail(connected.error());
    TcpStream socket = std::move(*connected);

    if (auto s = socket.set_nodelay(true); !s) return fail(s.error());
    // The socket itself moves into the channel, so this second handle is what later changes the
    // read time-out and shuts the connection down.
    auto dup = socket.try_clone();
    if (!dup) return fail(dup.error());
    TcpStream control = std::move(*dup);
    if (auto s = control.set_read_timeout(timeouts.handshake); !s) return fail(s.error());

    auto channel = client_handshake(std::move(socket), asked.has_value(), asked.value_or(0));
    if (!channel) return fail(busy_peer_error(std::move(channel.error())));
    // From here on a failure drops the channel halves and `control`, which
    // closes all three handles.

    if (auto s = check_known_host(data_folder, channel->peer_identity); !s) return fail(s.error());
    // Taken from the host's key and not from what was typed, so the label can show an ID for an
    // address target too.
    const DeviceId host_id = device_id_from_key(channel->peer_identity);

    if (auto s = write_message(channel->writer, Hello{PROTOCOL_VERSION, request, name}); !s)
        return fail(s.error());

    // A host busy with another session closes right after the Hello: that
    // too is the busy answer, not a bare "connection closed".
    auto first = read_message(channel->reader);
    if (!first) return fail(busy_peer_error(std::move(first.error())));
    const auto* challenge = std::get_if<AuthChallenge>(&*first);
    if (!challenge) return fail(ErrorKind::Other, "ο host δεν απάντησε σωστά (είναι Vantrel;)");

    const auto proof = choose_proof(password, *challenge, channel->transcript);
    if (const auto* kind = std::get_if<CodeKind>(&proof)) {
        // No Auth is sent; the connection ends here, and a try with the code needs a new
        // viewer_connect.
        control.shutdown();
        return fail(need_code_error(*kind));
    }
    if (auto s = write_message(channel->writer, Auth{std::get<Digest>(proof)}); !s) return fail(s.error());
    // The answer may now depend on a person at the host who accepts or refuses, so the handshake
    // limit is replaced.
    if (auto s = control.set_read_timeout(timeouts.decision); !s) return fail(s.error());

    auto answer = read_message(channel->reader);
    if (!answer) return fail(answer.error());
    if (std::holds_alternative<Rejected>(*answer))
        return fail(ErrorKind::Other, "ο χρήστης του άλλου υπολογιστή απέρριψε τη σύνδεση");
    // A host that cannot start its screen says why in a Notice and closes.
    if (const auto* notice = std::get_if<Notice>(&*answer)) return fail(ErrorKind::Other, notice->text);
    const auto* info = std::get_if<SessionInfo>(&*answer);
    if (!info) return fail(ErrorKind::Other, "απρόσμενη απάντηση");
    // The kind is worked out from the challenge flags in the same order as in choose_proof, so a
    // new prompt can ask for the same kind of code.
    if (!info->accepted) return fail(wrong_code_error(challenge_code_kind(challenge->flags)));
    // The picture is allocated from this size: a hostile host must not be
    // able to make the viewer allocate without bound.
    if (!picture_size_allowed(info->width, info->height)) return fail(ErrorKind::InvalidData, BAD_TILE_TEXT);
    // A running session may be silent for a while, so no read limit may stay on the socket.
    if (auto s = control.set_read_timeout(std::nullopt); !s) return fail(s.error());

    ViewerSession session;
    session.writer = std::move(channel->writer);
    session.reader = std::move(channel->reader);
    session.host_label = asked ? "ID " + format_device_id(host_id)
                               : target + " · ID " + format_device_id(host_id);
    session.socket = std::move(control);
    session.width = info->width;
    session.height = info->height;
    session.calls_supported = info->flags & SESSION_AUDIO;
    session.permanent_accepted = info->flags & SESSION_REMEMBER_PASSWORD;
    session.non_screen = info->flags & SESSION_NOT_SCREEN;
    // SESSION_NOT_SCREEN overrides the host's highlight flag: both conditions must hold.
    session.pointer_highlight_supported =
        (info->flags & SESSION_POINTER_HIGHLIGHT) && !(info->flags & SESSION_NOT_SCREEN);
    session.frames_shown_wanted = info->features & FEATURE_FRAMES_SHOWN;
    // The codec bits keep their place within flags; they are not shifted down.
    session.codec = info->flags & SESSION_CODEC_MASK;
    return session;
}

}  // namespace vantrel
