/*
 * Checks that the shop's record is read strictly and saved whole or not at all. A table of texts
 * goes straight to the parser; the other tests store and load real files in a temporary folder
 * made anew for each. The later ones bring about what rarely happens by itself: writers killed
 * midway, a hidden /proc, files of a hundred GiB, a file that grows during the read. Some of these
 * need root and are skipped without it. Child processes carry whatever would harm the test's own
 * process, and report back by exit status or by a pipe.
 */
#include "shop/shop_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace kaldo::shop {
namespace {

namespace fs = std::filesystem;

class TempFolder : public testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X's.
        char pattern[] = "/tmp/kaldo-config-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // Named but not created: the tests decide whether the folder is there, missing, or a file.
        folder_ = root_ / "app.kaldo.desktop";
    }
    void TearDown() override {
        std::error_code ignored;
        // Gives the owner full rights back first, as entries cannot be removed from a folder
        // without write permission. Errors are dropped so that cleaning up does not fail a test.
        fs::permissions(root_, fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }

public:
    // Public, with the helpers below, because kill_writers_at_random is a free function that works
    // on the fixture from outside.
    [[nodiscard]] const fs::path& folder() const { return folder_; }
    // Replaces any content whole; the unnamed stream is closed, and the bytes written out, by the
    // end of its statement.
    void write_raw(const std::string& bytes) {
        fs::create_directories(folder_);
        std::ofstream(folder_ / "config.json", std::ios::binary) << bytes;
    }
    // A file that cannot be opened reads as empty text.
    std::string read_raw() const {
        std::ifstream in(folder_ / "config.json", std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    // In whatever order the system lists them: sort before comparing more than one name. Throws
    // when the folder is missing.
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename());
        return names;
    }

protected:
    fs::path root_;
    fs::path folder_;
};

struct ReadCase {
    const char* name;
    std::string bytes;
    // Nothing means the text must be refused, which is not the same as an accepted empty name.
    std::optional<std::string> expected;
};

// GoogleTest finds this by its name and argument type, and uses it to show the row instead of its
// raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name << ": " << testing::PrintToString(c.bytes) << " -> "
         << (c.expected ? testing::PrintToString(*c.expected) : std::string("nothing"));
}

class ConfigReader : public testing::TestWithParam<ReadCase> {};

TEST_P(ConfigReader, AcceptsOnlyTheRecord) {
    const auto& [name, bytes, expected] = GetParam();
    auto record = parse_shop_config(bytes);
    if (expected) {
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->subdomain, *expected);
    } else {
        // The message is built only when the check fails, and then there is a record to show.
        EXPECT_FALSE(record.has_value()) << record->subdomain;
    }
}

// Brackets opened `depth` times and closed again, in a key that does not matter: a parser calling
// itself for each level could run out of stack.
std::string deep_nesting(std::size_t depth) {
    return R"({"subdomain":"deep.kaldo.app","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// The reader takes its input in chunks of 64 KiB: checks must hold across their seams.
constexpr std::size_t chunk = 65536;
// 14 bytes long, which is where the 15 in the expected value of "character_across_chunks" comes
// from: these 14 and one more.
const std::string record_start = R"({"subdomain":")";

// A record whose string puts `seam` at the first byte of the second chunk.
std::string across_seam(std::string_view seam) {
    // The start and 65521 letters fill offsets 0 to 65534. The first byte of a two-byte `seam` is
    // then the last of the first chunk, and its second byte opens the next.
    return record_start + std::string(chunk - record_start.size() - 1, 'a') + std::string(seam) + "\"}";
}

