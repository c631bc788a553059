#include "shop/shop_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "kaldo/json/stream.h"

namespace kaldo::shop {
namespace {

using nlohmann::json;

// Bound to the one record: an object with exactly one string "subdomain" (other keys
// skipped, whatever their value), or an array of exactly one string. The parser behind
// it is iterative, so deep nesting costs memory, not stack.
class RecordReader final : public nlohmann::json_sax<json> {
public:
    [[nodiscard]] std::optional<ShopConfig> result() const {
        if (failed_ || !value_ || count_ != 1) return std::nullopt;
        return ShopConfig{*value_};
    }

    bool null() override { return scalar(nullptr); }
    bool boolean(bool) override { return scalar(nullptr); }
    bool number_integer(number_integer_t) override { return scalar(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return scalar(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
    bool binary(binary_t&) override { return scalar(nullptr); }
    bool string(string_t& value) override { return scalar(&value); }

    bool start_object(std::size_t) override { return open(Top::object); }
    bool start_array(std::size_t) override { return open(Top::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (depth_ == 1 && top_ == Top::object) {
            awaiting_value_ = name == "subdomain";
            if (awaiting_value_ && ++count_ > 1) return fail();
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return fail();
    }

private:
    enum class Top { none,
                     object,
                     array };

    bool fail() {
        failed_ = true;
        return false;
    }

    // A value directly inside the top-level container (depth 1) decides the record;
    // anything deeper is skipped.
    bool scalar(const string_t* text) {
        if (depth_ == 0) return fail();  // a bare scalar is no record
        if (depth_ != 1) return true;
        if (top_ == Top::array) {
            if (text == nullptr || ++count_ > 1) return fail();
            value_ = *text;
        } else if (awaiting_value_) {
            if (text == nullptr) return fail();
            value_ = *text;
            awaiting_value_ = false;
        }
        return true;
    }

    bool open(Top kind) {
        if (depth_ == 0) {
            top_ = kind;
        } else if (depth_ == 1 && (top_ == Top::array || awaiting_value_)) {
            return fail();  // the record's value must be a string
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        return true;
    }

    Top top_ = Top::none;
    std::size_t depth_ = 0;
    bool awaiting_value_ = false;
    std::size_t count_ = 0;
    std::optional<std::string> value_;
    bool failed_ = false;
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The record's own verdict, once the reading itself found nothing to refuse.
std::optional<ShopConfig> judged(std::expected<void, kaldo::json::StreamFault> read, const RecordReader& reader) {
    if (!read) return std::nullopt;
    return reader.result();
}

std::optional<ShopConfig> read_config_file(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO put in the file's place must not hang the start-up.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    // Reading a huge file (sparse, or white space without end) would only hold up the start.
    if (size > largest_config_file) return std::nullopt;
    std::uintmax_t passed = 0;
    const kaldo::json::ChunkSource source = [&fd, &passed, size](std::span<char> buffer) -> std::optional<std::size_t> {
        for (;;) {
            const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return std::nullopt;
            passed += static_cast<std::uintmax_t>(got);
            // More bytes than the file held when opened: it is being written, and might never end.
            if (passed > size) return std::nullopt;
            return static_cast<std::size_t>(got);
        }
    };
    RecordReader reader;
    return judged(kaldo::json::read_streamed(source, reader), reader);
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return std::unexpected(errno);
        if (put == 0) return std::unexpected(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

constexpr std::string_view temporary_prefix = ".config.json.";
constexpr std::string_view temporary_suffix = ".tmp";

// ".config.json.<pid>.<n>.tmp": the pid tells a later writer whether its owner died.
std::string temporary_name() {
    static std::atomic<unsigned long> counter{0};
    return std::string(temporary_prefix) + std::to_string(::getpid()) + "." + std::to_string(++counter) +
           std::string(temporary_suffix);
}

// A writer killed between naming its file and the rename leaves it behind; remove
// those of dead processes, never one that a live writer is still filling.
void remove_abandoned_temporaries(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename();
        if (!name.starts_with(temporary_prefix) || !name.ends_with(temporary_suffix)) continue;
        const std::string middle = name.substr(temporary_prefix.size());
        const pid_t owner = static_cast<pid_t>(std::strtol(middle.c_str(), nullptr, 10));
        if (owner <= 0 || owner == ::getpid()) continue;
        if (::kill(owner, 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
    }
}

// The name under which /proc shows an open file, unnamed ones included.
std::string descriptor_link(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

std::string write_failure(int code) {
    return "Impossible d'écrire la configuration: " + os_error_description(code);
}

}  // namespace

std::string os_error_description(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

void remove_abandoned_writes(const ConfigFolder& folder) {
    if (folder) remove_abandoned_temporaries(*folder);
}

std::expected<std::filesystem::path, std::string> config_file_path(const ConfigFolder& folder) {
    if (!folder) return std::unexpected("Impossible de localiser le dossier de configuration: " + folder.error());
    struct stat info {};
    if (::stat(folder->c_str(), &info) != 0) {
        std::error_code error;
        std::filesystem::create_directories(*folder, error);
        if (error) {
            return std::unexpected("Impossible de créer le dossier de configuration: " +
                                   os_error_description(error.value()));
        }
    }
    return *folder / "config.json";
}

std::optional<ShopConfig> parse_shop_config(std::string_view bytes) {
    RecordReader reader;
    return judged(kaldo::json::read_streamed(bytes, reader), reader);
}

std::expected<std::string, std::string> serialize_shop_config(const ShopConfig& config) {
    try {
        return json{{"subdomain", config.subdomain}}.dump(2);
    } catch (const json::exception& error) {
        return std::unexpected(std::string("Erreur de sérialisation: ") + error.what());
    }
}

std::optional<ShopConfig> load_shop_config(const ConfigFolder& folder) {
    auto path = config_file_path(folder);
    if (!path) return std::nullopt;
    try {
        return read_config_file(*path);
    } catch (const std::exception&) {
        return std::nullopt;  // out of memory in the parser: still only "no shop stored"
    }
}

std::expected<void, std::string> store_shop_config(const ConfigFolder& folder, const ShopConfig& config) {
    auto path = config_file_path(folder);
    if (!path) return std::unexpected(path.error());
    auto bytes = serialize_shop_config(config);
    if (!bytes) return std::unexpected(bytes.error());

    // Write an unnamed file in the folder, flush it, name it, rename it over the file,
    // flush the folder: a crash leaves the old record or the new one, never a torn file.
    const std::filesystem::path folder_path = path->parent_path();
    remove_abandoned_temporaries(folder_path);
    const std::filesystem::path temporary = folder_path / temporary_name();
    bool named = false;
#ifdef O_TMPFILE
    FileDescriptor fd(::open(folder_path.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    // An unnamed file can only be named through /proc; where it is not mounted, it never could.
    if (fd.get() >= 0 && ::access(descriptor_link(fd.get()).c_str(), F_OK) != 0) fd = FileDescriptor(-1);
#else
    FileDescriptor fd(-1);
#endif
    if (fd.get() < 0) {
        // File systems without unnamed files, or no /proc: a named one from the start.
        fd = FileDescriptor(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.get() < 0) return std::unexpected(write_failure(errno));
        named = true;
    }
    auto discard = [&](int code) {
        if (fd.get() >= 0) ::close(fd.release());
        if (named) ::unlink(temporary.c_str());
        return std::unexpected(write_failure(code));
    };
    if (auto written = write_all(fd.get(), *bytes); !written) return discard(written.error());
    if (::fsync(fd.get()) != 0) return discard(errno);
    if (!named) {
        const std::string link = descriptor_link(fd.get());
        if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            return discard(errno);
        }
        named = true;
    }
    if (::close(fd.release()) != 0) return discard(errno);
    if (::rename(temporary.c_str(), path->c_str()) != 0) return discard(errno);
    FileDescriptor directory(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) ::fsync(directory.get());
    return {};
}

}  // namespace kaldo::shop
