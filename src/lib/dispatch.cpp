/*
 * Routes a command from the page to one of three handlers, which answer through the call's reply.
 * The two quick ones resolve before dispatch returns; a save passes to shop::save_shop_config,
 * whose callback answers later.
 */
#include <memory>

#include "kaldo/shell/system_proxy.h"
#include "kaldo/shell/task_runtime.h"
#include "lib/program.h"
#include "shop/shop_commands.h"

namespace kaldo::app {

std::optional<OwnCommand> own_command(std::string_view name) noexcept {
    if (name == "get_shop_config") return OwnCommand::get_shop_config;
    if (name == "save_shop_config") return OwnCommand::save_shop_config;
    if (name == "open_config_screen") return OwnCommand::open_config_screen;
    return std::nullopt;
}

bool dispatch(shell::Invocation& call) {
    const auto command = own_command(call.command);
    if (!command) return false;
    switch (*command) {
    case OwnCommand::get_shop_config:
        call.reply.resolve(shop::get_shop_config(call.app.config_dir()));
        return true;
    case OwnCommand::open_config_screen:
        // show_config_screen reports nothing back, so the page receives null even when it returned
        // without navigating.
        show_config_screen(call.app);
        call.reply.resolve(nullptr);
        return true;
    case OwnCommand::save_shop_config: {
        // The whole call moves into the task, which answers the page when done.
        auto moved = std::make_shared<shell::Invocation>(std::move(call));
        // The probe goes the way the page will go: through the desktop's proxy settings.
        http::ClientConfig probe;
        probe.proxy = shell::system_proxy_route;
        // SaveDone is a std::function and needs a copyable callable, so the callback holds the
        // call through a shared_ptr. That copy also keeps reply alive after dispatch has returned.
        shop::save_shop_config(
            moved->args, [app = moved->app] { return app.config_dir(); }, moved->app.runtime(),
            [moved](std::expected<nlohmann::json, std::string> answer) {
                if (answer) {
                    moved->reply.resolve(std::move(*answer));
                } else {
                    moved->reply.reject(std::move(answer.error()));
                }
            },
            std::move(probe));
        return true;
    }
    }
    // Every case above returns, so only a value outside the enumerators gets here.
    return false;
}

}  // namespace kaldo::app