// A record is an object with the key exactly once and a string as its value, or an array of one
// string; other keys are skipped but must be valid JSON. The rows with a NUL give their length (19
// bytes of record, the NUL, then any rest), as a plain literal would end at the NUL and test a
// good record. The name of a row becomes part of the test's name: letters, digits and underscores,
// no two alike.
INSTANTIATE_TEST_SUITE_P(
    EveryShape, ConfigReader,
    testing::Values(
        ReadCase{"written_form", "{\n  \"subdomain\": \"maboutique.kaldo.app\"\n}", "maboutique.kaldo.app"},
        ReadCase{"one_line", R"({"subdomain":"a.b"})", "a.b"},
        ReadCase{"other_key_nested", R"({"x":{"y":[1,{"subdomain":"no"}]},"subdomain":"a.b","z":null})", "a.b"},
        ReadCase{"surrounding_white_space", " \t\r\n{\"subdomain\":\"a.b\"} \n\t\r", "a.b"},
        ReadCase{"escapes_decoded", R"({"subdomain":"a\"b\\c\u00e9\/"})", "a\"b\\c\xC3\xA9/"},
        ReadCase{"array_of_one", R"(["a.b"])", "a.b"},
        ReadCase{"empty_string", R"({"subdomain":""})", ""},
        ReadCase{"any_string_unchanged", R"({"subdomain":" Not A Host! "})", " Not A Host! "},
        ReadCase{"deeply_nested_other_key", deep_nesting(10000), "deep.kaldo.app"},
        ReadCase{"duplicate_key", R"({"subdomain":"a.b","subdomain":"a.b"})", std::nullopt},
        ReadCase{"null_value", R"({"subdomain":null})", std::nullopt},
        ReadCase{"number_value", R"({"subdomain":12})", std::nullopt},
        ReadCase{"object_value", R"({"subdomain":{"a":"b"}})", std::nullopt},
        ReadCase{"array_value", R"({"subdomain":["a.b"]})", std::nullopt},
        ReadCase{"key_case_differs", R"({"Subdomain":"a.b"})", std::nullopt},
        ReadCase{"empty_object", "{}", std::nullopt},
        ReadCase{"empty_array", "[]", std::nullopt},
        ReadCase{"array_of_two", R"(["a.b","c.d"])", std::nullopt},
        ReadCase{"array_of_number", "[1]", std::nullopt},
        ReadCase{"array_of_array", R"([["a.b"]])", std::nullopt},
        ReadCase{"array_of_object", R"([{"subdomain":"a.b"}])", std::nullopt},
        ReadCase{"bare_string", R"("a.b")", std::nullopt},
        ReadCase{"empty_file", "", std::nullopt},
        ReadCase{"only_white_space", " \n", std::nullopt},
        ReadCase{"trailing_character", R"({"subdomain":"a.b"}x)", std::nullopt},
        ReadCase{"second_value", R"({"subdomain":"a.b"}{})", std::nullopt},
        ReadCase{"trailing_form_feed", "{\"subdomain\":\"a.b\"}\f", std::nullopt},
        ReadCase{"leading_no_break_space", "\xC2\xA0{\"subdomain\":\"a.b\"}", std::nullopt},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF{\"subdomain\":\"a.b\"}", std::nullopt},
        ReadCase{"invalid_utf8_in_string", "{\"subdomain\":\"a\xFF\"}", std::nullopt},
        ReadCase{"invalid_utf8_elsewhere", "{\"subdomain\":\"a.b\"}\xC3", std::nullopt},
        ReadCase{"nul_byte", std::string("{\"subdomain\":\"a.b\"}\0", 20), std::nullopt},
        ReadCase{"nul_then_garbage", std::string("{\"subdomain\":\"a.b\"}\0xyz", 23), std::nullopt},
        ReadCase{"truncated", "{\n  \"subdomain\": \"maboutique.ka", std::nullopt},
        ReadCase{"unbalanced_deep", std::string(100000, '['), std::nullopt},
        ReadCase{"character_across_chunks", across_seam("\xC3\xA9"), std::string(chunk - 15, 'a') + "\xC3\xA9"},
        ReadCase{"invalid_utf8_across_chunks", across_seam("\xC3("), std::nullopt},
        ReadCase{"white_space_over_many_chunks", R"({"subdomain":"a.b"})" + std::string(5 * chunk, ' '), "a.b"},
        ReadCase{"nul_in_a_later_chunk", R"({"subdomain":"a.b"})" + std::string(3 * chunk, ' ') + '\0', std::nullopt},
        ReadCase{"white_space_inside_strings_kept", R"({"subdomain":"a  \"  \\  b"})", "a  \"  \\  b"},
        ReadCase{"white_space_between_every_token",
                 "  {  \n\"subdomain\"\t\t:\r\n  \"a.b\"  ,  \"x\"  :  [  1  ,  true  ]  }  ", "a.b"},
        ReadCase{"numbers_apart_stay_apart", R"({"subdomain":"a.b","x":[1   2]})", std::nullopt},
        ReadCase{"raw_tabs_in_a_string", "{\"subdomain\":\"a\t\tb\"}", std::nullopt},
        ReadCase{"mark_alone", "\xEF\xBB\xBF", std::nullopt},
        ReadCase{"mark_like_start", "\xEF\xBB\xBE", std::nullopt},
        ReadCase{"mark_in_a_string", "[\"\xEF\xBB\xBF\"]", "\xEF\xBB\xBF"}),
    [](const testing::TestParamInfo<ReadCase>& row) { return std::string(row.param.name); });

