// A backend for the core's tests, without a display: it records what the core asks of it,
// queues posted jobs until the test runs them, and answers the window module's reads with
// facts the test sets. The test plays the engine by calling the core's BackendEvents.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/backend.h"

namespace kaldo::shell::test {

class FakeBackend final : public core::Backend {
public:
    void post(std::move_only_function<void()> job) override { jobs.push_back(std::move(job)); }

    // Runs the posted jobs, those they post included, in order.
    void drain() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }

    std::expected<void, std::string> open_window(const core::WindowOpening& opening) override {
        opened.push_back(opening);
        return {};
    }
    void close_window(std::string_view window) override { closed.emplace_back(window); }
    void load(std::string_view webview, const std::string& address) override {
        loads.emplace_back(std::string(webview), address);
    }
    void reload(std::string_view webview) override { reloads.emplace_back(webview); }
    void run_script(std::string_view webview, const std::string& source) override {
        scripts.emplace_back(std::string(webview), source);
    }
    void set_menu(const std::optional<Menu>& replacement) override { menu = replacement; }
    void set_title(std::string_view window, const std::string& title) override { titles[std::string(window)] = title; }
    std::optional<core::WindowFacts> window_facts(std::string_view window) override {
        const auto found = facts.find(std::string(window));
        if (found == facts.end()) return std::nullopt;
        return found->second;
    }
    void toggle_maximize(std::string_view window) override { maximize_toggles.emplace_back(window); }
    std::optional<core::WebviewFacts> webview_facts(std::string_view webview) override {
        const auto found = webview_geometry.find(std::string(webview));
        if (found == webview_geometry.end()) return std::nullopt;
        return found->second;
    }
    bool toggle_devtools(std::string_view webview) override {
        auto& open = devtools[std::string(webview)];
        open = !open;
        return open;
    }
    void present_window(std::string_view window) override { presented.emplace_back(window); }
    void run() override {}
    void quit() override { ++quits; }

    std::deque<std::move_only_function<void()>> jobs;
    std::vector<core::WindowOpening> opened;
    std::vector<std::string> closed;
    std::vector<std::pair<std::string, std::string>> loads;
    std::vector<std::string> reloads;
    std::vector<std::pair<std::string, std::string>> scripts;
    std::optional<Menu> menu;  // the application's
    std::map<std::string, std::string> titles;
    std::map<std::string, core::WindowFacts> facts;
    std::map<std::string, core::WebviewFacts> webview_geometry;
    std::map<std::string, bool> devtools;
    std::vector<std::string> maximize_toggles;
    std::vector<std::string> presented;
    int quits = 0;
};

// A message as a page posted it. Counts how much of it the core read.
class FakeMessage final : public core::IncomingMessage {
public:
    explicit FakeMessage(std::string text, bool string = true) : text_(std::move(text)), string_(string) {}

    bool is_string() const override { return string_; }
    // ASCII and two-byte UTF-8 only in these tests: one code unit per character.
    std::optional<std::size_t> length() const override {
        std::size_t units = 0;
        for (const unsigned char c : text_) units += (c & 0xC0) != 0x80 ? 1 : 0;
        return units;
    }
    std::string head(std::size_t units) const override {
        ++heads_read;
        std::size_t end = 0;
        std::size_t seen = 0;
        while (end < text_.size()) {
            if ((static_cast<unsigned char>(text_[end]) & 0xC0) != 0x80 && seen++ == units) break;
            ++end;
        }
        return text_.substr(0, end);
    }
    std::optional<std::string> whole(std::size_t max_bytes) const override {
        ++wholes_read;
        if (text_.size() > max_bytes) return std::nullopt;
        return text_;
    }

    mutable int heads_read = 0;
    mutable int wholes_read = 0;

private:
    std::string text_;
    bool string_;
};

// Where the engine's answers of one test go.
struct Answers {
    std::vector<std::string> envelopes;
    int released_unanswered = 0;
};

class FakeAnswer final : public core::PendingAnswer {
public:
    explicit FakeAnswer(std::shared_ptr<Answers> into) : into_(std::move(into)) {}
    ~FakeAnswer() override {
        if (!answered_) ++into_->released_unanswered;
    }
    void answer(const std::string& envelope) override {
        answered_ = true;
        into_->envelopes.push_back(envelope);
    }

private:
    std::shared_ptr<Answers> into_;
    bool answered_ = false;
};

}  // namespace kaldo::shell::test
