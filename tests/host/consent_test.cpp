/*
 * Checks the rules behind the consent prompt without opening a window: the countdown, the
 * decision, the mapping of command ids and the wording. ConsentCountdown joins the first two:
 * tick() counts down and tells the caller when to refuse, while decide() records an answer and
 * says whether it was the one that counted. consent_command_decision turns a button id into a
 * value fit for decide(), and consent_texts builds the lines from the request alone.
 */
#include "host/consent.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel {
namespace {

TEST(ConsentCountdownTest, CountsDownOnTheRefuseButtonAndRefusesOnTheSixtiethTick) {
    ConsentCountdown c;
    EXPECT_EQ(consent_refuse_caption(c.countdown()), "Απόρριψη (60)");
    std::vector<int> flashes;
    // Runs 59 ticks and leaves 1 on the button, so the tick after the loop is the one that runs
    // out.
    for (int tick = 1; tick < CONSENT_SECONDS; ++tick) {
        const ConsentTick t = c.tick();
        ASSERT_FALSE(t.refuse) << "tick " << tick;
        EXPECT_TRUE(t.repaint);
        EXPECT_EQ(c.countdown(), CONSENT_SECONDS - tick);
        if (t.flash) flashes.push_back(c.countdown());
    }
    EXPECT_EQ(consent_refuse_caption(c.countdown()), "Απόρριψη (1)");
    // The flash is judged on the value after the tick: the 5th tick leaves 55 and flashes. The
    // starting 60 is not in the list because no tick produces it.
    EXPECT_EQ(flashes, (std::vector<int>{55, 50, 45, 40, 35, 30, 25, 20, 15, 10, 5}));
    const ConsentTick last = c.tick();
    EXPECT_TRUE(last.refuse);
    // 0 is a multiple of five as well, but the tick that refuses does not flash.
    EXPECT_FALSE(last.flash);
    EXPECT_EQ(c.countdown(), 0);
    // A late tick stays at 0 and still says to refuse.
    EXPECT_TRUE(c.tick().refuse);
    EXPECT_EQ(c.countdown(), 0);
}

TEST(ConsentCountdownTest, FirstDecisionWins) {
    // The decisions are given to decide() in this order; `result` is what must stand at the end.
    struct Case {
        std::vector<ConsentDecision> decisions;
        ConsentDecision result;
    };
    const Case cases[] = {
        {{ConsentDecision::Accepted, ConsentDecision::Refused}, ConsentDecision::Accepted},
        {{ConsentDecision::Refused, ConsentDecision::Accepted}, ConsentDecision::Refused},
        {{ConsentDecision::Undecided, ConsentDecision::Accepted}, ConsentDecision::Accepted},
        {{}, ConsentDecision::Undecided},
    };
    for (const auto& k : cases) {
        ConsentCountdown c;
        // Stays true until a real decision has been given, which is exactly when decide() must
        // return true.
        bool first = true;
        for (ConsentDecision d : k.decisions) {
            const bool made = c.decide(d);
            // Undecided is not an answer: it returns false and does not use up the first place, so
            // an Accepted after it still counts.
            if (d == ConsentDecision::Undecided) {
                EXPECT_FALSE(made);
                continue;
            }
            EXPECT_EQ(made, first);
            first = false;
        }
        EXPECT_EQ(c.decision(), k.result);
    }
}

TEST(ConsentCountdownTest, TimeOutAfterAnAcceptKeepsTheAccept) {
    ConsentCountdown c;
    ASSERT_TRUE(c.decide(ConsentDecision::Accepted));
    // Runs the countdown to its end after the accept. Neither these ticks nor the refusal that
    // follows a time-out may undo the answer already given.
    for (int i = 0; i < CONSENT_SECONDS; ++i) (void)c.tick();
    EXPECT_FALSE(c.decide(ConsentDecision::Refused));
    EXPECT_EQ(c.decision(), ConsentDecision::Accepted);
}

TEST(ConsentCommandTest, OnlyTheAcceptButtonAccepts) {
    EXPECT_EQ(consent_command_decision(CONSENT_ID_ACCEPT), ConsentDecision::Accepted);
    EXPECT_EQ(consent_command_decision(CONSENT_ID_REFUSE), ConsentDecision::Refused);
    // Cancelling counts as a plain no, not as leaving the question open.
    EXPECT_EQ(consent_command_decision(CONSENT_ID_CANCEL), ConsentDecision::Refused);
    // Other ids give Undecided, which decide() ignores, so an unrelated command neither accepts
    // nor refuses.
    for (int id : {0, 3, 9, 11, 0xFFFF}) EXPECT_EQ(consent_command_decision(id), ConsentDecision::Undecided) << id;
}

TEST(ConsentTextsTest, LinesByModeAndOrigin) {
    struct Case {
        ConsentRequest request;
        ConsentTexts want;
    };
    const std::string lan = "Από το τοπικό σας δίκτυο · ";
    // The second field picks the origin line: "μέσω internet" gives the relay wording, while the
    // numeric addresses get the local network prefix. Modes are matched by exact case, which is
    // why "Files" falls through to the screen texts although "files" is listed.
    const Case cases[] = {
        {{"Γιώργος", "192.168.1.7", "", ""},
         {"Ζητά να συνδεθεί σε αυτόν τον υπολογιστή", "Γιώργος", lan + "192.168.1.7", "Θα βλέπει την οθόνη σας",
          "Θα χειρίζεται ποντίκι και πληκτρολόγιο"}},
        {{"Γιώργος", "μέσω internet", "files", ""},
         {"Ζητά να ανταλλάξετε αρχεία", "Γιώργος", "Μέσω internet, από τον server του Vantrel",
          "Θα στέλνει και θα λαμβάνει αρχεία", "Δεν θα βλέπει ούτε θα χειρίζεται την οθόνη σας"}},
        {{"A", "10.0.0.2", "chat", ""},
         {"Ζητά να σας στείλει μηνύματα", "A", lan + "10.0.0.2", "Θα σας γράφει στο chat",
          "Δεν θα βλέπει ούτε θα χειρίζεται την οθόνη σας"}},
        {{"A", "10.0.0.2", "call", ""},
         {"Ζητά να σας καλέσει", "A", lan + "10.0.0.2", "Μετά την αποδοχή θα χτυπήσει η κλήση",
          "Δεν θα βλέπει ούτε θα χειρίζεται την οθόνη σας"}},
        // A mode that is not listed is a screen request.
        {{"A", "10.0.0.2", "Files", ""},
         {"Ζητά να συνδεθεί σε αυτόν τον υπολογιστή", "A", lan + "10.0.0.2", "Θα βλέπει την οθόνη σας",
          "Θα χειρίζεται ποντίκι και πληκτρολόγιο"}},
        // A blank name: the address stands as the name, with no address line.
        {{"", "10.0.0.9", "", ""},
         {"Ζητά να συνδεθεί σε αυτόν τον υπολογιστή", "10.0.0.9", "", "Θα βλέπει την οθόνη σας",
          "Θα χειρίζεται ποντίκι και πληκτρολόγιο"}},
        {{"", "μέσω internet", "chat", ""},
         {"Ζητά να σας στείλει μηνύματα", "μέσω internet", "", "Θα σας γράφει στο chat",
          "Δεν θα βλέπει ούτε θα χειρίζεται την οθόνη σας"}},
    };
    for (const auto& k : cases) {
        const ConsentTexts got = consent_texts(k.request);
        // The label gives name and mode because several cases share a name; the checks below carry
        // no label of their own.
        EXPECT_EQ(got.title_line, k.want.title_line) << k.request.name << "/" << k.request.mode;
        EXPECT_EQ(got.name, k.want.name);
        EXPECT_EQ(got.address_line, k.want.address_line);
        EXPECT_EQ(got.first_line, k.want.first_line);
        EXPECT_EQ(got.second_line, k.want.second_line);
    }
}

TEST(ConsentTextsTest, ANameCannotStandInForTheOrigin) {
    // A name shaped like the label of a relayed viewer still shows where
    // the request really comes from.
    const ConsentTexts t = consent_texts({"Τράπεζα» (μέσω internet", "192.168.1.50", "", ""});
    // The name is passed on unchanged, with its quote mark and bracket. The origin stays clear
    // because it has a line of its own, built from the address field and never from the name.
    EXPECT_EQ(t.name, "Τράπεζα» (μέσω internet");
    EXPECT_EQ(t.address_line, "Από το τοπικό σας δίκτυο · 192.168.1.50");
}

}  // namespace
}  // namespace vantrel
