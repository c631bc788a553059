// Downloads, the same for every WebKitGTK backend: where a file goes, under which name,
// when it may go there at all, and what the window says about it. The backend wraps each
// engine download (EngineDownload), reports its signals here, and shows the notices it is
// given; everything else is decided here, on the UI thread.
//
// The rules. A file goes to the user's download folder, never to the home folder itself.
// It is written into a private folder of its own beside its destination and only linked
// under its final name once complete; a name that is taken becomes "name (1).ext", then
// (2), ..., and a file already there is never replaced. A failed, refused or cancelled
// download leaves nothing. The engine does not say whether a download comes from the
// user: a press (key or button) in the page within the last few seconds lets one download
// through; without one, the first in a while goes through too (a page that hands out
// the receipt it has just made), and those that follow wait for the user's answer. Once
// the user has refused, the page's unasked downloads are refused for a while without
// asking again.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kaldo::shell::glib {

// One download as the engine runs it.
class EngineDownload {
public:
    virtual ~EngineDownload() = default;
    // Lets the transfer go on into `path` (which does not exist yet).
    virtual void write_to(const std::string& path) = 0;
    virtual void cancel() = 0;
};

struct NoticeAction {
    std::string id;
    std::string label;
};

// What a window shows above its page about downloads: one notice at a time.
struct Notice {
    enum class Kind { done,
                      failed,
                      question };
    Kind kind = Kind::done;
    std::string text;
    std::vector<NoticeAction> actions;
};

// The folder downloads go to: the XDG download folder, or ~/Téléchargements when XDG
// names none or names the home folder itself (a home folder filled with a site's files is
// what this avoids; the French name is the one the desktop gives that folder for these
// users). Made if missing. Empty when it cannot be made.
std::string download_folder();

// The page's file name without any path part; "téléchargement" when nothing is left.
std::string clean_file_name(std::string_view suggested);

// "name (n).ext" for n > 0 ("archive (1).tar.gz", ".profile (1)"), `name` itself for 0.
std::string numbered_name(const std::string& name, int n);

// The private folders downloads are written in, in the download folder: this prefix and
// six letters or digits (g_mkdtemp's).
inline constexpr std::string_view staging_prefix = ".téléchargement-";

// Removes what a program that ended mid-download left in `folder`: each of our own
// private folders there (a real folder of this user's, its exact name staging_prefix
// and six letters or digits) unchanged since before `before` (seconds since the epoch),
// so that none of this run's downloads is taken: the files and links in it, then the
// folder. A folder that holds anything else stays whole, and nothing else is looked at.
// How many were removed. File I/O: not on the UI thread.
int sweep_staging(const std::string& folder, std::int64_t before);
// The same, in the download folder (made by nobody here), on a GLib worker thread, for
// what was there before now. Any thread.
void sweep_staging_later();

// `staged` linked into `folder` under `name`, or the first numbered name free there, then
// removed from where it was: never over a file that is there. The final path, or nullopt
// (errno says why).
std::optional<std::string> publish(const std::string& staged, const std::string& folder, const std::string& name);

class Downloads {
public:
    using Clock = std::chrono::steady_clock;
    // nullopt: nothing to show any more.
    using ShowNotice = std::function<void(const std::string& webview, const std::optional<Notice>& notice)>;
    // How long a press lets a download through, how long after an unasked download the
    // next one waits for the user, and how long the user's refusal holds.
    static constexpr auto press_lasts = std::chrono::seconds(5);
    static constexpr auto unasked_gap = std::chrono::seconds(60);
    // Beyond this many waiting, a page's downloads are refused outright: each one waiting
    // holds a connection to the site, which the page needs for its own requests.
    static constexpr std::size_t most_waiting = 3;

    explicit Downloads(ShowNotice show);
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;
    // Cancels what is still running or waiting, and removes what it staged.
    ~Downloads();

    // The user pressed a key or a button in that webview's page.
    void user_pressed(const std::string& webview);

    // The engine's signals about one download; `id` names it in every call. A webview of
    // "" is one the backend does not know.
    // `address` names the file until the engine suggests a name.
    void started(const void* id, const std::string& webview, std::string_view address,
                 std::unique_ptr<EngineDownload> download);
    void destination_asked(const void* id, std::string_view suggested);
    void failed(const void* id);
    void finished(const void* id);

    // A notice's action was chosen in that webview's window.
    void act(const std::string& webview, const std::string& action);

    // The window is gone: its waiting downloads are refused.
    void webview_gone(const std::string& webview);

private:
    struct Record {
        std::string webview;
        std::unique_ptr<EngineDownload> engine;
        std::string name;
        std::string folder;
        std::string staging;  // the private folder, "" until it is made
        bool failed = false;
        bool refused = false;
    };
    struct Shown {
        std::optional<std::string> last_path;  // what "Ouvrir" opens
        std::optional<Notice> last_result;     // shown again once a question is answered
    };

    void start_writing(Record& record);
    void refuse(Record& record);
    void show_result(const std::string& webview, Notice notice, std::optional<std::string> path);
    void show_question(const std::string& webview);
    [[nodiscard]] std::vector<const void*> waiting_of(const std::string& webview) const;

    ShowNotice show_;
    std::map<const void*, Record> records_;
    std::deque<const void*> waiting_;
    std::map<std::string, Clock::time_point, std::less<>> pressed_;
    std::map<std::string, Clock::time_point, std::less<>> refused_until_;
    std::optional<Clock::time_point> last_unasked_;
    std::map<std::string, Shown, std::less<>> shown_;
};

// Opens the file with the desktop's default program for it.
void open_with_default(const std::string& path);
// Shows the file in the desktop's file manager (org.freedesktop.FileManager1), or opens
// its folder when there is none.
void show_in_folder(const std::string& path);

}  // namespace kaldo::shell::glib
