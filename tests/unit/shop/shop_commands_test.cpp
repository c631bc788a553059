// When save_shop_config answers, and on which thread: what the dispatcher relies on to
// answer the page exactly once. Only cases without network: a refused text, and a task
// runtime that is stopping.
#include "shop/shop_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "kaldo/shell/task_runtime.h"

namespace kaldo::shop {
namespace {

using namespace std::chrono_literals;

struct Seen {
    int answers = 0;
    bool inside_the_call = false;
    std::thread::id thread;
    std::optional<std::expected<nlohmann::json, std::string>> answer;
    bool folder_asked = false;
};

// Calls save_shop_config on this thread and records what `done` saw.
std::thread::id save_and_record(shell::TaskRuntime& runtime, const nlohmann::json& args, Seen& seen,
                                std::promise<void>* answered = nullptr) {
    auto in_call = std::make_shared<std::atomic<bool>>(true);
    const auto caller = std::this_thread::get_id();
    save_shop_config(
        args,
        [&seen] {
            seen.folder_asked = true;
            return ConfigFolder(std::unexpected(std::string("aucun dossier dans ce test")));
        },
        runtime,
        [&seen, in_call, caller, answered](std::expected<nlohmann::json, std::string> answer) {
            ++seen.answers;
            // Inside the call means on the caller's own stack: a worker may well answer
            // while the caller has not yet returned.
            seen.inside_the_call = in_call->load() && std::this_thread::get_id() == caller;
            seen.thread = std::this_thread::get_id();
            seen.answer = std::move(answer);
            if (answered) answered->set_value();
        });
    in_call->store(false);
    return caller;
}

TEST(SaveShopConfigAnswer, RunsOnAWorkerAfterTheCallReturned) {
    shell::TaskRuntime runtime(1);
    Seen seen;
    std::promise<void> answered;
    auto done = answered.get_future();
    const auto caller = save_and_record(runtime, {{"subdomain", "   "}}, seen, &answered);
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(seen.answers, 1);
    EXPECT_FALSE(seen.inside_the_call);
    EXPECT_NE(seen.thread, caller);
    ASSERT_TRUE(seen.answer.has_value());
    ASSERT_FALSE(seen.answer->has_value()) << seen.answer->value().dump();
    EXPECT_EQ(seen.answer->error(), "Le sous-domaine ne peut pas être vide.");
    EXPECT_FALSE(seen.folder_asked);
}

TEST(SaveShopConfigAnswer, StoppingRuntimeAnswersInsideTheCallInFrench) {
    auto runtime = std::make_unique<shell::TaskRuntime>(1);
    shell::TaskRuntime* const stopping = runtime.get();
    Seen seen;
    std::thread::id caller;
    bool saw_it_stop = false;
    // A job already queued still runs while the runtime is being destroyed; from inside
    // it, the save meets a runtime that takes no more tasks.
    ASSERT_TRUE(stopping->spawn([&] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (stopping->spawn([] {})) {
            if (std::chrono::steady_clock::now() > deadline) return;
            std::this_thread::sleep_for(1ms);
        }
        saw_it_stop = true;
        caller = save_and_record(*stopping, {{"subdomain", "maboutique"}}, seen);
    }));
    runtime.reset();

    ASSERT_TRUE(saw_it_stop) << "the runtime never began to stop";
    EXPECT_EQ(seen.answers, 1);
    EXPECT_TRUE(seen.inside_the_call);
    EXPECT_EQ(seen.thread, caller);
    ASSERT_TRUE(seen.answer.has_value());
    ASSERT_FALSE(seen.answer->has_value()) << seen.answer->value().dump();
    EXPECT_EQ(seen.answer->error(), "Erreur réseau interne: le moteur de tâches s'arrête");
    EXPECT_EQ(stopped_runtime_sentence, "Erreur réseau interne: le moteur de tâches s'arrête");
    EXPECT_FALSE(seen.folder_asked) << "nothing is stored";
}

}  // namespace
}  // namespace kaldo::shop
