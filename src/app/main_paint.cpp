#include "app/main_paint.h"

#include <algorithm>

#include "web/https.h"

namespace vantrel {

namespace {

constexpr std::uint32_t opaque(std::uint32_t rgb) { return 0xFF000000u | rgb; }

constexpr std::uint32_t TEXT_BLUE = 0x1556CF;
constexpr std::uint32_t TEXT_SECONDARY = 0x5B6B80;
constexpr std::uint32_t TEXT_DISABLED = 0x8A97A8;

// The light-blue bordered body the chat, security, new-code and unlinked
// account buttons share.
void light_blue_body(MainButtonLook& look, bool pressed) {
    look.body = pressed ? 0xFFE3ECFC : 0xFFF5F8FE;
    look.border = 0xFFC6D5F0;
    look.radius = 9.0f;
}

void install_look(MainButtonLook& look, const ButtonView& b) {
    look.ground = 0xFFF3F6FB;
    look.radius = 12.0f;
    look.left_start = 18.0f;
    const std::string version = PROGRAM_VERSION;
    // Every state but a pending release shares the plain white body.
    look.body = b.pressed ? 0xFFEEF3FC : 0xFFFFFFFF;
    look.border = 0xFFE0E6EF;
    switch (b.update.kind) {
        case UpdateView::Kind::Available:
            look.body = b.pressed ? 0xFFDCE8FC : 0xFFEEF4FE;
            look.border = 0xFFC6D5F0;
            look.text = "Νέα έκδοση " + b.update.version + (b.update.title.empty() ? "" : ": " + b.update.title) +
                        " · Πατήστε για ενημέρωση";
            look.text_rgb = TEXT_BLUE;
            look.icon = IconKind::Download;
            break;
        case UpdateView::Kind::Downloading:
            look.text = "Λήψη της έκδοσης " + b.update.version + "… Το Vantrel θα ανοίξει ξανά μόνο του.";
            look.text_rgb = TEXT_SECONDARY;
            look.icon = IconKind::Refresh;
            break;
        case UpdateView::Kind::Idle:
            if (b.installed_copy) {
                look.text = "Εγκατεστημένο · έκδοση " + version;
                look.text_rgb = TEXT_SECONDARY;
                look.icon = IconKind::Check;
            } else {
                look.text = b.installed_file_exists ? "Ενημέρωση της εγκατάστασης στην έκδοση " + version
                                                    : "Εγκατάσταση σε αυτόν τον υπολογιστή · έκδοση " + version;
                look.text_rgb = TEXT_BLUE;
                look.icon = IconKind::Download;
            }
            break;
    }
}

void account_look(MainButtonLook& look, const ButtonView& b) {
    look.icon_accent = 0xFFF2B705;
    switch (b.account.kind) {
        case AccountView::Kind::NotLinked:
            light_blue_body(look, b.pressed);
            look.text = "Σύνδεση με λογαριασμό";
            look.text_rgb = TEXT_BLUE;
            look.icon = IconKind::Account;
            break;
        case AccountView::Kind::Linking:
            light_blue_body(look, b.pressed);
            look.text = "Αναμονή έγκρισης…";
            look.text_rgb = TEXT_BLUE;
            look.icon = IconKind::Refresh;
            break;
        case AccountView::Kind::Linked:
            look.body = b.pressed ? 0xFFE0A800 : 0xFFF2B705;
            look.radius = 9.0f;
            look.text = "Ο χώρος μου";
            look.text_rgb = 0x0E2A47;
            look.icon = IconKind::Grid;
            break;
    }
}

}  // namespace

MainButtonLook main_button_look(const ButtonView& b) {
    MainButtonLook look;
    bool dims_when_disabled = false;  // the light-blue kinds take a grey body
    switch (b.id) {
        case MainButton::Connect:
            if (b.pressed) {
                look.body = 0xFF0A3F9E;
            } else {
                look.gradient_top = 0xFF1A6BE6;
                look.gradient_bottom = 0xFF0B4CC0;
                look.shadow = 0x300B4CC0;
            }
            look.radius = 10.0f;
            look.text = "Σύνδεση";
            look.text_rgb = 0xFFFFFF;
            look.font = 9;
            look.icon = IconKind::SwapArrows;
            look.icon_size = 22.0f;
            break;
        case MainButton::Disconnect:
            look.body = b.pressed ? 0xFFFDE2E2 : 0xFFFFF5F5;
            look.border = 0xFFF1BDBD;
            look.radius = 8.0f;
            look.text = "Αποσύνδεση";
            look.text_rgb = 0xC62828;
            break;
        case MainButton::Install: install_look(look, b); break;
        case MainButton::Chat:
            light_blue_body(look, b.pressed);
            look.text = "Chat και αρχεία";
            look.text_rgb = TEXT_BLUE;
            dims_when_disabled = true;
            break;
        case MainButton::CopyId:
        case MainButton::CopyCode:
            look.body = b.pressed ? 0xFFE8F0FE : 0;
            look.radius = 7.0f;
            look.icon = b.copied ? IconKind::Check : IconKind::Copy;
            look.icon_size = 20.0f;
            look.text_rgb = b.copied ? 0x22C55E : TEXT_BLUE;
            // The copy square's ground matches the body behind it.
            look.icon_accent = b.pressed ? 0xFFE8F0FE : 0xFFFFFFFF;
            break;
        case MainButton::Account: account_look(look, b); break;
        case MainButton::Security:
            light_blue_body(look, b.pressed);
            if (b.has_permanent_password) {
                look.text = "Μόνιμος ✓";
                look.text_rgb = 0x15803D;
            } else {
                look.text = "Ασφάλεια";
                look.text_rgb = TEXT_BLUE;
            }
            look.font = 10;
            look.icon = IconKind::Lock;
            look.icon_size = 16.0f;
            look.gap = 6.0f;
            dims_when_disabled = true;
            break;
        case MainButton::Call:
            look.body = b.pressed ? 0xFFD6F2E7 : 0xFFEAF8F2;
            look.border = 0xFF9ED9C2;
            look.radius = 10.0f;
            look.text = "Κλήση";
            look.text_rgb = 0x0B8466;
            look.icon = IconKind::Phone;
            break;
        case MainButton::NewCode:
            light_blue_body(look, b.pressed);
            look.text = "Νέος κωδικός";
            look.text_rgb = TEXT_BLUE;
            look.font = 10;
            look.icon = IconKind::Refresh;
            look.icon_size = 16.0f;
            look.gap = 6.0f;
            dims_when_disabled = true;
            break;
    }
    if (b.disabled) {
        if (dims_when_disabled) {
            look.body = 0xFFF6F8FB;
            look.border = 0xFFE1E6EE;
        }
        // The install/update bar keeps the colours of its own texts.
        if (b.id != MainButton::Install) look.text_rgb = TEXT_DISABLED;
    }
    // Icons take the colour of their button's text.
    look.icon_argb = look.icon ? opaque(look.text_rgb) : 0;
    if (b.focused) {
        if (b.id == MainButton::Connect) {
            look.ring = 0xB0FFFFFF;
            look.ring_inset = 1.5f;
            look.ring_width = 1.5f;
        } else {
            look.ring = 0xFF2F6FE0;
            look.ring_inset = 1.0f;
            look.ring_width = 2.0f;
        }
    }
    return look;
}

float main_button_block_x(const MainButtonLook& look, float width, float block_width) {
    if (look.left_start >= 0.0f) return look.left_start;
    return std::max(6.0f, (width - block_width) / 2.0f);
}

float main_button_block_width(const MainButtonLook& look, float text_width) {
    const float icon = look.icon ? look.icon_size : 0.0f;
    const float text = look.text.empty() ? 0.0f : text_width;
    return icon + text + (icon > 0.0f && text > 0.0f ? look.gap : 0.0f);
}

std::uint32_t id_server_dot_argb(std::uint8_t state) {
    switch (state) {
        case 0: return 0xFFF59E0B;
        case 1: return 0xFF22C55E;
        default: return 0xFFA3AEBD;
    }
}

const char* id_server_state_text(std::uint8_t state) {
    switch (state) {
        case 0: return "Σύνδεση με τον ID server…";
        case 1: return "Online — δέχεται συνδέσεις από οπουδήποτε";
        case 2: return "Χωρίς σύνδεση με τον ID server — μόνο τοπικό δίκτυο";
        default: return "Μόνο τοπικό δίκτυο";
    }
}

}  // namespace vantrel