TEST(ConfigReader, SurvivesArbitraryBytes) {
    // A fixed seed, so a text that breaks the parser comes back on the next run.
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; ++round) {
        // 0 to 63 bytes, the empty text included.
        std::string bytes(random() % 64, '\0');
        // Drawn from JSON's signs, the letters of the key, the beginnings of escapes and the two
        // bytes of an é, which often land apart and make invalid UTF-8.
        for (char& c : bytes) c = "{}[]\":,subdomain \\u0aZ\xC3\xA9\n"[random() % 24];
        (void)parse_shop_config(bytes);  // must neither crash nor hang
    }
}

using ConfigFile = TempFolder;

TEST_F(ConfigFile, WritesTheExactBytes) {
    write_raw(std::string(200, 'x'));  // a longer previous content is replaced whole
    ASSERT_TRUE(store_shop_config(folder_, {"shop.kaldo.a"}));
    const std::string bytes = read_raw();
    // Two spaces of indent and no line break at the end.
    EXPECT_EQ(bytes, "{\n  \"subdomain\": \"shop.kaldo.a\"\n}");
    EXPECT_EQ(bytes.size(), 33u);
    EXPECT_EQ(load_shop_config(folder_)->subdomain, "shop.kaldo.a");
    // The file alone: a temporary used for the save must be gone by now.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigFile, EscapesHandEditedHosts) {
    ASSERT_TRUE(store_shop_config(folder_, {"q\"b\\s/\b\f\n\r\t\x01\x1f\xC3\xA9"}));
    EXPECT_EQ(read_raw(), "{\n  \"subdomain\": \"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\xC3\xA9\"\n}");
    EXPECT_EQ(load_shop_config(folder_)->subdomain, "q\"b\\s/\b\f\n\r\t\x01\x1f\xC3\xA9");
}

TEST_F(ConfigFile, SerializationFailureLeavesTheFileAlone) {
    write_raw(R"({"subdomain":"old.kaldo.app"})");
    // The byte FF occurs in no valid UTF-8, so the record cannot be turned into JSON and the save
    // must stop before it touches the old file.
    auto stored = store_shop_config(folder_, {"bad\xFF"});
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().starts_with("Erreur de sérialisation: ")) << stored.error();
    EXPECT_EQ(load_shop_config(folder_)->subdomain, "old.kaldo.app");
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigFile, MissingFileMeansNoShopAndCreatesTheFolder) {
    EXPECT_FALSE(load_shop_config(folder_));
    EXPECT_TRUE(fs::is_directory(folder_));
    struct stat info {};
    ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
    // umask can only be read by setting it, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a mask of 022, for instance, the folder gets 0755.
    EXPECT_EQ(info.st_mode & 0777, 0777 & ~mask);
}

TEST_F(ConfigFile, UnknownFolderIsReported) {
    const ConfigFolder unknown = std::unexpected(std::string("unknown path"));
    // With no folder known, loading gives no shop, while storing passes the reason on behind its
    // own words.
    EXPECT_FALSE(load_shop_config(unknown));
    EXPECT_EQ(store_shop_config(unknown, {"a.b"}).error(),
              "Impossible de localiser le dossier de configuration: unknown path");
}

TEST_F(ConfigFile, FolderThatCannotBeCreated) {
    std::ofstream(root_ / "plain-file") << "x";  // root ignores permission bits; a file does not
    // A path that goes through a plain file fails with "Not a directory" for every user, root
    // included.
    const fs::path below_file = root_ / "plain-file" / "app.kaldo.desktop";
    EXPECT_FALSE(load_shop_config(below_file));
    EXPECT_EQ(store_shop_config(below_file, {"a.b"}).error(),
              "Impossible de créer le dossier de configuration: Not a directory (os error 20)");
}

