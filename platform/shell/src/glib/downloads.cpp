/*
 * Takes an engine download from its start to a file in the download folder. started() makes a
 * record, destination_asked() lets it write, queues it or refuses it, and finished() publishes the
 * staged file and drops the record. refuse() just sets a flag and cancels, leaving the cleanup to
 * finished(), so a cancelled download must still report its end. Notices go out through
 * show_question(), which puts a pending question before the last result. The sweep of leftover
 * folders shares none of this state, which has no lock, and can therefore run on a worker thread.
 */
#include "glib/downloads.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "glib/glib_util.h"

namespace kaldo::shell::glib {
namespace {

// The staged file's own name: short, so that the engine's work file beside it fits too.
constexpr const char* staged_name = "contenu";
// Room left in a file name (255 bytes) for " (9999)" and what the engine adds.
constexpr std::size_t longest_name = 200;

// Device and inode are compared first, so a link or another spelling of the same folder still
// matches. If either cannot be read, the two paths are compared as text.
bool same_folder(const char* one, const char* other) {
    struct stat a {};
    struct stat b {};
    if (stat(one, &a) == 0 && stat(other, &b) == 0) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    GCharPtr first(g_canonicalize_filename(one, nullptr));
    GCharPtr second(g_canonicalize_filename(other, nullptr));
    return g_strcmp0(first.get(), second.get()) == 0;
}

// Where the extension starts ("archive.tar.gz" at ".tar"), npos for none.
std::size_t extension_start(const std::string& name) {
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden file and not an extension: ".profile" has none.
    if (dot == std::string::npos || dot == 0) return std::string::npos;
    const auto tar = name.rfind(".tar", dot);
    // The ".tar" must end right where the last dot is: in "archive.tar.gz" it starts at 7 and the
    // last dot is at 11. In "a.tar" both are at 1, so the plain dot is returned.
    if (tar != std::string::npos && tar > 0 && tar + 4 == dot) return tar;
    return dot;
}

// At most `bytes` bytes, cut between two UTF-8 characters.
std::string utf8_prefix(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    // `end` is the first byte left out. While it is a continuation byte the cut would split a
    // character, so it moves back: "é" cut at 1 byte gives an empty text.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void remove_staging(const std::string& staging) {
    // Empty for a download that ended before start_writing() made its folder.
    if (staging.empty()) return;
    // The engine keeps its work file beside the one it was given.
    if (GDir* dir = g_dir_open(staging.c_str(), 0, nullptr)) {
        while (const char* entry = g_dir_read_name(dir)) {
            GCharPtr path(g_build_filename(staging.c_str(), entry, nullptr));
            g_unlink(path.get());
        }
        g_dir_close(dir);
    }
    // This removes an empty folder only, so an entry that could not be unlinked keeps the folder
    // in place.
    g_rmdir(staging.c_str());
}

std::string file_text(const std::string& prefix, const std::string& name) { return prefix + " : " + name; }

std::string download_folder_path() {
    const char* home = g_get_home_dir();
    const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (xdg != nullptr && *xdg != '\0' && !same_folder(xdg, home)) return xdg;
    GCharPtr own(g_build_filename(home, "Téléchargements", nullptr));
    return own.get();
}

bool is_staging_name(std::string_view name) {
    // The six must match the XXXXXX in start_writing(), or the sweep no longer finds the folders
    // made there.
    if (!name.starts_with(staging_prefix) || name.size() != staging_prefix.size() + 6) return false;
    return std::ranges::all_of(name.substr(staging_prefix.size()), [](char c) { return g_ascii_isalnum(c) != 0; });
}

// Everything goes through descriptors, without following a link: a name swapped for a
// link meanwhile leads nowhere else.
bool remove_staging_at(int parent, const char* name, std::int64_t before) {
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat self {};
    // Read from the descriptor, so the folder checked is the one opened. A folder's modification
    // time moves when an entry is added or removed: with `before` at 999, one last changed at 998
    // goes and one at 999 stays.
    if (fstat(fd, &self) != 0 || self.st_uid != geteuid() || self.st_mtime >= before) {
        close(fd);
        return false;
    }
    // From here `dir` owns `fd`: closedir() closes it, and a separate close() is right only when
    // this call fails.
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    // Nothing is deleted until the whole folder has been read, since a single subfolder or other
    // special entry must leave all of it untouched.
    std::vector<std::string> files;
    bool only_files = true;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view entry_name(entry->d_name);
        if (entry_name == "." || entry_name == "..") continue;
        struct stat st {};
        only_files = only_files && fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
        files.emplace_back(entry_name);
    }
    if (only_files) {
        for (const auto& file : files) unlinkat(fd, file.c_str(), 0);
    }
    closedir(dir);
    // Fails if something has been put in the folder meanwhile, and the folder is then not counted.
    return only_files && unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace

int sweep_staging(const std::string& folder, std::int64_t before) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return 0;
    }
    // The names are gathered before the first removal, which changes the very directory being
    // read.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        if (is_staging_name(entry->d_name)) names.emplace_back(entry->d_name);
    }
    int removed = 0;
    for (const auto& name : names) removed += remove_staging_at(fd, name.c_str(), before) ? 1 : 0;
    closedir(dir);
    return removed;
}

