// Stores two shops alternately, forever, into the folder given; the torn-write test
// kills it at random moments.
#include <cstdio>

#include "shop/shop_config.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const kaldo::shop::ConfigFolder folder{std::filesystem::path(argv[1])};
    std::puts("ready");
    std::fflush(stdout);
    for (unsigned long i = 0;; ++i) {
        if (!kaldo::shop::store_shop_config(folder, {i % 2 == 0 ? argv[2] : argv[3]})) return 1;
    }
}