TEST_F(ConfigFile, UnreadableShapesMeanNoShop) {
    fs::create_directories(folder_ / "config.json");  // a folder in the file's place
    EXPECT_FALSE(load_shop_config(folder_));
    auto stored = store_shop_config(folder_, {"a.b"});
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().starts_with("Impossible d'écrire la configuration: ")) << stored.error();
    // 21 is EISDIR on Linux: a file cannot take the place of a folder.
    EXPECT_TRUE(stored.error().ends_with("(os error 21)")) << stored.error();
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.json"});  // no temporary left

    // mkfifo does not replace what is there, so the name has to be free first.
    fs::remove(folder_ / "config.json");
    // An ordinary open for reading waits until a writer comes, and here none ever does.
    ASSERT_EQ(::mkfifo((folder_ / "config.json").c_str(), 0600), 0);  // must not block
    EXPECT_FALSE(load_shop_config(folder_));
}

// Something already has the folder's name, so the error comes from the write and not, as in the
// test above, from creating the folder.
TEST_F(ConfigFile, NonFolderInTheFolderPlaceFailsOnOpen) {
    std::ofstream(root_ / "app.kaldo.desktop") << "x";
    EXPECT_FALSE(load_shop_config(folder_));
    auto stored = store_shop_config(folder_, {"a.b"});
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), "Impossible d'écrire la configuration: Not a directory (os error 20)");
}

// Killing a writer at random moments must always leave the old shop or the new one.
// `how`: nullptr for a plain writer, "no-proc" for one that cannot see /proc.
void kill_writers_at_random(TempFolder& test, const char* how) {
    const std::string first = "premier.kaldo.app";
    // Much longer than the first name, so a file written over in place and cut short would match
    // neither.
    const std::string second = "second-magasin-au-nom-bien-plus-long.example";
    ASSERT_TRUE(store_shop_config(test.folder(), {first}));
    // A new seed each time, so different runs kill at different moments.
    std::mt19937 random(std::random_device{}());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    int rounds = 0;
    // At least four seconds and at least 20 rounds, so a slow machine still tries enough of them.
    while (std::chrono::steady_clock::now() < deadline || rounds < 20) {
        // Carries the child's standard output, whose first bytes tell that the writer is running.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // Between fork and exec the child makes only plain system calls. A null `how` ends the
        // argument list early, so the program gets no third argument; 127 is the usual status for
        // a program that could not be run.
        if (child == 0) {
            ::dup2(ready[1], STDOUT_FILENO);
            ::execl(KALDO_STORE_LOOP, KALDO_STORE_LOOP, test.folder().c_str(), first.c_str(), second.c_str(), how,
                    nullptr);
            ::_exit(127);
        }
        ::close(ready[1]);
        char line[8];
        // Waits for the writer's first output. The parent has closed its own writing end, so a
        // child that dies early gives end of file here and not an endless wait.
        ASSERT_GT(::read(ready[0], line, sizeof line), 0) << "the writer did not start";
        ::close(ready[0]);
        // Up to 20 ms, to spread the kills over the different stages of a save.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // An exit by itself means the writer was not killed at work, and the round would prove
        // nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";

        // The child has been waited for, so nobody is writing any more and what is read is what
        // the kill left.
        auto stored = load_shop_config(test.folder());
        ASSERT_TRUE(stored.has_value()) << "torn file after round " << rounds << ": " << test.read_raw();
        ASSERT_TRUE(stored->subdomain == first || stored->subdomain == second) << stored->subdomain;
        ++rounds;
    }
    // A writer killed in the instant between naming its file and renaming it leaves the
    // name behind; the next store clears what dead writers left.
    ASSERT_TRUE(store_shop_config(test.folder(), {first}));
    // Holds only after the store just above: the kills themselves may leave temporaries.
    EXPECT_EQ(test.folder_entries(), std::vector<std::string>{"config.json"});
    // Puts the number of rounds in the test report, to show how much was tried.
    testing::Test::RecordProperty("rounds", rounds);
}

TEST_F(ConfigFile, KilledWriterNeverTearsTheFile) {
    kill_writers_at_random(*this, nullptr);
}

TEST_F(ConfigFile, KilledWriterWithoutProcNeverTearsTheFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "hiding /proc takes a mount namespace, which needs root";
    kill_writers_at_random(*this, "no-proc");
}

