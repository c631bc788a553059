// Stores two shops alternately, forever, into the folder given; the torn-write test
// kills it at random moments. With "no-proc" it first hides /proc from itself (a private
// mount namespace with an empty tmpfs over it; needs root), as on a system without it.
#include <sched.h>
#include <sys/mount.h>

#include <cstdio>
#include <cstring>

#include "shop/shop_config.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) return 2;
    if (argc == 5) {
        if (std::strcmp(argv[4], "no-proc") != 0) return 2;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/proc", "tmpfs", 0, "size=16k") != 0) {
            std::perror("hiding /proc");
            return 3;
        }
    }
    const kaldo::shop::ConfigFolder folder{std::filesystem::path(argv[1])};
    std::puts("ready");
    std::fflush(stdout);
    for (unsigned long i = 0;; ++i) {
        if (!kaldo::shop::store_shop_config(folder, {i % 2 == 0 ? argv[2] : argv[3]})) return 1;
    }
}
