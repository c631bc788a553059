// The download rules of the GLib layer on real files in a folder of the test's own, and
// its decisions over downloads that stand in for the engine's (the engine is not what
// is tested here: the e2e flow "downloads" runs it).
#include "glib/downloads.h"
#include "glib/glib_util.h"
#include "temp_folder.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string_view>

namespace kaldo::shell::glib {
namespace {

// Tests file naming, publishing, the sweep of old work folders, the choice of the download folder
// and the Downloads rules. The file tests work on a temporary folder per test through read and
// write. The folder choice is tested by starting this same program again with another environment,
// where one test checks the result. The Rules tests drive Downloads by hand: StandIn records what
// is asked of a download in an Asked, and the notice callback keeps the last notice for the
// assertions. RulesEnvironment prepares the home and configuration folders before the first test
// runs.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class Folder : public test::TempFolder {
protected:
    Folder() : TempFolder("kaldo-downloads-XXXXXX") {}
};

struct NameCase {
    std::string_view name;
    int n;
    std::string_view expected;
};

TEST(NumberedName, PutsTheNumberBeforeTheExtension) {
    // The number 0 leaves the name alone. Otherwise the number goes before the last extension,
    // except that ".tar.gz" counts as one extension, and the leading dot of ".profile" starts
    // none.
    for (const auto& [name, n, expected] : std::to_array<NameCase>({
             {"facture-42.pdf", 0, "facture-42.pdf"},
             {"facture-42.pdf", 1, "facture-42 (1).pdf"},
             {"facture-42.pdf", 12, "facture-42 (12).pdf"},
             {"archive.tar.gz", 2, "archive (2).tar.gz"},
             {"notes", 1, "notes (1)"},
             {".profile", 1, ".profile (1)"},
             {"a.b.c", 1, "a.b (1).c"},
         })) {
        EXPECT_EQ(numbered_name(std::string(name), n), expected) << name << " " << n;
    }
}

TEST(CleanFileName, KeepsNoPathPart) {
    // What follows the last slash is kept. When that is empty or "..", the fixed name
    // "téléchargement" takes its place, so the result is usable as a file name for each of these
    // inputs.
    for (const auto& [suggested, expected] : std::to_array<std::pair<std::string_view, std::string_view>>({
             {"facture-42.pdf", "facture-42.pdf"},
             {"../../.bashrc", ".bashrc"},
             {"/etc/passwd", "passwd"},
             {"dossier/", "téléchargement"},
             {"..", "téléchargement"},
             {"", "téléchargement"},
             {"reçu été.pdf", "reçu été.pdf"},
         })) {
        EXPECT_EQ(clean_file_name(suggested), expected) << suggested;
    }
    // Room is left for a number: the extension stays, the cut falls between characters.
    std::string long_name;
    // Each "é" takes two bytes in UTF-8, so the name has 300 bytes and 304 with ".pdf", well over
    // the 200 allowed. A cut at an arbitrary byte could split a character, which the validation
    // below would catch.
    for (int i = 0; i < 150; ++i) long_name += "é";
    const auto cleaned = clean_file_name(long_name + ".pdf");
    EXPECT_LE(cleaned.size(), 200u);
    EXPECT_TRUE(cleaned.ends_with("é.pdf")) << cleaned;
    EXPECT_TRUE(g_utf8_validate(cleaned.c_str(), -1, nullptr));
}

TEST_F(Folder, PublishNeverReplacesAFileThatIsThere) {
    write(at("facture-42.pdf"), "la première");
    write(at("facture-42 (1).pdf"), "la deuxième");
    g_mkdir(at("staging").c_str(), 0700);
    write(at("staging/contenu"), "la nouvelle");
    // The plain name and number 1 are taken, so publish has to go on to number 2. The staged file
    // must be gone afterwards: it is moved, not copied.
    const auto saved = publish(at("staging/contenu"), dir, "facture-42.pdf");
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, at("facture-42 (2).pdf"));
    EXPECT_EQ(read(*saved), "la nouvelle");
    EXPECT_EQ(read(at("facture-42.pdf")), "la première");
    EXPECT_EQ(read(at("facture-42 (1).pdf")), "la deuxième");
    EXPECT_FALSE(g_file_test(at("staging/contenu").c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(Folder, PublishTakesNoNameHeldByALinkOrAFolder) {
    g_mkdir(at("notes.txt").c_str(), 0700);
    // The link points nowhere, so an existence check that follows links would call this name free.
    // The folder holds number 0 and the link number 1, which leaves number 2.
    ASSERT_EQ(symlink("/nonexistent", at("notes (1).txt").c_str()), 0);
    write(at("new"), "x");
    const auto saved = publish(at("new"), dir, "notes.txt");
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, at("notes (2).txt"));
}

// What a run that ended mid-download left: only our own private folders, old enough, made
// of files alone, go; every near miss stays as it was.
TEST_F(Folder, TheSweepTakesOnlyOurOldPrivateFolders) {
    // The sweep compares whole seconds, while GLib gives microseconds.
    const std::int64_t start = g_get_real_time() / G_USEC_PER_SEC;
    const auto make = [&](const std::string& name, bool with_file) {
        g_mkdir(at(name).c_str(), 0700);
        if (with_file) write(at(name + "/contenu"), "à moitié");
    };
    // Sets both times of an entry to an hour before the start. It has to run after the entry is
    // filled, because adding a file to a folder renews the folder's modification time. Without
    // following links, it ages the link itself and not its target.
    const auto age = [&](const std::string& name) {
        const struct timespec old[2] = {{start - 3600, 0}, {start - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, at(name).c_str(), old, AT_SYMLINK_NOFOLLOW), 0) << name;
    };
    // The two folders that must go: one with files and a dangling link, which is removed as an
    // entry and not followed, and one that is empty.
    make(".téléchargement-Ab12Cd", true);
    write(at(".téléchargement-Ab12Cd/contenu.wkdownload"), "à moitié");
    ASSERT_EQ(symlink("/nonexistent", at(".téléchargement-Ab12Cd/lien").c_str()), 0);
    make(".téléchargement-000000", false);
    for (const char* name : {".téléchargement-Ab12Cd", ".téléchargement-000000"}) age(name);

    const std::array<std::string, 9> kept{
        ".téléchargement-Fresh1",   // this run's
        ".téléchargement-Ab12C",    // five
        ".téléchargement-Ab12Cde",  // seven
        ".téléchargement-Ab_2Cd",   // not g_mkdtemp's
        "téléchargement-Ab12Cd",    // no dot
        ".telechargement-Ab12Cd",   // another name
        ".téléchargement-Sub123",   // holds a folder
        ".téléchargement-File12",   // a file
        ".téléchargement-Link12",   // a link to a folder
    };
    // The first seven names are folders with a file inside. The last two are made separately
    // below, as a plain file and as a link.
    for (const auto& name : std::span(kept).first(7)) make(name, true);
    g_mkdir(at(".téléchargement-Sub123/dedans").c_str(), 0700);
    write(at(".téléchargement-File12"), "un fichier");
    make("ailleurs", true);
    ASSERT_EQ(symlink(at("ailleurs").c_str(), at(".téléchargement-Link12").c_str()), 0);
    // The first name is left out: its recent time is the one thing that protects it, while the
    // others must be kept for their name or their content although they are old.
    for (const auto& name : std::span(kept).subspan(1)) age(name);
    age("ailleurs");

    // Aged entries lie 3600 seconds before the start and the limit one second before it, so the
    // fresh folder falls on the recent side. The result counts the removed folders, here two.
    EXPECT_EQ(sweep_staging(dir, start - 1), 2);
    EXPECT_FALSE(g_file_test(at(".téléchargement-Ab12Cd").c_str(), G_FILE_TEST_EXISTS));
    EXPECT_FALSE(g_file_test(at(".téléchargement-000000").c_str(), G_FILE_TEST_EXISTS));
    for (const auto& name : std::span(kept).first(7)) {
        EXPECT_EQ(read(at(name + "/contenu")), "à moitié") << name;
    }
    EXPECT_TRUE(g_file_test(at(".téléchargement-Sub123/dedans").c_str(), G_FILE_TEST_IS_DIR));
    EXPECT_EQ(read(at(".téléchargement-File12")), "un fichier");
    // The target of the link was aged too, so its file would be lost if the sweep went through the
    // link.
    EXPECT_EQ(read(at("ailleurs/contenu")), "à moitié");
    EXPECT_TRUE(g_file_test(at(".téléchargement-Link12").c_str(), G_FILE_TEST_IS_SYMLINK));
    // A folder that does not exist counts as nothing to sweep.
    EXPECT_EQ(sweep_staging(at("absent"), start), 0);
}

// GLib reads the home and XDG folders once per process: each case runs in a new process
// of this program, with its own HOME and XDG_CONFIG_HOME, which runs this test alone.
TEST(DownloadFolderChild, IsWhatTheParentExpects) {
    const char* expected = g_getenv("KALDO_TEST_EXPECTED_FOLDER");
    // In an ordinary run the variable is absent, so the test is skipped and only counts in the
    // child processes.
    if (expected == nullptr) GTEST_SKIP() << "run by DownloadFolderIsNeverTheHomeFolder";
    const auto folder = download_folder();
    EXPECT_EQ(folder, expected);
    // The folder must exist on return, not just be named: nothing in the parent creates it.
    struct stat made {};
    EXPECT_TRUE(stat(folder.c_str(), &made) == 0 && S_ISDIR(made.st_mode));
}

TEST_F(Folder, DownloadFolderIsNeverTheHomeFolder) {
    struct Case {
        const char* xdg_line;  // nullptr: no user-dirs.dirs
        const char* expected;  // under the home folder
    };
    // A setting that names the home folder itself, with or without a final slash, is treated like
    // a missing setting. Only a real subfolder such as "Reçus" is taken as it is.
    for (const auto& [line, expected] : std::to_array<Case>({
             {nullptr, "Téléchargements"},
             {"XDG_DOWNLOAD_DIR=\"$HOME/\"", "Téléchargements"},
             {"XDG_DOWNLOAD_DIR=\"$HOME\"", "Téléchargements"},
             {"XDG_DOWNLOAD_DIR=\"$HOME/Reçus\"", "Reçus"},
         })) {
        // The hash of the line gives each case a home of its own, so a folder created by one case
        // cannot satisfy the next.
        const std::string home = at("home-" + std::to_string(std::hash<std::string_view>{}(line ? line : "")));
        const std::string config = home + "/.config";
        g_mkdir_with_parents(config.c_str(), 0700);
        if (line != nullptr) write(config + "/user-dirs.dirs", std::string(line) + "\n");
        const std::string wanted = home + "/" + expected;
        gchar** env = g_get_environ();
        // g_environ_setenv takes over the list and may return another one, so its result must
        // replace env each time. The parent's own environment stays unchanged.
        env = g_environ_setenv(env, "HOME", home.c_str(), TRUE);
        env = g_environ_setenv(env, "XDG_CONFIG_HOME", config.c_str(), TRUE);
        env = g_environ_setenv(env, "KALDO_TEST_EXPECTED_FOLDER", wanted.c_str(), TRUE);
        // On Linux this link names the running executable, whatever path it was started by.
        gchar* self = g_file_read_link("/proc/self/exe", nullptr);
        ASSERT_NE(self, nullptr);
        gchar* argv[] = {self, const_cast<gchar*>("--gtest_filter=DownloadFolderChild.*"), nullptr};
        gint status = -1;
        gchar* out = nullptr;
        // The standard output of the child is captured so that a failure shows which check failed
        // there. The status is a raw wait status, which g_spawn_check_wait_status turns into
        // success or failure.
        const gboolean ran = g_spawn_sync(nullptr, argv, env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, &status,
                                          nullptr);
        EXPECT_TRUE(ran && g_spawn_check_wait_status(status, nullptr)) << (line ? line : "no user-dirs.dirs") << "\n"
                                                                       << (out ? out : "");
        g_free(out);
        g_free(self);
        g_strfreev(env);
    }
}

// The engine's side: what the rules ask of a download.
struct Asked {
    // Stays empty until write_to is called, so the tests read an empty value as a download still
    // waiting or refused.
    std::string destination;
    bool cancelled = false;
};

// The rules own this object through a unique_ptr and may destroy it at any moment of a download.
// What it records therefore lives in an Asked held by the test, which must outlive it.
class StandIn final : public EngineDownload {
public:
    explicit StandIn(Asked& asked) : asked_(asked) {}
    void write_to(const std::string& path) override { asked_.destination = path; }
    void cancel() override { asked_.cancelled = true; }

private:
    Asked& asked_;
};

// The rules' folder for the whole process, named before GLib first reads the XDG folders.
class RulesEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // A child of DownloadFolderIsNeverTheHomeFolder keeps the folders it was given.
        if (g_getenv("KALDO_TEST_EXPECTED_FOLDER") != nullptr) return;
        root = test::make_temp_folder("kaldo-download-rules-XXXXXX");
        ASSERT_FALSE(root.empty());
        const std::string config = root + "/.config";
        g_mkdir_with_parents(config.c_str(), 0700);
        // The "dl" folder is only named here and not created, so the rules have to make it
        // themselves.
        write(config + "/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + root + "/dl\"\n");
        g_setenv("HOME", root.c_str(), TRUE);
        g_setenv("XDG_CONFIG_HOME", config.c_str(), TRUE);
    }
    void TearDown() override {
        // The root is empty in a child process, which has nothing to remove.
        if (root.empty()) return;
        ASSERT_TRUE(test::remove_folder(root));
    }
    // Static, so that the Rules fixture can read it without access to the environment object.
    static inline std::string root;
};
// Registered while globals are initialized, which is before the tests run. GoogleTest takes
// ownership of the object and deletes it.
const auto* const rules_environment = ::testing::AddGlobalTestEnvironment(new RulesEnvironment);