// Where /proc is not mounted the unnamed temporary could never get its name: the save
// goes through a named one, with the same bytes and nothing left beside them.
TEST_F(ConfigFile, SavesWhereProcIsNotMounted) {
    if (::geteuid() != 0) GTEST_SKIP() << "hiding /proc takes a mount namespace, which needs root";
    write_raw(std::string(200, 'x'));
    // In a child, because the hidden /proc must not reach the tests that follow.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The mounts are made private before /proc is covered; otherwise the new mount could
        // spread to the namespace the child came from.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/proc", "tmpfs", 0, "size=16k") != 0) {
            std::perror("hiding /proc");
            ::_exit(2);
        }
        // Statuses tell the parent what happened: 2 for a failed setup, 3 for a /proc still
        // visible, 1 for a failed save, 0 for success. _exit keeps the child from running the
        // parent's exit handlers.
        if (::access("/proc/self/fd", F_OK) == 0) ::_exit(3);
        auto stored = store_shop_config(folder_, {"sans-proc.kaldo.app"});
        if (!stored) std::fprintf(stderr, "%s\n", stored.error().c_str());
        ::_exit(stored ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The particular statuses come before the check for 0, so the message names the real cause.
    ASSERT_NE(WEXITSTATUS(status), 2) << "could not hide /proc";
    ASSERT_NE(WEXITSTATUS(status), 3) << "/proc is still there";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the save failed";
    EXPECT_EQ(read_raw(), "{\n  \"subdomain\": \"sans-proc.kaldo.app\"\n}");
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.json"});
}

// A huge file, sparse or not, is no shop, at once and without holding it in memory.
TEST_F(ConfigFile, HugeFilesMeanNoShop) {
    constexpr std::uintmax_t gib = std::uintmax_t{1024} * 1024 * 1024;
    const std::string record = R"({"subdomain":"a.b"})";
    struct Case {
        const char* name;
        std::string head;
        std::uintmax_t size;
    };
    // The first two are far beyond the bound. The third is exactly at it and so must fail by its
    // content: a hole reads as NUL bytes, which are not white space.
    for (const auto& [name, head, size] : {Case{"hundred_gib_hole", "", 100 * gib},
                                           Case{"record_then_hundred_gib_hole", record, 100 * gib},
                                           Case{"record_then_hole_within_the_bound", record, largest_config_file}}) {
        write_raw(head);
        // Lengthens the file with a hole, which on most file systems takes no disk space.
        fs::resize_file(folder_ / "config.json", size);
        EXPECT_FALSE(load_shop_config(folder_)) << name;
        EXPECT_EQ(fs::file_size(folder_ / "config.json"), size) << name << ": the file was changed";
    }
}

// White space after the record is allowed up to the bound on the file's size.
TEST_F(ConfigFile, WhiteSpaceAfterTheRecordIsReadUpToTheBound) {
    const std::string record = R"({"subdomain":"a.b"})";
    fs::create_directories(folder_);
    std::ofstream out(folder_ / "config.json", std::ios::binary);
    out << record;
    // Written a MiB at a time, so the test does not hold the whole file in memory either.
    const std::string spaces(std::size_t{1024} * 1024, ' ');
    std::uintmax_t size = record.size();
    while (size + spaces.size() <= largest_config_file) {
        out << spaces;
        size += spaces.size();
    }
    // The loop stops when another MiB would pass the bound, so less than one is left to fill.
    out << std::string(largest_config_file - size, ' ');
    // Closed before the size is checked, as the last bytes may still be in the stream's buffer.
    out.close();
    ASSERT_EQ(fs::file_size(folder_ / "config.json"), largest_config_file);
    ASSERT_TRUE(load_shop_config(folder_).has_value());
    EXPECT_EQ(load_shop_config(folder_)->subdomain, "a.b");

    std::ofstream(folder_ / "config.json", std::ios::binary | std::ios::app) << ' ';
    EXPECT_FALSE(load_shop_config(folder_)) << "a file one byte over the bound";
}

