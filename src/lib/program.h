// The program's wiring on top of the application shell: the command dispatcher, the
// setup hook, the main window and the shop menu.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kaldo/shell/app.h"
#include "shop/shop_config.h"

namespace kaldo::app {

inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view change_shop_id = "change_shop";
inline constexpr std::string_view change_shop_event = "change-shop-requested";
inline constexpr std::string_view selection_page_path = "index.html";

enum class OwnCommand { get_shop_config,
                        save_shop_config,
                        open_config_screen };

// Exact, case-sensitive comparison with the three names.
[[nodiscard]] std::optional<OwnCommand> own_command(std::string_view name) noexcept;

// The command handler: runs the two quick commands at once, moves a save into a task,
// and leaves unknown names to the shell. UI thread.
bool dispatch(shell::Invocation& call);

// Opens the main window, then installs the menu; the first error ends the program.
[[nodiscard]] std::expected<void, std::string> setup(const shell::AppHandle& app);

// Where the main window starts, given what is stored.
[[nodiscard]] shell::StartAddress start_address_for(const std::optional<shop::ShopConfig>& stored);
[[nodiscard]] shell::StartAddress start_address(const shell::AppHandle& app);
[[nodiscard]] std::expected<void, std::string> open_main_window(const shell::AppHandle& app);

[[nodiscard]] std::expected<void, std::string> install_shop_menu(const shell::AppHandle& app);
void on_menu_event(const shell::AppHandle& app, const shell::MenuEvent& event);
void show_config_screen(const shell::AppHandle& app);

// The menu that install_shop_menu installs: "KALDO" holding "Changer de magasin", a
// separator and the platform's Quit.
[[nodiscard]] shell::Menu shop_menu();

// Builds the application with the compiled-in manifest and runs it; never returns. The
// event loop ends the process; a failed build prints "Erreur lors du lancement de
// l'application KALDO Desktop: " and the shell's description on stderr and exits with
// status 1.
[[noreturn]] void run();

}  // namespace kaldo::app
