// The scripts the shell writes for pages. Their behaviour in the engine is checked by the
// GUI tests; here, what must hold of their text whatever the input.
#include <gtest/gtest.h>

#include "bridge/caller.h"
#include "bridge/script.h"

namespace {

using namespace kaldo::shell::bridge;
using nlohmann::json;

TEST(Scripts, InterfacePostsToTheRegisteredHandlers) {
    const auto source = interface_script();
    EXPECT_NE(source.find("handlers['" + std::string(message_handler_name) + "']"), std::string::npos);
    EXPECT_NE(source.find("location.protocol === '" + std::string(local_scheme) + ":'"), std::string::npos);
    EXPECT_NE(source.find("'" + std::string(key_event_name) + "'"), std::string::npos);
    EXPECT_EQ(source.find('@'), std::string::npos) << "placeholder left in the script";
    EXPECT_NE(source.find("'kaldoDesktop'"), std::string::npos);
}

TEST(Scripts, OnlyTheKeyWorldsScriptAsksForTheKey) {
    // The page's own world has no key handler to post to: its script must not count on one.
    EXPECT_EQ(interface_script().find(key_handler_name), std::string::npos);
    const auto source = key_script();
    EXPECT_NE(source.find("handlers['" + std::string(key_handler_name) + "']"), std::string::npos);
    EXPECT_NE(source.find("location.protocol !== '" + std::string(local_scheme) + ":'"), std::string::npos);
    EXPECT_NE(source.find("'" + std::string(key_event_name) + "'"), std::string::npos);
    EXPECT_EQ(source.find('@'), std::string::npos) << "placeholder left in the script";
    EXPECT_EQ(source.find(message_handler_name), std::string::npos);
}

TEST(Scripts, TheScriptsHoldNoKey) {
    // Every web process gets the scripts' texts: no key, nor the form of one, is in them.
    const auto key = page_key();
    ASSERT_TRUE(key.has_value());
    for (const auto& source : {interface_script(), key_script()}) {
        EXPECT_EQ(source.find(page_key_prefix), std::string::npos);
        EXPECT_EQ(source.find(*key), std::string::npos);
    }
}

TEST(Scripts, DeliveryIsAsciiWhateverThePayload) {
    const json payload = {{"text", "é\u2028</script>\"'\\"}, {"nul", std::string("a\0b", 3)}, {"bad", "\xFF"}};
    const auto source = delivery_script("00ff", 42, "change-shop-requested", payload);
    for (const char c : source) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << "byte " << int(byte);
    }
    EXPECT_NE(source.find("__deliver('00ff', "), std::string::npos);
    // The message is JSON between the key and the closing call.
    const auto start = source.find("', ") + 3;
    const auto end = source.rfind("); })();");
    ASSERT_NE(end, std::string::npos);
    const auto message = json::parse(source.substr(start, end - start));
    EXPECT_EQ(message["event"], "change-shop-requested");
    EXPECT_EQ(message["id"], 42);
    EXPECT_EQ(message["payload"]["text"], payload["text"]);
    EXPECT_EQ(message["payload"]["nul"], payload["nul"]);
    EXPECT_EQ(message["payload"]["bad"], "\xEF\xBF\xBD");
}

}  // namespace
