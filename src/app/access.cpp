#include "app/access.h"

#include <vector>

#include "ground/text.h"

namespace vantrel {

AccessSave access_save_decision(const std::string& password, const std::string& repetition, bool no_prompt,
                                bool strict) {
    AccessSave save;
    std::optional<std::string> error;
    if (!password.empty()) {
        error = validate_permanent_password(password, repetition);
        if (!error) {
            save.close = AccessResult::new_password(password, no_prompt, strict);
            return save;
        }
    } else if (repetition.empty()) {
        save.close = AccessResult::keep(no_prompt, strict);
        return save;
    } else {
        error = ACCESS_SHORT_TEXT;
    }
    save.error = *error;
    save.focus = count_chars(password) < 8 ? AccessSave::Focus::Password : AccessSave::Focus::Repetition;
    return save;
}

std::string perm_command(const PermanentPassword& p) {
    return std::string("PERM ") + (p.no_prompt ? "1" : "0") + " " + p.password;
}

std::string strict_command(bool on) { return on ? "STRICT 1" : "STRICT 0"; }

AccessApplied apply_access_result(const AccessResult& result, const AccessCurrent& current,
                                  const AccessEffects& fx) {
    AccessApplied applied;
    if (result.kind == AccessResult::Kind::Cancel) return applied;
    std::vector<std::string> messages;

    // The password: what it is now, when it changed.
    std::optional<std::optional<PermanentPassword>> changed;
    std::optional<PermanentPassword> to_store;
    switch (result.kind) {
        case AccessResult::Kind::Remove:
            // A delete that failed would come back at the next start while
            // the user believes the password gone.
            if (Status removed = fx.remove(); !removed) {
                fx.error_box(ACCESS_STORE_FAILED_PREFIX + removed.error().text);
                return applied;
            }
            messages.emplace_back(ACCESS_REMOVED_TEXT);
            changed.emplace(std::nullopt);
            break;
        case AccessResult::Kind::Keep:
            if (current.password && current.password->no_prompt != result.no_prompt)
                to_store = PermanentPassword{current.password->password, result.no_prompt};
            break;
        case AccessResult::Kind::NewPassword: {
            PermanentPassword wanted{result.password, result.no_prompt};
            if (current.password != wanted) to_store = std::move(wanted);
            break;
        }
        case AccessResult::Kind::Cancel: break;
    }
    if (to_store) {
        if (Status stored = fx.store(*to_store); !stored) {
            fx.error_box(ACCESS_STORE_FAILED_PREFIX + stored.error().text);
            return applied;
        }
        messages.emplace_back(to_store->no_prompt ? ACCESS_STORED_NO_PROMPT_TEXT : ACCESS_STORED_ASKING_TEXT);
        applied.password_stored = true;
        changed.emplace(to_store);
    }

    // Maximum security. A failed write keeps the setting as it was, but a
    // password already stored (or removed) still reaches the running host:
    // a removed no-prompt password must not keep admitting until restart.
    bool strict = result.strict;
    if (strict != current.strict) {
        if (Status written = fx.set_strict(strict); !written) {
            fx.error_box(ACCESS_STRICT_FAILED_PREFIX + written.error().text);
            strict = current.strict;
        } else {
            messages.emplace_back(strict ? ACCESS_STRICT_ON_TEXT : ACCESS_STRICT_OFF_TEXT);
        }
    }

    // The running host.
    if (!current.service_mode) {
        if (changed) {
            fx.host_set_password(*changed);
            fx.keep_awake(changed->has_value() && (*changed)->no_prompt);
        }
        fx.host_set_strict(strict);
    } else {
        bool confirmed = true;
        const auto send = [&](const std::string& line) {
            const std::optional<std::string> reply = fx.agent_request(line);
            if (!reply || *reply != "OK") confirmed = false;
        };
        if (changed) send(changed->has_value() ? perm_command(**changed) : std::string(PERM_REMOVE_COMMAND));
        if (strict != current.strict) send(strict_command(strict));
        if (!confirmed) fx.error_box(ACCESS_AGENT_FAILED_TEXT);
    }

    // The main window.
    fx.set_strict_mode(strict);
    if (changed) fx.set_password_copy(*changed);
    fx.refresh_main_window();
    if (!messages.empty()) {
        std::string line;
        for (const std::string& m : messages) {
            if (!line.empty()) line += ' ';
            line += m;
        }
        fx.status_line(line);
    }
    return applied;
}

}  // namespace vantrel