// Holds every read of one file until a hook has run: fanotify's permission events stop
// the reader in the kernel, so the hook runs while the read is under way.
class ReadGate {
public:
    // Any step that fails leaves the thread unstarted, and armed() tells the test. The thread
    // comes last, since it uses both the group and the pipe.
    ReadGate(const fs::path& file, std::function<void()> on_first_read) : hook_(std::move(on_first_read)) {
        // Permission events are not given to a group of the default class, hence
        // FAN_CLASS_CONTENT.
        group_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
        if (group_ < 0 || ::pipe(stop_) != 0) return;
        // Reads of this one file only: opening it, or writing to it from the hook, is not held.
        if (::fanotify_mark(group_, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, file.c_str()) != 0) return;
        thread_ = std::thread([this] { answer(); });
    }
    // The byte in the pipe wakes the thread from its poll; it must be joined before the
    // descriptors it uses are closed.
    ~ReadGate() {
        if (thread_.joinable()) {
            (void)!::write(stop_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {group_, stop_[0], stop_[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }
    [[nodiscard]] bool armed() const { return thread_.joinable(); }
    [[nodiscard]] int reads() const { return reads_; }

private:
    void answer() {
        for (;;) {
            pollfd fds[2] = {{group_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            // Looked at before the events, so a stop is obeyed even when reads are waiting.
            if (fds[1].revents != 0) return;
            // Aligned for the event structures that are read in place from these bytes.
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t got = ::read(group_, buffer, sizeof buffer);
            if (got <= 0) continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            // One read may bring several events, each with its own length.
            for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                // Events without a file, such as an overflow of the queue, expect no answer and
                // have nothing to close.
                if (event->fd < 0) continue;
                // Runs before the answer is sent, so the reader is still stopped in the kernel.
                // The hook must not read the watched file itself: this thread would then wait for
                // an answer that only it can give.
                if (reads_++ == 0) hook_();
                // Each held read needs its answer, or the reader stays stopped; the event's
                // descriptor is ours to close.
                const fanotify_response allow{event->fd, FAN_ALLOW};
                (void)!::write(group_, &allow, sizeof allow);
                ::close(event->fd);
            }
        }
    }

    std::function<void()> hook_;
    // -1 marks what was never opened, so the destructor can run after a constructor that gave up
    // halfway.
    int group_ = -1;
    int stop_[2] = {-1, -1};
    // Counted on the gate's thread and read on the test's.
    std::atomic<int> reads_{0};
    std::thread thread_;
};

// A file that grows while it is read is being written, maybe without end: no shop,
// even where the bytes would make a record.
TEST_F(ConfigFile, FileThatGrowsWhileItIsReadMeansNoShop) {
    if (::geteuid() != 0) GTEST_SKIP() << "fanotify's permission events need root";
    write_raw(R"({"subdomain":"a.b"})");
    // The same bytes are a good record while the file stays still, so the refusal below comes from
    // the growth.
    ASSERT_EQ(load_shop_config(folder_)->subdomain, "a.b");
    // Adds 64 KiB of spaces, which would be allowed after a record: nothing in the content itself
    // is wrong.
    ReadGate gate(folder_ / "config.json", [this] {
        std::ofstream(folder_ / "config.json", std::ios::binary | std::ios::app) << std::string(chunk, ' ');
    });
    ASSERT_TRUE(gate.armed()) << "fanotify: " << std::strerror(errno);
    EXPECT_FALSE(load_shop_config(folder_));
    EXPECT_GE(gate.reads(), 1) << "the read was not held";
    // 19 bytes of record and one addition: the hook ran once, and the load left the file alone.
    EXPECT_EQ(fs::file_size(folder_ / "config.json"), 19 + chunk);
}

// At start-up: what dead writers left goes, a live writer's file and anything else stays.
TEST_F(ConfigFile, AbandonedWritesOfDeadWritersAreRemoved) {
    ASSERT_TRUE(store_shop_config(folder_, {"premier.kaldo.app"}));
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) ::_exit(0);
    // Once waited for, the child's process number belongs to nobody; before that it would still
    // count as existing.
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string abandoned = ".config.json." + std::to_string(dead) + ".1.tmp";
    // The parent of this test, a process other than the test itself that is still running: its
    // file may be a save under way.
    const std::string live = ".config.json." + std::to_string(::getppid()) + ".3.tmp";
    for (const auto& name : {abandoned, live, std::string("notes.txt")}) {
        std::ofstream(folder_ / name, std::ios::binary) << "{\n  \"subdomain\": \"second.kaldo.app\"\n}";
    }
    remove_abandoned_writes(folder_);
    auto entries = folder_entries();
    // The order of a folder's listing is not fixed; sorted, the name that begins with a dot comes
    // first.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{live, "config.json", "notes.txt"}));
    EXPECT_EQ(load_shop_config(folder_)->subdomain, "premier.kaldo.app");
    // A folder that cannot be found is left to the reader and the writer to report.
    remove_abandoned_writes(std::unexpected(std::string("unknown path")));
}

}  // namespace
}  // namespace kaldo::shop
