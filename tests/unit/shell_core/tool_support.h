// Helpers for the tests that run the build-time tools as the build does: start a tool
// and collect its exit status and messages, read back the byte array it generated, and
// own a temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kaldo::shell::test {

struct ToolRun {
    int exit_code = -1;  // -1 when the tool did not end normally
    std::string output;  // standard output and error together
};

// Runs the program with the arguments (no shell involved) and waits for it.
ToolRun run_tool(const std::string& program, const std::vector<std::string>& arguments);

// The bytes of the array in a source written by kaldo-embed or kaldo-icon, checked
// against the size constant beside it. Fails the current test when the form is wrong.
std::vector<std::uint8_t> array_bytes(const std::filesystem::path& source);

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace kaldo::shell::test
