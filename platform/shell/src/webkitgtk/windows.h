// What GTK 3 and GTK 4 do alike with a backend's windows: each holds one webview of the
// same label, and is known by that label until it goes. `Record` is the toolkit's own
// account of a window, its GtkWindow in `window`.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "webkitgtk/backend.h"

namespace kaldo::shell::webkitgtk {

// The facts both toolkits read alike: the scale, focus, decoration, the switches but
// minimising, visibility, the theme and the title.
void read_window_facts(GtkWindow* window, core::WindowFacts& facts);

template <class Record>
class WindowBackend : public WebBackend {
public:
    [[nodiscard]] std::optional<core::WindowFacts> window_facts(std::string_view label) override {
        auto* window = find_window(label);
        if (window == nullptr) return std::nullopt;
        core::WindowFacts facts;
        read_window_facts(window->window.get(), facts);
        read_toolkit_facts(*window, facts);
        return facts;
    }

    void close_window(std::string_view label) override {
        if (auto* window = find_window(label)) gtk_window_close(window->window.get());
    }

    void set_title(std::string_view label, const std::string& title) override {
        if (auto* window = find_window(label)) gtk_window_set_title(window->window.get(), title.c_str());
    }

    // GTK has no menu bar of the application's: each window shows its own copy, above its
    // webview and within the window's inner size.
    void set_menu(const std::optional<Menu>& menu) override {
        menu_ = menu;
        for (auto& [label, window] : windows_) show_menu(*window);
    }

    [[nodiscard]] Record* find_window(std::string_view label) {
        const auto found = windows_.find(label);
        return found == windows_.end() ? nullptr : found->second.get();
    }

protected:
    using WebBackend::WebBackend;

    // Puts the application menu (menu()) on the window, in place of what it shows.
    virtual void show_menu(Record& window) = 0;
    [[nodiscard]] const std::optional<Menu>& menu() const noexcept { return menu_; }
    // The facts each toolkit reads its own way: places and sizes, states, the monitors and
    // the pointer.
    virtual void read_toolkit_facts(Record& window, core::WindowFacts& facts) = 0;

    // First in the toolkit backend's destructor: the windows left, for it to destroy. None
    // off the UI thread, where GTK may not be touched: the windows are left to the process.
    [[nodiscard]] std::map<std::string, std::unique_ptr<Record>, std::less<>> windows_to_close() {
        unlink();
        if (!on_ui_thread()) {
            for (auto& [label, window] : windows_) (void)window.release();
            return {};
        }
        downloads.reset();
        return std::move(windows_);
    }

    // A window destroyed (by GTK, or its close) is forgotten and the core told; the
    // handler's id.
    [[nodiscard]] gulong watch_destroy(GtkWindow* window, const std::string& label) {
        return connect_with(window, "destroy", G_CALLBACK(on_window_destroyed), ref(label));
    }

    // Forgets the window of that label if it is still `widget`; false when it was not
    // ours (any more).
    bool forget(std::string_view label, GtkWidget* widget) {
        const auto found = windows_.find(label);
        if (found == windows_.end() || GTK_WIDGET(found->second->window.get()) != widget) return false;
        auto gone = std::move(found->second);
        windows_.erase(found);
        gone.reset();
        if (downloads) downloads->webview_gone(std::string(label));
        links.webview_gone(std::string(label));
        return true;
    }

    std::map<std::string, std::unique_ptr<Record>, std::less<>> windows_;

private:
    static void on_window_destroyed(GtkWidget* widget, gpointer data) {
        // Copied first: forgetting the window below disconnects this handler, and its data.
        const ViewRef ref = *static_cast<ViewRef*>(data);
        auto* backend = static_cast<WindowBackend*>(WebBackend::of(ref.link));
        if (backend != nullptr && backend->forget(ref.label, widget)) backend->events->window_closed(ref.label);
    }
    std::optional<Menu> menu_;
};

}  // namespace kaldo::shell::webkitgtk