class Rules : public ::testing::Test {
protected:
    void SetUp() override {
        dir = RulesEnvironment::root;
        // Each test starts without the download folder, so files of an earlier test cannot push a
        // name to "a (1).txt". The first time there is no such folder, and remove_folder must
        // still succeed.
        ASSERT_TRUE(test::remove_folder(dir + "/dl"));
    }
    void TearDown() override {
        // The engine's downloads are let go of from the loop.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // A download of the page in window "w", up to its destination's decision.
    Asked& download(int n, const std::string& name) {
        auto& one = asked[n];
        // The address of the Asked serves as the identity of the download in all later calls. It
        // is stable because the array is a member of fixed size.
        rules.started(&asked[n], "w", "https://shop/x", std::make_unique<StandIn>(one));
        rules.destination_asked(&asked[n], name);
        return one;
    }
    // The engine reports the end as it does: failed first when it did not complete.
    void end(int n) {
        // Only a cancelled download is reported as failed here. A test of another failure calls
        // failed and finished itself.
        if (asked[n].cancelled) rules.failed(&asked[n]);
        rules.finished(&asked[n]);
    }

    std::string dir;
    // Declared before rules and so destroyed after it, since the StandIn objects owned by rules
    // refer to these elements.
    std::array<Asked, 10> asked{};
    std::optional<Notice> shown;
    // Keeps the latest notice whatever its window; an empty optional replaces the one shown
    // before.
    Downloads rules{[this](const std::string&, const std::optional<Notice>& notice) { shown = notice; }};
};

TEST_F(Rules, TheFirstUnaskedDownloadIsSavedTheNextWaitsForTheUser) {
    auto& first = download(0, "a.txt");
    ASSERT_FALSE(first.destination.empty());
    // The test plays the engine by writing the content where it was told to. The end of the
    // download then brings that content to its final name in "dl".
    write(first.destination, "A");
    end(0);
    EXPECT_EQ(read(dir + "/dl/a.txt"), "A");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->kind, Notice::Kind::done);
    EXPECT_EQ(shown->text, "Téléchargement terminé : a.txt");

