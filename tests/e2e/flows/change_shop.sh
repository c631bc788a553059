# shellcheck shell=bash
# "KALDO" > "Changer de magasin" brings the selection page back over the shop's site, with
# the stored shop already in the field, and changes nothing stored.

shop_visited_since() {  # shop_visited_since MARK HOST
    requests "$WORK/shop.log" "$1" | awk -F'\t' -v h="$2" '$1 == h && $3 != "-" {f = 1} END {exit !f}'
}

flow() {
    new_user regular
    write_config "$(config_bytes maboutique.kaldo.app)"
    remember_config
    launch with-stored-shop
    wait_until 30 shop_visited_since 0 maboutique.kaldo.app || fail "the stored shop was not opened"
    wait_shop_page 20 || fail "the shop's page is not shown"
    shot shop-page-before-change

    note "menu by keyboard: F10, first entry, Return"
    local mark
    mark=$(log_mark "$WORK/shop.log")
    menu_by_keys Down menu-open-change-shop-selected
    wait_selection_page 30
    shot selection-page-after-change-by-keyboard
    expect_eq "$(title)" "KALDO - Changer de magasin" "window title after the change request"
    wait_field_text maboutique.kaldo.app 15
    expect_eq "$FIELD_TEXT" maboutique.kaldo.app "the field holds the stored shop"
    shot selection-page-prefilled
    config_unchanged "config.json unchanged"
    expect_eq "$(requests "$WORK/shop.log" "$mark" | wc -l)" 0 "no request to any shop (no probe)"
    expect_eq "$(window_size)" "1280x800" "window size unchanged"

    note "menu by mouse while the selection page is shown: the page loads again"
    keys End
    type_text "-x"
    expect_eq "$(field_text)" "maboutique.kaldo.app-x" "the field takes the typed text"
    menu_first_by_mouse
    wait_field_text maboutique.kaldo.app 15
    expect_eq "$FIELD_TEXT" maboutique.kaldo.app "after the mouse change request the field holds the stored shop again"
    wait_selection_page 20
    shot selection-page-after-change-by-mouse
    expect_eq "$(title)" "KALDO - Changer de magasin" "title after the second change request"
    config_unchanged "config.json still unchanged"
    expect_eq "$(requests "$WORK/shop.log" "$mark" | wc -l)" 0 "still no request to any shop"
    stop_app

    note "leaving without saving: the next start opens the stored shop again"
    mark=$(log_mark "$WORK/shop.log")
    launch after-change
    wait_until 30 shop_visited_since "$mark" maboutique.kaldo.app ||
        problem "the next start did not open the stored shop"
    wait_shop_page 20 || problem "the next start does not show the shop's page"
    shot shop-page-next-start
    expect_eq "$(title)" "KALDO" "the next start has the title KALDO again"
    stop_app

    # A user who wants another shop need not wait for the stored one: here its server
    # never completes the TLS handshake, so its page is still loading when the menu is used.
    note "change request right after start, while the stored shop is still loading"
    new_user impatient
    write_config "$(config_bytes stall.kaldo.app)"
    remember_config
    launch impatient
    menu_by_keys Down
    if selection_page_within 20; then
        wait_field_text stall.kaldo.app 15
        expect_eq "$FIELD_TEXT" stall.kaldo.app "the field holds the stored shop"
    else
        problem "the selection page is not shown when the change is asked during the first load"
    fi
    shot selection-page-during-first-load
    expect_eq "$(title)" "KALDO - Changer de magasin" "title after the early change request"
    config_unchanged "config.json unchanged"
    stop_app
}
