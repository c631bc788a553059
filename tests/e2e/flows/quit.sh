# shellcheck shell=bash
# Quitting through the menu, reached with the keyboard, or with its shortcut Ctrl+Q, ends
# the program cleanly and changes nothing stored, from the shop's site as from the
# selection page.

# quit_and_check NAME KEYS...: quits with KEYS ("menu" for the menu's last entry) and checks
# how the program ends.
quit_and_check() {
    local name=$1
    shift
    if [ "$1" == menu ]; then menu_by_keys Up "${QUIT_SHOT:-}"; else keys "$@"; fi
    if wait_until 10 app_gone; then
        local status=0
        wait "$APP_PID" || status=$?
        expect_eq "$status" 0 "$name: exit status"
    else
        problem "$name: the program is still running 10 s after quitting"
        stop_app
    fi
    APP_PID=
    if wait_until 10 no_engine_processes; then
        note "ok: $name: no web engine process left"
    else
        problem "$name: web engine processes left: $(pgrep -l '^WebKit' | tr '\n' ' ')"
    fi
    expect_eq "$(visible_windows --name '^KALDO' | grep -c .)" 0 "$name: no window left"
    forget_app
    passwd_home_untouched
}

flow() {
    new_user from-shop
    write_config "$(config_bytes maboutique.kaldo.app)"
    remember_config
    launch from-shop
    wait_shop_page 30 || fail "the stored shop's page is not shown"
    shot before-quit-from-shop
    QUIT_SHOT=menu-open-quit-selected quit_and_check "menu Quit on the shop's site" menu
    config_unchanged "config.json unchanged"

    new_user from-selection-page
    launch from-selection-page
    wait_selection_page
    type_text "autre"
    quit_and_check "menu Quit on the selection page, a name typed but not sent" menu
    if [ -e "$CONFIG_FILE" ]; then
        problem "quitting stored something: $(cat "$CONFIG_FILE")"
    else
        note "ok: nothing stored"
    fi
    expect_eq "$(requests "$WORK/shop.log" | awk -F'\t' '$1 == "autre.kaldo.app"' | wc -l)" 0 \
        "no request for the name that was not sent"

    new_user shortcut
    write_config "$(config_bytes maboutique.kaldo.app)"
    remember_config
    launch shortcut
    wait_shop_page 30 || fail "the stored shop's page is not shown"
    quit_and_check "Ctrl+Q on the shop's site" ctrl+q
    config_unchanged "config.json unchanged"
}
