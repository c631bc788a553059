// How often a page's dialogs and prints may open (glib/page_dialogs.h), on a clock of the
// test's own; and where printing to a file goes unless the user chooses, on real files.
#include "glib/page_dialogs.h"
#include "temp_folder.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kaldo::shell::glib {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = DialogLimits::Clock;

// One step of a page's (or the user's) life: after `after` on the clock, it asks for a
// dialog (expecting `opens`), or the dialog open is closed.
struct Step {
    // The first three kinds ask and check the answer against `opens`; `closed` only reports and
    // checks nothing.
    enum class Kind { page_asks,
                      other_page_asks,
                      user_asks,
                      closed };
    Kind kind;
    // Counted from the step before, not from the start of the case: steps after 0, 1 and 1 seconds
    // fall at 0, 1 and 2.
    Clock::duration after;
    // Left false by closes(), where it is not read.
    bool opens = false;
};

// One row of the table: `steps` run in order against a single DialogLimits made from `rules`.
struct Case {
    std::string_view what;
    DialogLimits::Rules rules;
    std::vector<Step> steps;
};

using K = Step::Kind;

Step asks(Clock::duration after, bool opens) { return {K::page_asks, after, opens}; }
Step other_asks(Clock::duration after, bool opens) { return {K::other_page_asks, after, opens}; }
Step user(Clock::duration after, bool opens) { return {K::user_asks, after, opens}; }
Step closes(Clock::duration after) { return {K::closed, after}; }

// A print dialog answered at once and asked for again at once, `n` times.
std::vector<Step> print_loop(int n, bool opens) {
    std::vector<Step> steps;
    for (int i = 0; i < n; ++i) {
        steps.push_back(asks(milliseconds(10), opens));
        // A refused request opens nothing, so only an opening round has a dialog to close. Such a
        // round takes 510 ms: 10 before the request, 500 until the closing.
        if (opens) steps.push_back(closes(milliseconds(500)));
    }
    return steps;
}

