#include "viewer/password_loop.h"

namespace vantrel {

PasswordLoop::PasswordLoop(bool by_id, std::optional<std::string> given, std::optional<std::string> saved,
                           LoopTiming timing)
    : by_id_(by_id), timing_(timing) {
    if (given && !given->empty()) {
        password_ = std::move(given);
        source_ = PasswordSource::Given;
    } else if (by_id && saved && !saved->empty()) {
        password_ = std::move(saved);
        source_ = PasswordSource::Saved;
    }
}

LoopStep PasswordLoop::after_failure(const Error& error, Clock::time_point now) {
    LoopStep step;
    const bool busy = error.text == BUSY_PEER_TEXT;
    if (!busy) busy_since_.reset();

    // A host that just refused a wrong password holds every new connection
    // for a while and closes it after the Hello: a retry waits for it.
    if (busy && !first_attempt_) {
        if (!busy_since_) busy_since_ = now;
        if (now - *busy_since_ < timing_.busy_limit) {
            step.what = LoopStep::Do::Wait;
            step.pause = timing_.retry_pause;
            step.status = STATUS_HOST_PAUSED;
            return step;
        }
        return step;  // Fail
    }

    if (error.text == WRONG_CODE_TEXT) {
        if (first_attempt_ && password_ && by_id_) step.forget_saved = password_;
        if (!prompt_kind_) {
            // The kind the host's challenge asked for; an old host that
            // does not say gets the permanent-password form.
            prompt_kind_ = wrong_code_kind(error).value_or(CodeKind::Permanent);
            prompt_note_ = source_ == PasswordSource::Saved ? NOTE_SAVED_INVALID : NOTE_WRONG_CODE;
        } else {
            prompt_note_ = NOTE_WRONG_CODE;
        }
        password_.reset();
        step.what = LoopStep::Do::Prompt;
        step.kind = *prompt_kind_;
        step.note = prompt_note_;
        return step;
    }
    if (const auto kind = need_code_kind(error)) {
        prompt_kind_ = *kind;
        step.what = LoopStep::Do::Prompt;
        step.kind = *kind;
        step.note = prompt_note_;
        return step;
    }
    return step;  // Fail
}

bool PasswordLoop::after_prompt(const PromptResult& result) {
    switch (result.kind) {
        case PromptResult::Kind::Cancelled: return false;
        case PromptResult::Kind::AskAcceptance:
            password_ = std::string();
            source_ = PasswordSource::AskAcceptance;
            break;
        case PromptResult::Kind::Password:
            password_ = result.password;
            source_ = PasswordSource::Typed;
            break;
    }
    first_attempt_ = false;
    busy_since_.reset();
    return true;
}

bool PasswordLoop::offer_to_remember(bool permanent_accepted, const std::optional<std::string>& remembered) const {
    if (!by_id_ || !permanent_accepted || !password_ || !savable_password(*password_)) return false;
    return remembered != password_;
}

}  // namespace vantrel
