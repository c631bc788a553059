// Owning handles for libcurl's C objects.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace kaldo::http::detail {

struct CurlEasyCleanup {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

// Cleaning up a multi handle does not free its easy handles; the network loop removes and frees
// those first.
struct CurlMultiCleanup {
    void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;

// Frees every node from the head. libcurl keeps only the pointer, so the list must outlive its
// transfer.
struct CurlSlistFree {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;

}  // namespace kaldo::http::detail