// Takes `first` by value, so a row can chain pieces of a scenario and the caller's vectors stay as
// they were.
std::vector<Step> operator+(std::vector<Step> first, const std::vector<Step>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

TEST(DialogLimits, FollowTheirRules) {
    const auto script = DialogLimits::script_rules;
    const auto print = DialogLimits::print_rules;
    // The times pin down the rules. Script requests at 0, 1 and 2 s open and the one at 3 s is
    // refused, while gaps of 11 s never build up a row. After a refusal 30 quiet seconds bring the
    // dialogs back, but a refused request restarts that wait: asking again after 20, 20 and 29 s
    // stays refused. For prints the gap runs from the last closing: 1 s after it still counts in
    // the row, even behind a dialog open for 60 s, and 4 s does not.
    const std::array<Case, 12> cases{{
        {"alert loop: three, then refused", script, {asks(seconds(0), true), asks(seconds(1), true), asks(seconds(1), true), asks(seconds(1), false), asks(milliseconds(1), false)}},
        {"dialogs far apart are never refused", script, {asks(seconds(0), true), asks(seconds(11), true), asks(seconds(11), true), asks(seconds(11), true), asks(seconds(11), true)}},
        {"a page that keeps asking stays refused", script,
         std::vector{asks(seconds(0), true), asks(seconds(1), true), asks(seconds(1), true), asks(seconds(1), false),
                     asks(seconds(20), false), asks(seconds(20), false), asks(seconds(29), false)}},
        {"after a quiet while, a page gets its dialogs again", script, {asks(seconds(0), true), asks(seconds(1), true), asks(seconds(1), true), asks(seconds(1), false), asks(seconds(30), true), asks(seconds(1), true), asks(seconds(1), true), asks(seconds(1), false)}},
        {"another page has its own count", script, {asks(seconds(0), true), asks(seconds(1), true), asks(seconds(1), true), asks(seconds(1), false), other_asks(milliseconds(1), true)}},
        {"print loop: three, then refused", print, print_loop(3, true) + print_loop(3, false)},
        {"prints are timed from the dialog's closing", print, {asks(seconds(0), true), closes(seconds(60)), asks(seconds(1), true), closes(seconds(60)), asks(seconds(1), true), closes(seconds(60)), asks(seconds(1), false)}},
        {"receipts of sales some seconds apart are never refused", print,
         print_loop(1, true) + std::vector{asks(seconds(4), true), closes(seconds(1)), asks(seconds(4), true),
                                           closes(seconds(1)), asks(seconds(4), true), closes(seconds(1)),
                                           asks(seconds(4), true)}},
        {"one print dialog at a time, for every page and the user", print, {asks(seconds(0), true), other_asks(seconds(1), false), user(seconds(1), false), asks(seconds(1), false), closes(seconds(1)), other_asks(seconds(1), true)}},
        {"the user is never refused for the page's loop", print,
         print_loop(3, true) + std::vector{asks(milliseconds(10), false), user(milliseconds(10), true),
                                           closes(seconds(1)), user(milliseconds(10), true), closes(seconds(1)),
                                           asks(milliseconds(10), false)}},
        {"the user's dialogs do not count in the page's row", print, {user(seconds(0), true), closes(seconds(1)), user(seconds(0), true), closes(seconds(1)), asks(seconds(0), true), closes(seconds(1)), asks(seconds(0), true), closes(seconds(1)), asks(seconds(0), true)}},
        {"script dialogs of two pages may be open together", script, {asks(seconds(0), true), other_asks(seconds(0), true)}},
    }};
    for (const auto& [what, rules, steps] : cases) {
        SCOPED_TRACE(what);
        // New for each row, so no count or open dialog carries over from the row before.
        DialogLimits limits(rules);
        // A made-up time that only the steps move forward: gaps of half a minute cost the test no
        // waiting.
        auto now = Clock::time_point{} + seconds(1000);
        // The page whose dialog opened last, or nothing when it was the user's. A `closed` step
        // hands it back, as the limits need to know whose dialog ended.
        std::optional<std::string> open;
        int n = 0;
        for (const auto& step : steps) {
            SCOPED_TRACE("step " + std::to_string(n++));
            // The clock moves before the step acts, so `after` is the quiet time that the rules
            // see.
            now += step.after;
            switch (step.kind) {
            case K::page_asks:
                EXPECT_EQ(limits.page_asks("view https://a.kaldo.app", now), step.opens);
                if (step.opens) open = "view https://a.kaldo.app";
                break;
            case K::other_page_asks:
                EXPECT_EQ(limits.page_asks("view https://b.kaldo.app", now), step.opens);
                if (step.opens) open = "view https://b.kaldo.app";
                break;
            case K::user_asks:
                EXPECT_EQ(limits.user_asks(), step.opens);
                // The user's dialog belongs to no page; its closing is reported with no page, and
                // the page's row stays as it was.
                if (step.opens) open.reset();
                break;
            case K::closed: limits.closed(open, now); break;
            }
        }
    }
}

TEST(DialogLimits, SayWhomTheyRefuse) {
    DialogLimits limits(DialogLimits::script_rules);
    auto now = Clock::time_point{} + seconds(1000);
    // Requests at 1001, 1002, 1003 and 1004 s: the fourth is the one refused, and `now` stays at
    // that moment for the checks below.
    for (int i = 0; i < 4; ++i) (void)limits.page_asks("p", now += seconds(1));
    EXPECT_TRUE(limits.refusing("p", now));
    EXPECT_FALSE(limits.refusing("q", now));
    // 31 s after the refusal, past the 30 quiet seconds that give a page its dialogs again.
    EXPECT_FALSE(limits.refusing("p", now + seconds(31)));
}

TEST(PageOf, NamesThePageByItsOrigin) {
    struct OriginCase {
        std::string_view address;
        std::string_view page;
    };
    // Scheme, host and port are kept; path, query and fragment go. An address without a host, such
    // as about:blank, stands for itself.
    for (const auto& [address, page] : std::to_array<OriginCase>({
             {"https://maboutique.kaldo.app/", "https://maboutique.kaldo.app"},
             {"https://maboutique.kaldo.app/caisse?x=1#y", "https://maboutique.kaldo.app"},
             {"https://maboutique.kaldo.app:8443/caisse", "https://maboutique.kaldo.app:8443"},
             {"kaldo://localhost/index.html", "kaldo://localhost"},
             {"about:blank", "about:blank"},
             {"", ""},
         })) {
        EXPECT_EQ(page_of(std::string(address)), page) << address;
    }
}

class PrintFolder : public test::TempFolder {
protected:
    PrintFolder() : TempFolder("kaldo-print-XXXXXX") {}
    // The expected address is made by GLib too, so spaces, accents and signs are escaped by its
    // rules and the tests can give plain names. The text GLib returns is the caller's to free,
    // hence the copy.
    [[nodiscard]] std::string uri(const std::string& name) const {
        gchar* made = g_filename_to_uri(at(name).c_str(), nullptr, nullptr);
        std::string text = made;
        g_free(made);
        return text;
    }
};

// Only the last part of a title that looks like a path is used, so the file stays in the folder. A
// title with nothing usable in it gives the name "impression".
TEST_F(PrintFolder, NamesANewFileAfterThePage) {
    EXPECT_EQ(print_file_uri(dir, "ticket"), uri("ticket.pdf"));
    EXPECT_EQ(print_file_uri(dir, ""), uri("impression.pdf"));
    EXPECT_EQ(print_file_uri(dir, " . "), uri("impression.pdf"));
    EXPECT_EQ(print_file_uri(dir, "../../etc/passwd"), uri("passwd.pdf"));
    EXPECT_EQ(print_file_uri(dir, "Reçu n°4"), uri("Reçu n°4.pdf"));
}

TEST_F(PrintFolder, NeverNamesAFileThatIsThere) {
    std::ofstream(dir + "/ticket.pdf") << "déjà là";
    std::ofstream(dir + "/ticket (1).pdf") << "déjà là";
    // A link to nothing: a check that follows links would call this name free, yet it is taken, so
    // the number goes on to 3.
    ASSERT_EQ(symlink("nowhere", (dir + "/ticket (2).pdf").c_str()), 0);
    EXPECT_EQ(print_file_uri(dir, "ticket"), uri("ticket (3).pdf"));
}

TEST(PrintFileUri, IsEmptyWithoutAFolder) { EXPECT_EQ(print_file_uri("", "ticket"), ""); }

}  // namespace
}  // namespace kaldo::shell::glib
