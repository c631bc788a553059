// The listener table: which pages an event goes to.
#include <gtest/gtest.h>

#include "bridge/listeners.h"

namespace {

using namespace kaldo::shell::bridge;

// Exercises the table that maps an event to the pages listening for it. A listener is identified
// by webview, page generation, scope, event name and handler number together; add and remove
// report whether they changed the table. targets picks listeners by scope and exact event name,
// optionally within one webview, while count and drop_webview work on all of a webview's
// listeners. This helper builds entries with the event scope unless a test asks for the app scope.
Listener make(std::string webview, std::uint64_t generation, std::string event, std::uint64_t handler,
              ListenerScope scope = ListenerScope::event) {
    return Listener{std::move(webview), generation, scope, std::move(event), handler};
}

// Flattens each listener to "webview#handler", so one comparison checks both who is chosen and in
// what order. The handler number alone would not do, since different webviews reuse the same
// numbers.
std::vector<std::string> webviews_of(const std::vector<Listener>& listeners) {
    std::vector<std::string> out;
    out.reserve(listeners.size());
    for (const auto& l : listeners) out.push_back(l.webview + "#" + std::to_string(l.handler));
    return out;
}

TEST(Listeners, EventGoesOnlyToItsListenersInOrder) {
    ListenerTable table;
    EXPECT_TRUE(table.add(make("main", 1, "change-shop-requested", 1)));
    EXPECT_TRUE(table.add(make("other", 3, "ping", 1)));
    EXPECT_TRUE(table.add(make("other", 3, "change-shop-requested", 2)));
    EXPECT_EQ(webviews_of(table.targets(ListenerScope::event, "change-shop-requested")),
              (std::vector<std::string>{"main#1", "other#2"}));
    EXPECT_EQ(webviews_of(table.targets(ListenerScope::event, "ping")), (std::vector<std::string>{"other#1"}));
    // Names match whole and case-sensitively; a prefix of a registered name finds nothing.
    EXPECT_TRUE(table.targets(ListenerScope::event, "Change-shop-requested").empty());
    EXPECT_TRUE(table.targets(ListenerScope::event, "change-shop").empty());
}

TEST(Listeners, ScopesAreApart) {
    ListenerTable table;
    table.add(make("main", 1, "ready", 1, ListenerScope::app));
    EXPECT_TRUE(table.targets(ListenerScope::event, "ready").empty());
    EXPECT_EQ(table.targets(ListenerScope::app, "ready").size(), 1u);
}

TEST(Listeners, OnlyWebviewFilters) {
    ListenerTable table;
    table.add(make("main", 1, "ping", 1));
    table.add(make("other", 1, "ping", 1));
    EXPECT_EQ(webviews_of(table.targets(ListenerScope::event, "ping", std::string_view("other"))),
              (std::vector<std::string>{"other#1"}));
    EXPECT_TRUE(table.targets(ListenerScope::event, "ping", std::string_view("third")).empty());
}

TEST(Listeners, SameListenerTwiceIsKeptOnce) {
    ListenerTable table;
    EXPECT_TRUE(table.add(make("main", 1, "ping", 4)));
    EXPECT_FALSE(table.add(make("main", 1, "ping", 4)));
    EXPECT_EQ(table.targets(ListenerScope::event, "ping").size(), 1u);
    // Another page of the same webview is another listener.
    EXPECT_TRUE(table.add(make("main", 2, "ping", 4)));
    EXPECT_EQ(table.count("main"), 2u);
}

TEST(Listeners, RemoveNeedsTheExactListener) {
    ListenerTable table;
    table.add(make("main", 1, "ping", 4));
    // Each attempt differs from the stored entry in exactly one field: handler, generation, event,
    // then scope. None may remove it.
    EXPECT_FALSE(table.remove(make("main", 1, "ping", 5)));
    EXPECT_FALSE(table.remove(make("main", 2, "ping", 4)));
    EXPECT_FALSE(table.remove(make("main", 1, "pong", 4)));
    EXPECT_FALSE(table.remove(make("main", 1, "ping", 4, ListenerScope::app)));
    EXPECT_EQ(table.count("main"), 1u);
    EXPECT_TRUE(table.remove(make("main", 1, "ping", 4)));
    EXPECT_EQ(table.count("main"), 0u);
    // Removing twice is harmless and reports false the second time.
    EXPECT_FALSE(table.remove(make("main", 1, "ping", 4)));
}

TEST(Listeners, DroppingAWebviewKeepsTheOthers) {
    ListenerTable table;
    table.add(make("main", 1, "ping", 1));
    table.add(make("main", 1, "pong", 2, ListenerScope::app));
    // The name "main2" begins with "main", so dropping by prefix would wrongly remove it. The
    // app-scope entry above shows that the drop covers both scopes.
    table.add(make("main2", 1, "ping", 1));
    table.drop_webview("main");
    EXPECT_EQ(table.count("main"), 0u);
    EXPECT_EQ(webviews_of(table.targets(ListenerScope::event, "ping")), (std::vector<std::string>{"main2#1"}));
    EXPECT_TRUE(table.targets(ListenerScope::app, "pong").empty());
}

}  // namespace
