// How often a page may open a dialog: its own (alert, confirm, prompt) or the print dialog.
// The rules are decided here, without a display; the engine's signals are counted here by
// the WebKitGTK layer (webkitgtk/dialogs.cpp), which refuses what this refuses.
//
// A dialog follows the one before it when the page asks for it soon after that one was
// opened or, when its closing is known (the print dialog), soon after it was closed: a
// loop asks again at once, a page that asks when its user acts does not. A few in a row
// are let through (a till may print a receipt twice, or warn twice); the next one is
// refused, and so are all the page's requests until it has asked nothing for a while. A
// page that keeps asking stays refused, so a loop never gets the dialog back. The user's
// own request (a key) is never counted nor refused, but only one print dialog is open at
// a time, whoever asked.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kaldo::shell::glib {

class DialogLimits {
public:
    using Clock = std::chrono::steady_clock;

    struct Rules {
        // Dialogs in a row a page may open; the next one in the row is refused.
        std::size_t most_in_a_row = 3;
        // A request this soon after the previous dialog is the next in its row.
        Clock::duration follows_within{};
        // A refused page is refused until it has asked nothing for this long.
        Clock::duration quiet{};
        // Whether a dialog is refused while another one, of any page, is open.
        bool one_at_a_time = false;
    };

    // A page's own dialogs. Their closing is not known, so the time the user takes to
    // answer counts in the gap: 10 s between two openings is a loop answered by someone
    // reading each, and more than the gaps of a page that reacts to its user.
    static constexpr Rules script_rules{3, std::chrono::seconds(10), std::chrono::seconds(30), false};
    // The print dialog, timed from its closing: a loop asks again within milliseconds; 3 s
    // is more than any loop and less than a second sale's receipt.
    static constexpr Rules print_rules{3, std::chrono::seconds(3), std::chrono::seconds(30), true};

    explicit DialogLimits(Rules rules) : rules_(rules) {}

    // The page (any key naming it) asks for a dialog now: whether it may open one. A true
    // answer counts as opened until closed() is called, where the rules say one at a time.
    [[nodiscard]] bool page_asks(const std::string& page, Clock::time_point now);
    // The user asks (a key): refused only while another dialog is open.
    [[nodiscard]] bool user_asks();
    // The dialog let open for that page (or for the user, with nullopt) is closed.
    void closed(const std::optional<std::string>& page, Clock::time_point now);

    [[nodiscard]] bool refusing(std::string_view page, Clock::time_point now) const;

private:
    struct Page {
        std::size_t in_a_row = 0;
        std::optional<Clock::time_point> last;  // the previous dialog's opening or closing
        std::optional<Clock::time_point> refused_until;
    };

    Rules rules_;
    std::map<std::string, Page, std::less<>> pages_;
    bool open_ = false;
};

// The page's origin ("https://maboutique.kaldo.app", with a port that is not the
// scheme's), which names it for the limits: its reloads and its other pages are the same
// page. The address itself when it has no host.
std::string page_of(const std::string& address);

// Where printing to a file goes unless the user chooses: a file that does not exist yet
// in `folder` (the download folder), named after the page's title ("ticket.pdf", then
// "ticket (1).pdf"), "impression.pdf" without one; never the program's working folder,
// which the print dialog takes otherwise. A file: URI; empty when `folder` is empty.
std::string print_file_uri(const std::string& folder, std::string_view title);

}  // namespace kaldo::shell::glib
