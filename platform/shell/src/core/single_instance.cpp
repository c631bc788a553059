// One program per user: the lock, the socket and their one request (see single_instance.h).
#include "core/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

namespace kaldo::shell::core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char lock_name[] = "lock";
constexpr char socket_name[] = "socket";
// The whole protocol: a later start sends the request, the first one answers once it has
// taken it. Nothing else is sent, and nothing else that a peer sends is looked at.
constexpr std::string_view raise_request = "raise\n";
constexpr std::string_view raise_answer = "raised\n";
// How long the listener gives a connected peer to send the request.
constexpr std::chrono::milliseconds request_patience{2000};

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

std::string quote(const std::filesystem::path& path) { return "« " + path.string() + " »"; }

std::string failure(std::string_view what, const std::filesystem::path& path, int error) {
    return std::string(what) + " " + quote(path) + " : " + std::strerror(error) + ".";
}

std::expected<Fd, std::string> open_private_folder(const std::filesystem::path& folder) {
    // The runtime folder's fallback may not exist yet: made as GLib makes it, 0700.
    for (const auto& path : {folder.parent_path(), folder}) {
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(failure("Impossible de créer le dossier", path, errno));
        }
    }
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(failure("Impossible d'ouvrir le dossier", folder, errno));
    struct stat facts {};
    if (::fstat(fd.get(), &facts) != 0) return std::unexpected(failure("Impossible de lire le dossier", folder, errno));
    if (facts.st_uid != ::geteuid()) {
        return std::unexpected("Le dossier " + quote(folder) + " appartient à un autre utilisateur.");
    }
    if ((facts.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
        return std::unexpected(failure("Impossible de rendre privé le dossier", folder, errno));
    }
    return fd;
}

