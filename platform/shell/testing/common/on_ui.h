// How the test window's functions reach the UI thread: the work runs there, and the
// future completes there.
#pragma once

#include <future>
#include <memory>
#include <utility>

#include "core/app_core.h"

namespace kaldo::shell::testing::internal {

using core::AppCore;

inline std::shared_ptr<AppCore> core_of(const AppHandle& app) { return core::HandleAccess::core(app); }

// The application's backend as the one this test window is built over.
template <class Backend>
Backend& backend_of(AppCore& core) {
    return dynamic_cast<Backend&>(*core.backend);
}

template <class T, class Work>
std::future<T> on_ui(const AppHandle& app, Work work) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    auto core = core_of(app);
    core->post([core, promise, work = std::move(work)]() mutable { work(*core, *promise); });
    return future;
}

}  // namespace kaldo::shell::testing::internal
