/*
 * Decides the small questions of a viewer run without touching a window or a socket: which session
 * to ask for, what texts to show, how large the window is, what it does first and how the session
 * ends. The functions share no state; effects such as the decoder probe, sending and the socket
 * shutdown come in as callbacks, and run_viewer supplies the real ones. The request byte is built
 * in two steps, first the session kind, then the H.264 bit.
 */
#include "viewer/run.h"

#include <thread>

#include "transport/device_id.h"
#include "transport/protocol.h"

namespace vantrel {

std::uint8_t request_byte_for_open(const std::optional<std::string>& open) {
    if (open == "files") return HELLO_FLAGS_FILES;
    if (open == "chat") return HELLO_FLAGS_CHAT;
    if (open == "call") return HELLO_FLAGS_VIEWER_CALL;
    return HELLO_FLAGS_SCREEN;
}

std::uint8_t with_h264_offer(std::uint8_t request, bool h264_wanted, const std::function<bool()>& probe) {
    if (!h264_wanted || !probe) return request;
    // On a thread of its own: COM is set up there for the probe alone and
    // leaves the UI thread's apartment as it was.
    bool works = false;
    // The join comes before the return, which is what lets the lambda write the local `works` by
    // reference and makes its value ready to read.
    std::thread([&] { works = probe(); }).join();
    return works ? static_cast<std::uint8_t>(request | HELLO_H264) : request;
}

std::string target_label(const std::string& target) {
    if (auto id = parse_device_id(target)) return format_device_id(*id);
    return target;
}

std::string connection_failure_text(const std::string& label, const Error& error, bool by_id) {
    std::string text = "Αποτυχία σύνδεσης στο " + label + ":\n" + error.text;
    const bool blocked = error.os_code == 10013 || error.os_code == 10051 || error.os_code == 10065;
    // Connecting by device ID gets no hint even with one of these codes, because the hint's advice
    // is to use the ID.
    if (blocked && !by_id)
        text += "\n\nΚάτι σε αυτόν τον υπολογιστή μπλοκάρει τις συνδέσεις στο τοπικό δίκτυο — συνήθως VPN "
                "(π.χ. ProtonVPN, NordVPN). Συνδεθείτε με το ID του άλλου υπολογιστή αντί για IP, ή ενεργοποιήστε "
                "στο VPN την επιλογή «Allow LAN connections».";
    return text;
}

std::string remember_question(const std::string& formatted_id) {
    return "Συνδεθήκατε με τον μόνιμο κωδικό του " + formatted_id +
           ".\n\nΝα αποθηκευτεί σε αυτόν τον υπολογιστή; Από τον χώρο σας θα συνδέεστε, θα στέλνετε αρχεία, θα "
           "γράφετε στο chat και θα καλείτε με ένα κλικ, χωρίς κωδικό.\n\nΑποθηκεύεται κρυπτογραφημένος και τον "
           "διαβάζει μόνο ο δικός σας λογαριασμός Windows.";
}

ViewerWindowSize viewer_window_size(bool non_screen) {
    return non_screen ? ViewerWindowSize{860, 460} : ViewerWindowSize{1280, 760};
}

std::vector<OpenStep> open_steps(const std::optional<std::string>& open) {
    if (open == "files") return {OpenStep::ShowChat, OpenStep::PickFile};
    if (open == "chat") return {OpenStep::ShowChat};
    if (open == "call") return {OpenStep::StartCall};
    return {};
}

std::optional<std::string> close_viewer_session(const std::optional<std::string>& end_reason,
                                                const std::shared_ptr<CallState>& call,
                                                const std::function<void(const Message&)>& send,
                                                const std::function<void()>& shut_down) {
    // The host hears of the call's end before the session's, so it closes
    // its call window as a hang-up and not as a lost connection.
    if (call) {
        // An idle call has nothing to hang up, but call_finish runs for it too.
        if (call_state_get(*call) != CallPhase::Idle) call_hang_up(call);
        call_finish(call);
    }
    // Bye needs the socket still open, so the shutdown comes after it; an empty callback skips its
    // step.
    if (send) send(Bye{});
    if (shut_down) shut_down();
    if (!end_reason) return std::nullopt;
    return "Αποσύνδεση: " + *end_reason;
}

}  // namespace vantrel
