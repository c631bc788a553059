#include "shop/shop_config.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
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
        char pattern[] = "/tmp/kaldo-config-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        folder_ = root_ / "app.kaldo.desktop";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(root_, fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }
    void write_raw(const std::string& bytes) {
        fs::create_directories(folder_);
        std::ofstream(folder_ / "config.json", std::ios::binary) << bytes;
    }
    std::string read_raw() const {
        std::ifstream in(folder_ / "config.json", std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename());
        return names;
    }
    fs::path root_;
    fs::path folder_;
};

struct ReadCase {
    const char* name;
    std::string bytes;
    std::optional<std::string> expected;
};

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
        EXPECT_FALSE(record.has_value()) << record->subdomain;
    }
}

std::string deep_nesting(std::size_t depth) {
    return R"({"subdomain":"deep.kaldo.app","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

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
        ReadCase{"unbalanced_deep", std::string(100000, '['), std::nullopt}),
    [](const testing::TestParamInfo<ReadCase>& row) { return std::string(row.param.name); });

TEST(ConfigReader, SurvivesArbitraryBytes) {
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(random() % 64, '\0');
        for (char& c : bytes) c = "{}[]\":,subdomain \\u0aZ\xC3\xA9\n"[random() % 24];
        (void)parse_shop_config(bytes);  // must neither crash nor hang
    }
}

using ConfigFile = TempFolder;

TEST_F(ConfigFile, WritesTheExactBytes) {
    write_raw(std::string(200, 'x'));  // a longer previous content is replaced whole
    ASSERT_TRUE(store_shop_config(folder_, {"shop.kaldo.a"}));
    const std::string bytes = read_raw();
    EXPECT_EQ(bytes, "{\n  \"subdomain\": \"shop.kaldo.a\"\n}");
    EXPECT_EQ(bytes.size(), 33u);
    EXPECT_EQ(load_shop_config(folder_)->subdomain, "shop.kaldo.a");
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigFile, EscapesHandEditedHosts) {
    ASSERT_TRUE(store_shop_config(folder_, {"q\"b\\s/\b\f\n\r\t\x01\x1f\xC3\xA9"}));
    EXPECT_EQ(read_raw(), "{\n  \"subdomain\": \"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\xC3\xA9\"\n}");
    EXPECT_EQ(load_shop_config(folder_)->subdomain, "q\"b\\s/\b\f\n\r\t\x01\x1f\xC3\xA9");
}

TEST_F(ConfigFile, SerializationFailureLeavesTheFileAlone) {
    write_raw(R"({"subdomain":"old.kaldo.app"})");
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
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0777 & ~mask);
}

TEST_F(ConfigFile, UnknownFolderIsReported) {
    const ConfigFolder unknown = std::unexpected(std::string("unknown path"));
    EXPECT_FALSE(load_shop_config(unknown));
    EXPECT_EQ(store_shop_config(unknown, {"a.b"}).error(),
              "Impossible de localiser le dossier de configuration: unknown path");
}

TEST_F(ConfigFile, FolderThatCannotBeCreated) {
    std::ofstream(root_ / "plain-file") << "x";  // root ignores permission bits; a file does not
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
    EXPECT_TRUE(stored.error().ends_with("(os error 21)")) << stored.error();
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.json"});  // no temporary left

    fs::remove(folder_ / "config.json");
    ASSERT_EQ(::mkfifo((folder_ / "config.json").c_str(), 0600), 0);  // must not block
    EXPECT_FALSE(load_shop_config(folder_));
}

TEST_F(ConfigFile, NonFolderInTheFolderPlaceFailsOnOpen) {
    std::ofstream(root_ / "app.kaldo.desktop") << "x";
    EXPECT_FALSE(load_shop_config(folder_));
    auto stored = store_shop_config(folder_, {"a.b"});
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), "Impossible d'écrire la configuration: Not a directory (os error 20)");
}

// Killing a writer at random moments must always leave the old shop or the new one.
TEST_F(ConfigFile, KilledWriterNeverTearsTheFile) {
    const std::string first = "premier.kaldo.app";
    const std::string second = "second-magasin-au-nom-bien-plus-long.example";
    ASSERT_TRUE(store_shop_config(folder_, {first}));
    std::mt19937 random(std::random_device{}());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    int rounds = 0;
    while (std::chrono::steady_clock::now() < deadline || rounds < 20) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(ready[1], STDOUT_FILENO);
            ::execl(KALDO_STORE_LOOP, KALDO_STORE_LOOP, folder_.c_str(), first.c_str(), second.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(ready[1]);
        char line[8];
        ASSERT_GT(::read(ready[0], line, sizeof line), 0);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";

        auto stored = load_shop_config(folder_);
        ASSERT_TRUE(stored.has_value()) << "torn file after round " << rounds << ": " << read_raw();
        ASSERT_TRUE(stored->subdomain == first || stored->subdomain == second) << stored->subdomain;
        ++rounds;
    }
    // A writer killed in the instant between naming its file and renaming it leaves the
    // name behind; the next store clears what dead writers left.
    ASSERT_TRUE(store_shop_config(folder_, {first}));
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.json"});
    RecordProperty("rounds", rounds);
}

// At start-up: what dead writers left goes, a live writer's file and anything else stays.
TEST_F(ConfigFile, AbandonedWritesOfDeadWritersAreRemoved) {
    ASSERT_TRUE(store_shop_config(folder_, {"premier.kaldo.app"}));
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string abandoned = ".config.json." + std::to_string(dead) + ".1.tmp";
    const std::string live = ".config.json." + std::to_string(::getppid()) + ".3.tmp";
    for (const auto& name : {abandoned, live, std::string("notes.txt")}) {
        std::ofstream(folder_ / name, std::ios::binary) << "{\n  \"subdomain\": \"second.kaldo.app\"\n}";
    }
    remove_abandoned_writes(folder_);
    auto entries = folder_entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{live, "config.json", "notes.txt"}));
    EXPECT_EQ(load_shop_config(folder_)->subdomain, "premier.kaldo.app");
    // A folder that cannot be found is left to the reader and the writer to report.
    remove_abandoned_writes(std::unexpected(std::string("unknown path")));
}

}  // namespace
}  // namespace kaldo::shop
