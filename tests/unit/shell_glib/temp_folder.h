// A folder of the test's own under the system's temporary folder, for the rules that work
// on real files; gone, with all it holds, once the test is over.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kaldo::shell::glib::test {

// A new folder named after `pattern` (ending in XXXXXX); empty when none could be made.
[[nodiscard]] inline std::string make_temp_folder(const char* pattern) {
    gchar* made = g_dir_make_tmp(pattern, nullptr);
    if (made == nullptr) return {};
    std::string path = made;
    g_free(made);
    return path;
}

// The folder and all it holds, links left as links.
[[nodiscard]] inline bool remove_folder(const std::string& path) {
    const std::string command = "rm -rf '" + path + "'";
    return std::system(command.c_str()) == 0;
}

class TempFolder : public ::testing::Test {
protected:
    explicit TempFolder(const char* pattern) : pattern_(pattern) {}
    void SetUp() override {
        dir = make_temp_folder(pattern_);
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { ASSERT_TRUE(remove_folder(dir)); }
    [[nodiscard]] std::string at(const std::string& name) const { return dir + "/" + name; }

    std::string dir;

private:
    const char* pattern_;
};

}  // namespace kaldo::shell::glib::test
