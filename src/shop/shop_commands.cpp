/*
 * Answers the page's read of the stored shop and runs a save as a chain: argument, host rules,
 * probe, then store. The first step to fail sends its error text through finish and ends the
 * chain.
 */
#include "shop/shop_commands.h"

#include <memory>

#include "kaldo/shell/command_args.h"
#include "kaldo/shell/task_runtime.h"
#include "shop/probe.h"
#include "shop/shop_rules.h"

namespace kaldo::shop {

nlohmann::json get_shop_config(const ConfigFolder& folder) {
    auto stored = load_shop_config(folder);
    if (!stored) return nullptr;
    return stored->subdomain;
}

void save_shop_config(nlohmann::json args, FolderLookup folder, shell::TaskRuntime& runtime, SaveDone done,
                      http::ClientConfig client) {
    // Shared by the task, the probe's callback and the refusal path at the end: had done itself
    // moved into the task, nothing would be left to call when spawn refuses it.
    auto finish = std::make_shared<SaveDone>(std::move(done));
    const bool queued = runtime.spawn([args = std::move(args), folder = std::move(folder), &runtime, finish,
                                       client = std::move(client)] {
        auto text = shell::string_arg(args, "save_shop_config", "subdomain");
        if (!text) return (*finish)(std::unexpected(text.error()));
        auto host = shop_host_from_input(*text);
        if (!host) return (*finish)(std::unexpected(host.error()));
        std::string address = shop_address(*host);

        check_shop_reachable(
            address, runtime,
            [host = *host, address, folder, finish](std::expected<void, std::string> reachable) {
                if (!reachable) return (*finish)(std::unexpected(reachable.error()));
                // Runs on a worker after the probe has succeeded, and folder() is looked up only
                // now. The bare host is stored, while the page is answered with the full address.
                if (auto stored = store_shop_config(folder(), ShopConfig{host}); !stored) {
                    return (*finish)(std::unexpected(stored.error()));
                }
                (*finish)(nlohmann::json(address));
            },
            client);
    });
    // A stopping runtime runs nothing more: answering at once is the only answer left.
    if (!queued) (*finish)(std::unexpected(std::string(stopped_runtime_sentence)));
}

}  // namespace kaldo::shop
