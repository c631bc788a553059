// Running the build-time tools from tests.
#include "tool_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace kaldo::shell::test {

// Runs external programs and handles their files for tests, reporting trouble as GoogleTest
// failures instead of exceptions of its own. run_tool forks a child whose two output streams share
// one pipe, drains that pipe, then reaps the child. array_bytes loads its source through read_text
// and parses the text with regular expressions. TemporaryFolder ties a folder on disk to the
// lifetime of an object.
ToolRun run_tool(const std::string& program, const std::vector<std::string>& arguments) {
    ToolRun run;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        ADD_FAILURE() << "pipe() a échoué";
        return run;
    }
    // The pointers borrow the strings of program and arguments, which outlive the call to execv.
    // The list is built before fork so that the child allocates nothing, and execv needs the null
    // at its end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        dup2(pipe_ends[1], STDERR_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent must drop its own write end: while it stays open, read never reports the end of
    // the stream and the loop below hangs.
    close(pipe_ends[1]);
    if (child < 0) {
        close(pipe_ends[0]);
        ADD_FAILURE() << "fork() a échoué";
        return run;
    }
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<std::size_t>(got));
    close(pipe_ends[0]);
    int status = 0;
    // Reaping comes after draining, since a tool that fills the pipe blocks until someone reads
    // it.
    waitpid(child, &status, 0);
    // A child killed by a signal keeps the -1; one whose execv failed gives 127.
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    return run;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out) << "cannot write " << path;
}

std::vector<std::uint8_t> array_bytes(const std::filesystem::path& source) {
    const auto text = read_text(source);
    std::vector<std::uint8_t> bytes;
    const auto open = text.find("[] = {");
    const auto close = text.find("};", open);
    if (open == std::string::npos || close == std::string::npos) {
        ADD_FAILURE() << "no array in " << source;
        return bytes;
    }
    const std::string body = text.substr(open, close - open);
    // Two lower-case digits and a comma are required: "0x0a," gives 10, while "0x0A," or a last
    // byte without its comma is skipped and shows up as a size mismatch below.
    const std::regex byte_pattern("0x([0-9a-f]{2}),");
    for (std::sregex_iterator it(body.begin(), body.end(), byte_pattern), end; it != end; ++it) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul((*it)[1].str(), nullptr, 16)));
    }
    std::smatch size;
    const std::regex size_pattern("_size = ([0-9]+);");
    if (!std::regex_search(text, size, size_pattern)) {
        ADD_FAILURE() << "no size constant in " << source;
    } else {
        EXPECT_EQ(std::stoul(size[1].str()), bytes.size()) << source;
    }
    return bytes;
}

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kaldo-shell-core-XXXXXX").string();
    // mkdtemp overwrites the six X in place, so it needs a writable buffer, and pattern then holds
    // the real name.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp() a échoué";
        return;
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // The path is empty when the constructor failed. The error-code overload reports a failed
    // removal without throwing from the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace kaldo::shell::test