    auto& second = download(1, "b.txt");
    // Neither a destination nor a cancellation: the download is held until the user answers the
    // question.
    EXPECT_TRUE(second.destination.empty());
    EXPECT_FALSE(second.cancelled);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->kind, Notice::Kind::question);
    rules.act("w", "save");
    ASSERT_FALSE(second.destination.empty());
    write(second.destination, "B");
    end(1);
    EXPECT_EQ(read(dir + "/dl/b.txt"), "B");
}

TEST_F(Rules, APressLetsOneDownloadThrough) {
    download(0, "a.txt");
    // The first download has used up what is allowed without asking. The press lets "b.txt"
    // through and is spent by it, so "c.txt" has to wait.
    rules.user_pressed("w");
    EXPECT_FALSE(download(1, "b.txt").destination.empty());
    EXPECT_TRUE(download(2, "c.txt").destination.empty());
}

TEST_F(Rules, ThreeWaitTheRestAreRefusedAndARefusalHolds) {
    write(download(0, "a.txt").destination, "A");
    end(0);
    // Downloads 1 to 3 fill the waiting places, so number 4 is cancelled at once without a
    // question.
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(download(n, "x").cancelled) << n;
    EXPECT_TRUE(download(4, "x").cancelled);
    end(4);
    // One answer covers all three waiting downloads, and none of them ever gets a destination.
    rules.act("w", "refuse");
    for (int n = 1; n <= 3; ++n) {
        EXPECT_TRUE(asked[n].cancelled) << n;
        EXPECT_TRUE(asked[n].destination.empty()) << n;
        end(n);
    }
    // Nothing is waiting any more, so this cancellation comes from the earlier refusal and not
    // from a full queue.
    EXPECT_TRUE(download(5, "y").cancelled);
    end(5);
    // Nothing of the refused ones, nor a work folder, is there: only the first.
    GDir* folder = g_dir_open((dir + "/dl").c_str(), 0, nullptr);
    ASSERT_NE(folder, nullptr);
    std::vector<std::string> names;
    while (const char* name = g_dir_read_name(folder)) names.emplace_back(name);
    g_dir_close(folder);
    // With a single expected entry, the unspecified order of g_dir_read_name does not matter.
    EXPECT_EQ(names, std::vector<std::string>{"a.txt"});
}

TEST_F(Rules, AFailedDownloadSaysSoAndLeavesNothing) {
    auto& one = download(0, "coupe.bin");
    write(one.destination, "partial");
    // A second partial file beside the destination: the clean-up has to remove the whole work
    // folder, not just the file it knows by name.
    write(one.destination + ".wkdownload", "partial");
    // Reported by hand, because end would skip the failure for a download that was not cancelled.
    rules.failed(&asked[0]);
    rules.finished(&asked[0]);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->kind, Notice::Kind::failed);
    EXPECT_EQ(shown->text, "Échec du téléchargement : coupe.bin");
    // The parent of the destination is the work folder of this download.
    GCharPtr staging(g_path_get_dirname(one.destination.c_str()));
    EXPECT_FALSE(g_file_test(staging.get(), G_FILE_TEST_EXISTS));
    EXPECT_FALSE(g_file_test((dir + "/dl/coupe.bin").c_str(), G_FILE_TEST_EXISTS));
}

}  // namespace
}  // namespace kaldo::shell::glib