void sweep_staging_later() {
    // Only what was there before this start, with a second's margin for the file system's
    // coarse clock: a download of this run makes its folder later.
    const std::int64_t before = g_get_real_time() / G_USEC_PER_SEC - 1;
    GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
    // The task owns this copy and deletes it when the task itself is freed, after the worker has
    // read it.
    g_task_set_task_data(task, new std::int64_t(before), [](gpointer data) { delete static_cast<std::int64_t*>(data); });
    g_task_run_in_thread(task, [](GTask* self, gpointer, gpointer data, GCancellable*) {
        (void)sweep_staging(download_folder_path(), *static_cast<std::int64_t*>(data));
        g_task_return_boolean(self, TRUE);
    });
    // The running thread holds its own reference to the task, so ours can go at once.
    g_object_unref(task);
}

std::string download_folder() {
    std::string folder = download_folder_path();
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0 || !g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) return {};
    return folder;
}

std::string clean_file_name(std::string_view suggested) {
    // Keeps what follows the last slash: "docs/report.pdf" gives "report.pdf", while "docs/" gives
    // an empty name and so the fallback below.
    std::string name(suggested.substr(suggested.rfind('/') == std::string_view::npos ? 0 : suggested.rfind('/') + 1));
    if (name.empty() || name == "." || name == ".." || !g_utf8_validate(name.c_str(), -1, nullptr)) {
        return "téléchargement";
    }
    if (name.size() <= longest_name) return name;
    const auto ext = extension_start(name);
    const std::string extension = ext == std::string::npos ? std::string() : name.substr(ext);
    // An extension of 100 bytes or more would leave little of the name, so the whole is cut as
    // plain text.
    if (extension.size() >= longest_name / 2) return utf8_prefix(name, longest_name);
    // The stem gives way and the extension stays: 250 bytes followed by ".tar.gz" become at most
    // 193 + 7 = 200.
    return utf8_prefix(name.substr(0, ext), longest_name - extension.size()) + extension;
}

std::string numbered_name(const std::string& name, int n) {
    if (n == 0) return name;
    const auto ext = extension_start(name);
    const std::string number = " (" + std::to_string(n) + ")";
    if (ext == std::string::npos) return name + number;
    return name.substr(0, ext) + number + name.substr(ext);
}

