// What keeps the web engine from starting a web process, told before it tries.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "glib/web_engine_env.h"

namespace {

using kaldo::shell::glib::web_process_obstacle;
using kaldo::shell::glib::WebProcessFacts;

// The start shared by every sentence expected here; the helpers below add only the reason.
constexpr const char* cannot = "Le moteur web ne peut pas démarrer : ";

// `dir` is quoted exactly as it was given, doubled slashes and dots included, while `link` is the
// plain name of the link it was found under.
std::string under(const std::string& dir, const std::string& link) {
    return std::string(cannot) + "son dossier d'exécution " + dir +
           " (XDG_RUNTIME_DIR, ou à défaut le dossier de cache) se trouve sous " + link +
           ", que le bac à sable de ses pages remplace par un lien.";
}

const std::string no_bwrap =
    std::string(cannot) + "/usr/bin/bwrap, qui isole ses pages, est absent ou n'est pas exécutable.";
const std::string no_proxy = std::string(cannot) +
                             "/usr/bin/xdg-dbus-proxy, qui filtre le bus D-Bus de ses pages, est absent ou n'est pas "
                             "exécutable.";

struct Case {
    const char* what;
    // In order: the runtime folder, whether bwrap can be run, whether there is a session bus,
    // whether its proxy can be run.
    WebProcessFacts facts;
    // Nothing when a web process can start.
    std::optional<std::string> obstacle;
};

// Bwrap is there and no session bus is, so that the folder alone decides the outcome.
WebProcessFacts runtime(const char* dir) { return {dir, true, false, false}; }

TEST(WebProcessObstacle, NamesWhatTheSandboxCannotGetOver) {
    // Folders are compared part by part once slashes and dots are tidied: /var//tmp/invite is
    // under /var/tmp, /var/tmpfs/run is not. When several things are wrong only one is told: bwrap
    // first, then the proxy, then the folder. A missing proxy matters only where there is a
    // session bus.
    const std::vector<Case> cases{
        {"the session's runtime folder", runtime("/run/user/1000"), std::nullopt},
        {"a runtime folder in /tmp, which the sandbox mounts anew", runtime("/tmp/run-1000"), std::nullopt},
        {"the cache folder of a home under /var/tmp", runtime("/var/tmp/invite/.cache"),
         under("/var/tmp/invite/.cache", "/var/tmp")},
        {"/var/tmp itself", runtime("/var/tmp"), under("/var/tmp", "/var/tmp")},
        {"a trailing slash", runtime("/var/tmp/"), under("/var/tmp/", "/var/tmp")},
        {"a doubled slash", runtime("/var//tmp/invite"), under("/var//tmp/invite", "/var/tmp")},
        {"a dot", runtime("/var/./tmp/invite"), under("/var/./tmp/invite", "/var/tmp")},
        {"the other link, /var/run", runtime("/var/run/user/1000"), under("/var/run/user/1000", "/var/run")},
        {"a name that only starts like the link", runtime("/var/tmpfs/run"), std::nullopt},
        {"another folder of /var", runtime("/var/lib/invite/run"), std::nullopt},
        {"the link's target on the host, /run", runtime("/run/invite"), std::nullopt},
        {"no bwrap", {"/run/user/1000", false, false, false}, no_bwrap},
        {"no bwrap comes first", {"/var/tmp/invite/.cache", false, true, false}, no_bwrap},
        {"a session bus without the proxy", {"/run/user/1000", true, true, false}, no_proxy},
        {"a session bus with the proxy", {"/run/user/1000", true, true, true}, std::nullopt},
        {"no session bus: the proxy is not started", {"/run/user/1000", true, false, false}, std::nullopt},
        {"the proxy before the runtime folder", {"/var/tmp/invite/.cache", true, true, false}, no_proxy},
    };
    for (const auto& one : cases) {
        EXPECT_EQ(web_process_obstacle(one.facts), one.obstacle) << one.what;
    }
}

}  // namespace