std::expected<Fd, std::string> open_lock(int folder, const std::filesystem::path& path) {
    // Never followed, never waited on (a FIFO put there), never replaced: a lock file that
    // another start holds may only be the one it opened, or two starts would both be first.
    Fd fd(::openat(folder, lock_name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(failure("Impossible d'ouvrir le verrou", path, errno));
    struct stat facts {};
    if (::fstat(fd.get(), &facts) != 0) return std::unexpected(failure("Impossible de lire le verrou", path, errno));
    if (!S_ISREG(facts.st_mode) || facts.st_uid != ::geteuid()) {
        return std::unexpected(quote(path) + " n'est pas un fichier de verrou de cet utilisateur.");
    }
    if ((facts.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) {
        return std::unexpected(failure("Impossible de rendre privé le verrou", path, errno));
    }
    return fd;
}

// The socket's address; through the folder's descriptor when the path is too long for it.
std::optional<sockaddr_un> socket_address(const std::filesystem::path& folder, int folder_fd) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    auto path = (folder / socket_name).string();
    if (path.size() >= sizeof address.sun_path) {
        path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + socket_name;
        if (path.size() >= sizeof address.sun_path) return std::nullopt;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Whoever is at the other end: anything but this very user is no start of ours.
bool same_user(int socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == ::geteuid();
}

bool send_all(int socket, std::string_view bytes) {
    for (;;) {
        const auto sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        return sent == static_cast<ssize_t>(bytes.size());
    }
}

// Whether the peer sends exactly `expected` before the deadline (bytes past it are not read).
bool receive(int socket, std::string_view expected, Clock::time_point deadline) {
    char bytes[16];
    std::size_t got = 0;
    while (got < expected.size()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd ready{socket, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return false;
        const auto read = ::recv(socket, bytes + got, expected.size() - got, MSG_DONTWAIT);
        if (read < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (read <= 0) return false;
        got += static_cast<std::size_t>(read);
    }
    return std::string_view(bytes, got) == expected;
}

bool ask_to_raise(const sockaddr_un& address, Clock::time_point deadline) {
    // Non-blocking: a holder that stopped with a full backlog must not keep this start waiting.
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) return false;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    return same_user(socket.get()) && send_all(socket.get(), raise_request) &&
           receive(socket.get(), raise_answer, deadline);
}

std::expected<Fd, std::string> listen_at(int folder, const std::filesystem::path& path,
                                         const std::optional<sockaddr_un>& address) {
    if (!address) return std::unexpected("Le chemin de la prise " + quote(path) + " est trop long.");
    // The lock's holder owns the name: what lies there is a dead start's socket or a stray file.
    if (::unlinkat(folder, socket_name, 0) != 0 && errno != ENOENT &&
        !((errno == EISDIR || errno == EPERM) && ::unlinkat(folder, socket_name, AT_REMOVEDIR) == 0)) {
        return std::unexpected(failure("Impossible de remplacer", path, errno));
    }
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) return std::unexpected(failure("Impossible de créer la prise", path, errno));
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return std::unexpected(failure("Impossible de créer la prise", path, errno));
    }
    if (::fchmodat(folder, socket_name, 0600, 0) != 0 || ::listen(socket.get(), 8) != 0) {
        return std::unexpected(failure("Impossible d'écouter sur la prise", path, errno));
    }
    return socket;
}

}  // namespace

InstanceClaim claim_instance(const std::filesystem::path& folder, std::chrono::milliseconds patience) {
    using Outcome = InstanceClaim::Outcome;
    auto folder_fd = open_private_folder(folder);
    if (!folder_fd) return InstanceClaim{Outcome::unguarded, nullptr, folder_fd.error()};
    const auto lock_path = folder / lock_name;
    auto lock = open_lock(folder_fd->get(), lock_path);
    if (!lock) return InstanceClaim{Outcome::unguarded, nullptr, lock.error()};
    const auto socket_path = folder / socket_name;
    const auto address = socket_address(folder, folder_fd->get());
    const auto deadline = Clock::now() + patience;
    for (;;) {
        if (::flock(lock->get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return InstanceClaim{Outcome::unguarded, nullptr, failure("Impossible de verrouiller", lock_path, errno)};
        // The holder is alive, or the kernel would have dropped its lock.
        if (address && ask_to_raise(*address, deadline)) return InstanceClaim{Outcome::raised, nullptr, {}};
        if (Clock::now() >= deadline) {
            return InstanceClaim{Outcome::unanswered, nullptr,
                                 "le programme qui tient " + quote(lock_path) + " ne répond pas sur " +
                                     quote(socket_path) + "."};
        }
        ::poll(nullptr, 0, 25);
    }

    std::unique_ptr<InstanceGuard> guard(new InstanceGuard(folder_fd->release(), lock->release()));
    auto listener = listen_at(guard->folder_, socket_path, address);
    if (!listener) return InstanceClaim{Outcome::first, std::move(guard), listener.error()};
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        return InstanceClaim{Outcome::first, std::move(guard), failure("Impossible d'écouter sur", socket_path, errno)};
    }
    guard->listener_ = listener->release();
    guard->wake_read_ = wake[0];
    guard->wake_write_ = wake[1];
    guard->thread_ = std::thread([raw = guard.get()] { raw->serve(); });
    return InstanceClaim{Outcome::first, std::move(guard), {}};
}

InstanceGuard::~InstanceGuard() {
    if (thread_.joinable()) {
        const char stop = 0;
        while (::write(wake_write_, &stop, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    if (listener_ >= 0) {
        ::unlinkat(folder_, socket_name, 0);
        ::close(listener_);
    }
    for (const int fd : {wake_read_, wake_write_, lock_, folder_}) {
        if (fd >= 0) ::close(fd);
    }
}

void InstanceGuard::on_raise(std::function<void()> raise) {
    std::lock_guard lock(mutex_);
    raise_ = std::move(raise);
}

void InstanceGuard::serve() {
    for (;;) {
        pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[1].revents != 0 || (watched[0].revents & POLLIN) == 0) return;
        Fd peer(::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (peer) {
            answer(peer.get());
        } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of descriptors or memory: the pending start waits a little, this thread
            // does not spin.
            ::poll(&watched[1], 1, 100);
        }
    }
}

void InstanceGuard::answer(int peer) {
    if (!same_user(peer) || !receive(peer, raise_request, Clock::now() + request_patience)) return;
    std::function<void()> raise;
    {
        std::lock_guard lock(mutex_);
        raise = raise_;
    }
    if (raise) raise();
    (void)send_all(peer, raise_answer);
}

}  // namespace kaldo::shell::core
