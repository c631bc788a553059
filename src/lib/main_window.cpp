/*
 * Chooses the main window's first page from the stored shop and opens the window on it, falling
 * back to the local selection page when there is no usable record.
 */
#include "kaldo/url/url.h"
#include "lib/program.h"

namespace kaldo::app {

shell::StartAddress start_address_for(const std::optional<shop::ShopConfig>& stored) {
    const shell::StartAddress selection_page = shell::AppPath{std::string(selection_page_path)};
    if (!stored) return selection_page;
    // The host as stored: the rules are not applied again here.
    auto address = url::parse("https://" + stored->subdomain);
    if (!address) return selection_page;
    return *address;
}

// Reads the record on the caller's thread, before the window exists; load_shop_config also creates
// a missing config folder.
shell::StartAddress start_address(const shell::AppHandle& app) {
    return start_address_for(shop::load_shop_config(app.config_dir()));
}

std::expected<void, std::string> open_main_window(const shell::AppHandle& app) {
    shell::WindowSpec spec;
    // show_config_screen finds its webview by this same label.
    spec.label = std::string(main_label);
    spec.address = start_address(app);
    spec.title = "KALDO";
    spec.width = 1280;
    spec.height = 800;
    spec.min_size = std::pair{800.0, 600.0};
    spec.resizable = true;
    return app.create_window(spec);
}

}  // namespace kaldo::app
