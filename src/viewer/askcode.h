// The password prompt: what it says for each CodeKind, how an entry is
// taken, and the window that asks (askcode_win.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "viewer/connect.h"

namespace vantrel {

inline constexpr const char* PROMPT_EMPTY_NOTE = "Γράψτε τον κωδικό.";
inline constexpr int PROMPT_MAX_CHARS = 64;

// Control ids of the prompt.
inline constexpr int PROMPT_ID_CONNECT = 1;
inline constexpr int PROMPT_ID_CANCEL = 2;
inline constexpr int PROMPT_ID_ASK = 10;
inline constexpr int PROMPT_ID_EDIT = 11;

struct PromptTexts {
    std::string title;        // the window's title
    std::string heading;
    std::string description;  // names the target
    std::string field_label;
    std::string cue;          // the entry's cue banner
    bool masked = false;      // the entry hides its characters
    bool ask_button = false;  // "Ζήτα αποδοχή" is offered
};

PromptTexts prompt_texts(CodeKind kind, const std::string& target_label);

// What the prompt gave.
struct PromptResult {
    enum class Kind { Cancelled, AskAcceptance, Password };
    Kind kind = Kind::Cancelled;
    std::string password;  // only for Password: non-empty and trimmed

    static PromptResult cancelled() { return {}; }
    static PromptResult ask_acceptance() { return {Kind::AskAcceptance, {}}; }
    static PromptResult typed(std::string p) { return {Kind::Password, std::move(p)}; }
    bool operator==(const PromptResult&) const = default;
};

// The entry as typed, trimmed; nothing when it is blank (the prompt then
// stays open with PROMPT_EMPTY_NOTE).
std::optional<std::string> prompt_entry(std::string_view typed);

// The first result given to an open prompt wins; later ones are dropped.
class PromptOutcome {
public:
    // True when this call stored the result.
    bool finish(PromptResult r) {
        if (finished_) return false;
        finished_ = true;
        result_ = std::move(r);
        return true;
    }
    bool finished() const { return finished_; }
    // Cancelled until something finished it.
    const PromptResult& result() const { return result_; }

private:
    bool finished_ = false;
    PromptResult result_;
};

// Shows the prompt for `target_label` and waits: the typed password, the
// request to ask the person at the host instead (Permanent only), or
// cancelled (also when the window cannot be made). `note` is shown in red
// when not empty. Windows only; natively it is always cancelled.
PromptResult ask_code(const std::string& target_label, CodeKind kind, const std::string& note);

}  // namespace vantrel
