// Reply: exactly one answer per call, whatever the program does with it.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "bridge/message.h"
#include "kaldo/shell/reply.h"

namespace {

using kaldo::shell::Reply;
using nlohmann::json;

// Puts Reply through each way a call can end: answered once, answered twice, dropped, moved,
// assigned over, or answered from another thread. The sink parses each envelope as it arrives and
// notes the delivering thread. Tests compare the whole recorded list, so a missing answer fails
// just like a second one. A mutex guards both vectors, and the getters return copies taken under
// it.
class RecordingSink final : public kaldo::shell::ReplySink {
public:
    // Since this is noexcept, an envelope that is not valid JSON makes the parse throw and ends
    // the whole test program, not just one test.
    void deliver(std::string envelope) noexcept override {
        std::lock_guard lock(mutex_);
        envelopes_.push_back(json::parse(envelope));
        threads_.push_back(std::this_thread::get_id());
    }
    std::vector<json> envelopes() const {
        std::lock_guard lock(mutex_);
        return envelopes_;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<json> envelopes_;
    std::vector<std::thread::id> threads_;
};

json success(json value) { return json{{"ok", true}, {"value", std::move(value)}}; }
json failure(std::string error) { return json{{"ok", false}, {"error", std::move(error)}}; }

TEST(Reply, ResolveOnce) {
    auto sink = std::make_shared<RecordingSink>();
    {
        // The inner scope destroys the Reply before the check, so an extra answer sent by its
        // destructor would show up in the list.
        Reply reply(sink);
        EXPECT_FALSE(reply.answered());
        reply.resolve(json{{"a", 1}});
        EXPECT_TRUE(reply.answered());
        reply.reject("ignored");
        reply.resolve("ignored too");
    }
    EXPECT_EQ(sink->envelopes(), (std::vector<json>{success(json{{"a", 1}})}));
}

TEST(Reply, RejectOnce) {
    auto sink = std::make_shared<RecordingSink>();
    {
        Reply reply(sink);
        reply.reject("Adresse introuvable");
        reply.resolve(nullptr);
    }
    EXPECT_EQ(sink->envelopes(), (std::vector<json>{failure("Adresse introuvable")}));
}

TEST(Reply, DroppedUnansweredRejects) {
    auto sink = std::make_shared<RecordingSink>();
    { Reply reply(sink); }
    EXPECT_EQ(sink->envelopes(), (std::vector<json>{failure(kaldo::shell::bridge::unanswered_text())}));
}

TEST(Reply, MovedAnswersFromItsNewPlace) {
    auto sink = std::make_shared<RecordingSink>();
    {
        Reply first(sink);
        Reply second(std::move(first));
        EXPECT_TRUE(first.answered());  // NOLINT(bugprone-use-after-move): the moved-from Reply is what is checked
        first.resolve("lost");
        EXPECT_TRUE(sink->envelopes().empty());
        second.resolve("kept");
    }
    EXPECT_EQ(sink->envelopes(), (std::vector<json>{success("kept")}));
}

TEST(Reply, AssigningOverAPendingReplyRejectsIt) {
    auto old_sink = std::make_shared<RecordingSink>();
    auto new_sink = std::make_shared<RecordingSink>();
    {
        Reply reply(old_sink);
        reply = Reply(new_sink);
        // Checked while the new Reply is still pending, so the rejection can only come from the
        // assignment, not from the end of the scope.
        EXPECT_EQ(old_sink->envelopes(), (std::vector<json>{failure(kaldo::shell::bridge::unanswered_text())}));
        reply.resolve(1);
    }
    EXPECT_EQ(new_sink->envelopes(), (std::vector<json>{success(1)}));
}

TEST(Reply, AnswerFromAnotherThread) {
    auto sink = std::make_shared<RecordingSink>();
    Reply reply(sink);
    std::thread worker([reply = std::move(reply)]() mutable { reply.resolve("from the pool"); });
    // Read before join(): a joined std::thread no longer has the worker's id.
    const auto worker_id = worker.get_id();
    worker.join();
    EXPECT_EQ(sink->envelopes(), (std::vector<json>{success("from the pool")}));
    EXPECT_EQ(sink->threads(), (std::vector<std::thread::id>{worker_id}));
}

TEST(Reply, DefaultReplyAnswersNothing) {
    // There is no sink behind this one, so both resolve and the destructor must cope without a
    // place to deliver to.
    Reply reply;
    EXPECT_TRUE(reply.answered());
    reply.resolve(1);
}

}  // namespace