std::optional<std::string> publish(const std::string& staged, const std::string& folder, const std::string& name) {
    // The highest number tried is 9999, which is the room longest_name leaves.
    for (int n = 0; n < 10000; ++n) {
        GCharPtr candidate(g_build_filename(folder.c_str(), numbered_name(name, n).c_str(), nullptr));
        // Both fail on a name that is taken, whatever comes there meanwhile; a rename
        // stands in where the file system has no hard links.
        int done = link(staged.c_str(), candidate.get());
        // These errors speak of the file system or its link limit, not of the name, so the same
        // candidate is tried again by renaming.
        if (done != 0 && (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK)) {
            done = renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, candidate.get(), RENAME_NOREPLACE);
        }
        if (done == 0) {
            // After a link the file has two names, and this drops the staged one. After a rename
            // there is nothing left to remove.
            g_unlink(staged.c_str());
            return std::string(candidate.get());
        }
        // Only a taken name is worth another number; any other error would meet the next candidate
        // too.
        if (errno != EEXIST) return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

Downloads::Downloads(ShowNotice show) : show_(std::move(show)) {}

Downloads::~Downloads() {
    for (auto& [id, record] : records_) {
        if (!record.engine) continue;
        record.refused = true;
        record.engine->cancel();
        remove_staging(record.staging);
    }
}

// A newer press replaces the older one, so two presses before a download still let just one
// through.
void Downloads::user_pressed(const std::string& webview) { pressed_[webview] = Clock::now(); }

void Downloads::started(const void* id, const std::string& webview, std::string_view address,
                        std::unique_ptr<EngineDownload> download) {
    // The query and fragment are cut before unescaping, so that an escaped "?" or "#" stays part
    // of the name: "docs/my%20file.pdf?v=2" gives "my file.pdf".
    std::string_view path = address.substr(0, address.find_first_of("?#"));
    // Null when the escapes are malformed, and the raw path is then used. An escaped slash becomes
    // a real one here, which is why clean_file_name() comes after.
    GCharPtr unescaped(g_uri_unescape_string(std::string(path).c_str(), nullptr));
    Record record;
    record.webview = webview;
    record.engine = std::move(download);
    record.name = clean_file_name(unescaped ? std::string_view(unescaped.get()) : path);
    records_.insert_or_assign(id, std::move(record));
}

void Downloads::destination_asked(const void* id, std::string_view suggested) {
    const auto found = records_.find(id);
    if (found == records_.end()) return;
    auto& record = found->second;
    record.name = clean_file_name(suggested);
    // With one press at second 0 and a download each second after it, the first uses up the press,
    // the second passes as the first unasked one, the next three wait and the sixth is refused.
    const auto now = Clock::now();
    if (const auto press = pressed_.find(record.webview); press != pressed_.end() && now - press->second <= press_lasts) {
        // One press, one download.
        pressed_.erase(press);
        start_writing(record);
    } else if (const auto refused = refused_until_.find(record.webview);
               refused != refused_until_.end() && now < refused->second) {
        // Tested before the gap: after an unasked download at second 0 and a refusal at 50, one at
        // 70 is past the gap but still refused, until 110.
        refuse(record);
    } else if (!last_unasked_ || now - *last_unasked_ >= unasked_gap) {
        // One time for all webviews, so an unasked download in one window makes those of another
        // wait as well.
        last_unasked_ = now;
        start_writing(record);
    } else if (waiting_of(record.webview).size() >= most_waiting) {
        refuse(record);
    } else {
        // Queued before the question is shown, because its text counts the queue. The engine gets
        // neither write_to() nor cancel() until act() or webview_gone() settles it.
        waiting_.push_back(id);
        show_question(record.webview);
    }
}

void Downloads::start_writing(Record& record) {
    record.folder = download_folder();
    if (!record.folder.empty()) {
        // Being inside the download folder keeps the staged file on the same file system, which
        // both link() and a rename in publish() need.
        const std::string pattern = record.folder + "/" + std::string(staging_prefix) + "XXXXXX";
        // g_mkdtemp_full() writes the final letters over the X's, so it needs a buffer of its own.
        GCharPtr staging(g_strdup(pattern.c_str()));
        if (g_mkdtemp_full(staging.get(), 0700) != nullptr) record.staging = staging.get();
    }
    if (record.staging.empty()) {
        std::fprintf(stderr, "Le dossier des téléchargements n'a pas pu être préparé (%s) : %s\n",
                     record.folder.c_str(), g_strerror(errno));
        // Set before cancelling, as finished() may run inside cancel() and reads it. The record
        // may be gone afterwards, hence the immediate return.
        record.failed = true;
        record.engine->cancel();
        return;
    }
    GCharPtr file(g_build_filename(record.staging.c_str(), staged_name, nullptr));
    record.engine->write_to(file.get());
}

void Downloads::refuse(Record& record) {
    // The flag comes first: finished() may run inside cancel(), and without it would show a
    // failure notice for a download the user refused.
    record.refused = true;
    // The engine may report the end from inside: nothing of the record is used after.
    record.engine->cancel();
}

void Downloads::failed(const void* id) {
    // The record stays until finished(), which cleans up and shows the notice.
    if (const auto found = records_.find(id); found != records_.end()) found->second.failed = true;
}

void Downloads::finished(const void* id) {
    const auto found = records_.find(id);
    if (found == records_.end()) return;
    // Taken out of the map before anything is shown, so a repeated finished() for this id finds
    // nothing and does nothing.
    Record record = std::move(found->second);
    records_.erase(found);
    // A download can end while its question is still open. Its id must leave the queue, or a later
    // download under the same id would count as waiting.
    std::erase(waiting_, id);
    // Its engine object may be the one reporting this: let go of it afterwards.
    post_to_ui([engine = std::move(record.engine)] {});
    // A refusal gives no result notice; the window just goes back to what is still pending or was
    // last shown.
    if (record.refused) {
        remove_staging(record.staging);
        show_question(record.webview);
        return;
    }
    std::optional<std::string> saved;
    if (!record.failed && !record.staging.empty()) {
        GCharPtr staged(g_build_filename(record.staging.c_str(), staged_name, nullptr));
        // The engine may end without having written a file; that then counts as a failure.
        if (g_file_test(staged.get(), G_FILE_TEST_IS_REGULAR)) {
            saved = publish(staged.get(), record.folder, record.name);
            if (!saved) {
                std::fprintf(stderr, "Le téléchargement n'a pas pu être rangé dans %s : %s\n", record.folder.c_str(),
                             g_strerror(errno));
            }
        }
    }
    // Must follow publish(), since it deletes whatever is in the private folder, including an
    // incomplete file.
    remove_staging(record.staging);
    if (saved) {
        // Taken from the final path, because publish() may have added a number to the name.
        GCharPtr shown_name(g_path_get_basename(saved->c_str()));
        show_result(record.webview,
                    Notice{Notice::Kind::done, file_text("Téléchargement terminé", shown_name.get()), {{"open", "Ouvrir"}, {"folder", "Afficher dans le dossier"}, {"close", "Fermer"}}},
                    saved);
    } else {
        show_result(record.webview,
                    Notice{Notice::Kind::failed, file_text("Échec du téléchargement", record.name), {{"close", "Fermer"}}},
                    std::nullopt);
    }
}

void Downloads::act(const std::string& webview, const std::string& action) {
    if (action == "save" || action == "refuse") {
        // waiting_of() returns a copy, so the queue can shrink during the loop. The record is
        // looked up anew for each id, as a cancel may have erased it.
        for (const void* id : waiting_of(webview)) {
            std::erase(waiting_, id);
            const auto found = records_.find(id);
            if (found == records_.end()) continue;
            if (action == "save") {
                start_writing(found->second);
            } else {
                refuse(found->second);
            }
        }
        // Runs from the answer, not from the download: a refusal at second 50 holds until 110.
        if (action == "refuse") refused_until_[webview] = Clock::now() + unasked_gap;
        show_question(webview);
        return;
    }
    auto& shown = shown_[webview];
    if (action == "open" && shown.last_path) {
        open_with_default(*shown.last_path);
    } else if (action == "folder" && shown.last_path) {
        show_in_folder(*shown.last_path);
    } else if (action == "close") {
        shown.last_result.reset();
        show_question(webview);
    }
}

void Downloads::webview_gone(const std::string& webview) {
    // Only waiting downloads are refused; those already being written go on.
    for (const void* id : waiting_of(webview)) {
        std::erase(waiting_, id);
        if (const auto found = records_.find(id); found != records_.end()) refuse(found->second);
    }
    shown_.erase(webview);
    pressed_.erase(webview);
    refused_until_.erase(webview);
}

void Downloads::show_result(const std::string& webview, Notice notice, std::optional<std::string> path) {
    auto& shown = shown_[webview];
    // Kept first and then shown through show_question(), so a result does not push away an open
    // question.
    shown.last_result = std::move(notice);
    // A failure passes nullopt, which clears the path of an earlier success and leaves "open" and
    // "folder" without effect.
    shown.last_path = std::move(path);
    show_question(webview);
}

// The question while downloads wait, else the last result, else nothing.
void Downloads::show_question(const std::string& webview) {
    const auto waiting = waiting_of(webview);
    if (waiting.empty()) {
        const auto shown = shown_.find(webview);
        show_(webview, shown != shown_.end() ? shown->second.last_result : std::nullopt);
        return;
    }
    // at() cannot throw here, since waiting_of() returns only ids that have a record.
    const auto& first = records_.at(waiting.front()).name;
    const std::string text = waiting.size() == 1
                                 ? "Ce site veut enregistrer un autre fichier : " + first
                                 : "Ce site veut enregistrer " + std::to_string(waiting.size()) +
                                       " autres fichiers : " + first + ", …";
    show_(webview, Notice{Notice::Kind::question, text, {{"save", "Enregistrer"}, {"refuse", "Refuser"}}});
}

std::vector<const void*> Downloads::waiting_of(const std::string& webview) const {
    std::vector<const void*> found;
    // Follows the order of the queue, so the front of the result is the download that has waited
    // longest.
    for (const void* id : waiting_) {
        const auto record = records_.find(id);
        if (record != records_.end() && record->second.webview == webview) found.push_back(id);
    }
    return found;
}

void open_with_default(const std::string& path) {
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    // No callback is given, so a failed launch goes unreported.
    if (uri) g_app_info_launch_default_for_uri_async(uri.get(), nullptr, nullptr, nullptr, nullptr);
}

void show_in_folder(const std::string& path) {
    // Carries the path through two asynchronous calls. Each callback takes ownership at once, so
    // every way out frees it.
    struct Asked {
        std::string path;
    };
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
            GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, nullptr));
            GCharPtr uri(g_filename_to_uri(asked->path.c_str(), nullptr, nullptr));
            if (!bus || !uri) {
                GCharPtr folder(g_path_get_dirname(asked->path.c_str()));
                open_with_default(folder.get());
                return;
            }
            // The closing null ends the list for "^as", which copies the strings, so the array
            // need not outlive this call.
            const gchar* uris[] = {uri.get(), nullptr};
            g_dbus_connection_call(
                bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                [](GObject* source, GAsyncResult* called, gpointer owned) {
                    std::unique_ptr<Asked> file(static_cast<Asked*>(owned));
                    GError* raw_error = nullptr;
                    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), called, &raw_error));
                    GErrorPtr error(raw_error);
                    // An error here, such as no file manager answering on the bus, leads to
                    // opening the folder instead.
                    if (!error) return;
                    GCharPtr folder(g_path_get_dirname(file->path.c_str()));
                    open_with_default(folder.get());
                },
                asked.release());
        },
        new Asked{path});
}

}  // namespace kaldo::shell::glib
