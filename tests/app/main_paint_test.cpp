#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/main_paint.h"
#include "web/https.h"

namespace vantrel {
namespace {

ButtonView button(MainButton id) {
    ButtonView b;
    b.id = id;
    return b;
}

ButtonView pressed(ButtonView b) {
    b.pressed = true;
    return b;
}

ButtonView disabled(ButtonView b) {
    b.disabled = true;
    return b;
}

ButtonView update(UpdateView::Kind kind, std::string version = "", std::string title = "") {
    ButtonView b = button(MainButton::Install);
    b.update.kind = kind;
    b.update.version = std::move(version);
    b.update.title = std::move(title);
    return b;
}

ButtonView idle_install(bool installed_copy, bool file_exists) {
    ButtonView b = button(MainButton::Install);
    b.installed_copy = installed_copy;
    b.installed_file_exists = file_exists;
    return b;
}

ButtonView account(AccountView::Kind kind) {
    ButtonView b = button(MainButton::Account);
    b.account.kind = kind;
    return b;
}

ButtonView security(bool permanent) {
    ButtonView b = button(MainButton::Security);
    b.has_permanent_password = permanent;
    return b;
}

ButtonView copy(MainButton id, bool copied) {
    ButtonView b = button(id);
    b.copied = copied;
    return b;
}

const std::string VERSION = PROGRAM_VERSION;

struct LookCase {
    const char* name;
    ButtonView view;
    std::uint32_t body;
    std::uint32_t border;
    float radius;
    std::string text;
    std::uint32_t text_rgb;
    int font;
    std::optional<IconKind> icon;
    float icon_size;
};

const LookCase LOOKS[] = {
    {"disconnect", button(MainButton::Disconnect), 0xFFFFF5F5, 0xFFF1BDBD, 8, "Αποσύνδεση", 0xC62828, 8,
     std::nullopt, 18},
    {"disconnect pressed", pressed(button(MainButton::Disconnect)), 0xFFFDE2E2, 0xFFF1BDBD, 8, "Αποσύνδεση",
     0xC62828, 8, std::nullopt, 18},
    {"disconnect disabled: grey text, own body", disabled(button(MainButton::Disconnect)), 0xFFFFF5F5, 0xFFF1BDBD,
     8, "Αποσύνδεση", 0x8A97A8, 8, std::nullopt, 18},
    {"chat", button(MainButton::Chat), 0xFFF5F8FE, 0xFFC6D5F0, 9, "Chat και αρχεία", 0x1556CF, 8, std::nullopt, 18},
    {"chat pressed", pressed(button(MainButton::Chat)), 0xFFE3ECFC, 0xFFC6D5F0, 9, "Chat και αρχεία", 0x1556CF, 8,
     std::nullopt, 18},
    {"chat disabled", disabled(button(MainButton::Chat)), 0xFFF6F8FB, 0xFFE1E6EE, 9, "Chat και αρχεία", 0x8A97A8, 8,
     std::nullopt, 18},
    {"new code", button(MainButton::NewCode), 0xFFF5F8FE, 0xFFC6D5F0, 9, "Νέος κωδικός", 0x1556CF, 10,
     IconKind::Refresh, 16},
    {"new code disabled", disabled(button(MainButton::NewCode)), 0xFFF6F8FB, 0xFFE1E6EE, 9, "Νέος κωδικός",
     0x8A97A8, 10, IconKind::Refresh, 16},
    {"security without permanent password", security(false), 0xFFF5F8FE, 0xFFC6D5F0, 9, "Ασφάλεια", 0x1556CF, 10,
     IconKind::Lock, 16},
    {"security with permanent password", security(true), 0xFFF5F8FE, 0xFFC6D5F0, 9, "Μόνιμος ✓", 0x15803D, 10,
     IconKind::Lock, 16},
    {"security disabled", disabled(security(true)), 0xFFF6F8FB, 0xFFE1E6EE, 9, "Μόνιμος ✓", 0x8A97A8, 10,
     IconKind::Lock, 16},
    {"call", button(MainButton::Call), 0xFFEAF8F2, 0xFF9ED9C2, 10, "Κλήση", 0x0B8466, 8, IconKind::Phone, 18},
    {"call pressed", pressed(button(MainButton::Call)), 0xFFD6F2E7, 0xFF9ED9C2, 10, "Κλήση", 0x0B8466, 8,
     IconKind::Phone, 18},
    {"copy id", copy(MainButton::CopyId, false), 0, 0, 7, "", 0x1556CF, 8, IconKind::Copy, 20},
    {"copy code pressed", pressed(copy(MainButton::CopyCode, false)), 0xFFE8F0FE, 0, 7, "", 0x1556CF, 8,
     IconKind::Copy, 20},
    {"copy id just copied", copy(MainButton::CopyId, true), 0, 0, 7, "", 0x22C55E, 8, IconKind::Check, 20},
    {"account not linked", account(AccountView::Kind::NotLinked), 0xFFF5F8FE, 0xFFC6D5F0, 9,
     "Σύνδεση με λογαριασμό", 0x1556CF, 8, IconKind::Account, 18},
    {"account linking", pressed(account(AccountView::Kind::Linking)), 0xFFE3ECFC, 0xFFC6D5F0, 9,
     "Αναμονή έγκρισης…", 0x1556CF, 8, IconKind::Refresh, 18},
    {"account linked", account(AccountView::Kind::Linked), 0xFFF2B705, 0, 9, "Ο χώρος μου", 0x0E2A47, 8,
     IconKind::Grid, 18},
    {"account linked pressed", pressed(account(AccountView::Kind::Linked)), 0xFFE0A800, 0, 9, "Ο χώρος μου",
     0x0E2A47, 8, IconKind::Grid, 18},
    {"release with a title", update(UpdateView::Kind::Available, "1.2.0", "Φθινόπωρο"), 0xFFEEF4FE, 0xFFC6D5F0, 12,
     "Νέα έκδοση 1.2.0: Φθινόπωρο · Πατήστε για ενημέρωση", 0x1556CF, 8, IconKind::Download, 18},
    {"release without a title, pressed", pressed(update(UpdateView::Kind::Available, "1.2.0")), 0xFFDCE8FC,
     0xFFC6D5F0, 12, "Νέα έκδοση 1.2.0 · Πατήστε για ενημέρωση", 0x1556CF, 8, IconKind::Download, 18},
    {"downloading", update(UpdateView::Kind::Downloading, "1.2.0"), 0xFFFFFFFF, 0xFFE0E6EF, 12,
     "Λήψη της έκδοσης 1.2.0… Το Vantrel θα ανοίξει ξανά μόνο του.", 0x5B6B80, 8, IconKind::Refresh, 18},
    {"downloading pressed", pressed(update(UpdateView::Kind::Downloading, "1.2.0")), 0xFFEEF3FC, 0xFFE0E6EF, 12,
     "Λήψη της έκδοσης 1.2.0… Το Vantrel θα ανοίξει ξανά μόνο του.", 0x5B6B80, 8, IconKind::Refresh, 18},
    {"runs from the install folder", idle_install(true, true), 0xFFFFFFFF, 0xFFE0E6EF, 12,
     "Εγκατεστημένο · έκδοση " + VERSION, 0x5B6B80, 8, IconKind::Check, 18},
    {"an installed copy exists elsewhere", idle_install(false, true), 0xFFFFFFFF, 0xFFE0E6EF, 12,
     "Ενημέρωση της εγκατάστασης στην έκδοση " + VERSION, 0x1556CF, 8, IconKind::Download, 18},
    {"not installed", idle_install(false, false), 0xFFFFFFFF, 0xFFE0E6EF, 12,
     "Εγκατάσταση σε αυτόν τον υπολογιστή · έκδοση " + VERSION, 0x1556CF, 8, IconKind::Download, 18},
    {"install disabled keeps its own text colour", disabled(idle_install(false, false)), 0xFFFFFFFF, 0xFFE0E6EF, 12,
     "Εγκατάσταση σε αυτόν τον υπολογιστή · έκδοση " + VERSION, 0x1556CF, 8, IconKind::Download, 18},
    {"downloading disabled keeps its own text colour", disabled(update(UpdateView::Kind::Downloading, "2.0")),
     0xFFFFFFFF, 0xFFE0E6EF, 12, "Λήψη της έκδοσης 2.0… Το Vantrel θα ανοίξει ξανά μόνο του.", 0x5B6B80, 8,
     IconKind::Refresh, 18},
};

TEST(MainButtonLookTest, EveryButtonAndStateHasItsBodyTextAndIcon) {
    for (const LookCase& k : LOOKS) {
        SCOPED_TRACE(k.name);
        const MainButtonLook look = main_button_look(k.view);
        EXPECT_EQ(look.body, k.body);
        EXPECT_EQ(look.gradient_top, 0u);
        EXPECT_EQ(look.border, k.border);
        EXPECT_EQ(look.radius, k.radius);
        EXPECT_EQ(look.text, k.text);
        EXPECT_EQ(look.text_rgb, k.text_rgb);
        EXPECT_EQ(look.font, k.font);
        EXPECT_EQ(look.icon, k.icon);
        if (k.icon) {
            EXPECT_EQ(look.icon_size, k.icon_size);
            // Icons take their button's text colour, opaque.
            EXPECT_EQ(look.icon_argb, 0xFF000000u | k.text_rgb);
        }
        EXPECT_EQ(look.ring, 0u) << "no ring without the focus";
    }
}

TEST(MainButtonLookTest, ConnectIsAGradientOverAShadowAndFlatWhenPressed) {
    const MainButtonLook normal = main_button_look(button(MainButton::Connect));
    EXPECT_EQ(normal.gradient_top, 0xFF1A6BE6u);
    EXPECT_EQ(normal.gradient_bottom, 0xFF0B4CC0u);
    EXPECT_EQ(normal.shadow, 0x300B4CC0u);
    EXPECT_EQ(normal.body, 0u);
    EXPECT_EQ(normal.radius, 10.0f);
    EXPECT_EQ(normal.text, "Σύνδεση");
    EXPECT_EQ(normal.text_rgb, 0xFFFFFFu);
    EXPECT_EQ(normal.font, 9);
    EXPECT_EQ(normal.icon, IconKind::SwapArrows);
    EXPECT_EQ(normal.icon_size, 22.0f);
    EXPECT_EQ(normal.icon_argb, 0xFFFFFFFFu);

    const MainButtonLook down = main_button_look(pressed(button(MainButton::Connect)));
    EXPECT_EQ(down.body, 0xFF0A3F9Eu);
    EXPECT_EQ(down.gradient_top, 0u);
    EXPECT_EQ(down.gradient_bottom, 0u);
    EXPECT_EQ(down.shadow, 0u);
}

TEST(MainButtonLookTest, OnlyTheInstallBarStandsOnThePageAndStartsItsBlockAt18) {
    for (const MainButton id : {MainButton::Connect, MainButton::NewCode, MainButton::Disconnect, MainButton::Install,
                                MainButton::Chat, MainButton::CopyId, MainButton::CopyCode, MainButton::Account,
                                MainButton::Security, MainButton::Call}) {
        SCOPED_TRACE(static_cast<int>(id));
        const MainButtonLook look = main_button_look(button(id));
        const bool install = id == MainButton::Install;
        EXPECT_EQ(look.ground, install ? 0xFFF3F6FBu : 0xFFFFFFFFu);
        EXPECT_EQ(look.left_start, install ? 18.0f : -1.0f);
        const bool small_icon = id == MainButton::Security || id == MainButton::NewCode;
        EXPECT_EQ(look.gap, small_icon ? 6.0f : 9.0f);
    }
}

TEST(MainButtonLookTest, SecondIconColourByButton) {
    EXPECT_EQ(main_button_look(account(AccountView::Kind::NotLinked)).icon_accent, 0xFFF2B705u);
    EXPECT_EQ(main_button_look(account(AccountView::Kind::Linked)).icon_accent, 0xFFF2B705u);
    EXPECT_EQ(main_button_look(copy(MainButton::CopyId, false)).icon_accent, 0xFFFFFFFFu);
    EXPECT_EQ(main_button_look(pressed(copy(MainButton::CopyCode, false))).icon_accent, 0xFFE8F0FEu);
    EXPECT_EQ(main_button_look(security(false)).icon_accent, 0xFFFFFFFFu);
    EXPECT_EQ(main_button_look(button(MainButton::Connect)).icon_accent, 0xFFFFFFFFu);
    EXPECT_EQ(main_button_look(update(UpdateView::Kind::Available, "1.0")).icon_accent, 0xFFFFFFFFu);
}

TEST(MainButtonLookTest, FocusRingOfConnectDiffersFromTheOthers) {
    struct RingCase {
        MainButton id;
        std::uint32_t ring;
        float inset;
        float width;
    };
    const RingCase rings[] = {
        {MainButton::Connect, 0xB0FFFFFF, 1.5f, 1.5f},
        {MainButton::Chat, 0xFF2F6FE0, 1.0f, 2.0f},
        {MainButton::Install, 0xFF2F6FE0, 1.0f, 2.0f},
        {MainButton::CopyId, 0xFF2F6FE0, 1.0f, 2.0f},
    };
    for (const RingCase& r : rings) {
        SCOPED_TRACE(static_cast<int>(r.id));
        ButtonView b = button(r.id);
        b.focused = true;
        const MainButtonLook look = main_button_look(b);
        EXPECT_EQ(look.ring, r.ring);
        EXPECT_EQ(look.ring_inset, r.inset);
        EXPECT_EQ(look.ring_width, r.width);
    }
}

TEST(MainButtonLookTest, StatesOfOtherButtonsDoNotLeakIntoALook) {
    // The copied flag, the account and the update state belong to one button each.
    ButtonView chat = button(MainButton::Chat);
    chat.copied = true;
    chat.has_permanent_password = true;
    chat.account.kind = AccountView::Kind::Linked;
    chat.update.kind = UpdateView::Kind::Available;
    EXPECT_EQ(main_button_look(chat), main_button_look(button(MainButton::Chat)));
}

TEST(MainButtonBlockTest, CentredButNeverCloserThanSixToTheLeft) {
    MainButtonLook look;
    EXPECT_FLOAT_EQ(main_button_block_x(look, 200, 100), 50);
    EXPECT_FLOAT_EQ(main_button_block_x(look, 100, 88), 6);
    EXPECT_FLOAT_EQ(main_button_block_x(look, 60, 100), 6) << "a block wider than its button";
    look.left_start = 18;
    EXPECT_FLOAT_EQ(main_button_block_x(look, 800, 300), 18);
    EXPECT_FLOAT_EQ(main_button_block_x(look, 100, 300), 18);
}

TEST(MainButtonBlockTest, WidthIsIconGapAndText) {
    const MainButtonLook connect = main_button_look(button(MainButton::Connect));
    EXPECT_FLOAT_EQ(main_button_block_width(connect, 60), 22 + 9 + 60);
    const MainButtonLook code = main_button_look(button(MainButton::NewCode));
    EXPECT_FLOAT_EQ(main_button_block_width(code, 80), 16 + 6 + 80);
    const MainButtonLook chat = main_button_look(button(MainButton::Chat));
    EXPECT_FLOAT_EQ(main_button_block_width(chat, 90), 90) << "no icon, no gap";
    const MainButtonLook copy_id = main_button_look(copy(MainButton::CopyId, false));
    EXPECT_FLOAT_EQ(main_button_block_width(copy_id, 0), 20) << "no text, no gap";
}

TEST(IdServerStateTest, DotColourAndTextByState) {
    struct StateCase {
        std::uint8_t state;
        std::uint32_t dot;
        const char* text;
    };
    const StateCase states[] = {
        {0, 0xFFF59E0B, "Σύνδεση με τον ID server…"},
        {1, 0xFF22C55E, "Online — δέχεται συνδέσεις από οπουδήποτε"},
        {2, 0xFFA3AEBD, "Χωρίς σύνδεση με τον ID server — μόνο τοπικό δίκτυο"},
        {3, 0xFFA3AEBD, "Μόνο τοπικό δίκτυο"},
    };
    for (const StateCase& s : states) {
        SCOPED_TRACE(static_cast<int>(s.state));
        EXPECT_EQ(id_server_dot_argb(s.state), s.dot);
        EXPECT_STREQ(id_server_state_text(s.state), s.text);
    }
}

}  // namespace
}  // namespace vantrel
