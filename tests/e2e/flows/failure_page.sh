# shellcheck shell=bash
# When the shop's site cannot be shown, the window shows the shell's own page, in French,
# naming the shop and why; it tries again by itself and the shop's page takes its place
# as soon as the server answers. A certificate for another name is refused with the
# sentence for that cause. The context menu is the shell's: "Recharger" first on a page
# without a selection, no going back.

# page_text: what the page shown copies with Ctrl+A, Ctrl+C, as a user would take it.
page_text() { copy_with ctrl+a ctrl+c; }
page_says() { [[ "$(page_text)" == *"$1"* ]]; }

shop_gets_since() {  # shop_gets_since LOG MARK HOST PATH: page requests (with a user agent: not the probe)
    requests "$1" "$2" | awk -F'\t' -v h="$3" -v p="$4" '$1 == h && $2 == p && $3 != "-"' | wc -l
}

reloaded_since() { (( $(shop_gets_since "$WORK/shop-back.log" "$1" maboutique.kaldo.app /) >= 1 )); }

shop_server_gone() { ! ss -Htln 'sport = :443' | grep -q .; }

server_down_at_start() {
    note "the stored shop's server is down when the program starts"
    kill "${SERVER_PIDS[0]}"
    wait_until 10 shop_server_gone || fail "the shop server did not stop"
    new_user down
    write_config "$(config_bytes maboutique.kaldo.app)"
    remember_config
    launch down
    POLL=1 wait_until 30 page_says "Le serveur maboutique.kaldo.app a refusé la connexion." ||
        fail "the French page naming the refused connection is not shown (copied: «$(page_text)»)"
    shot refused
    shop_page_shown && problem "the failure page looks like a shop page"
    expect_eq "$(title)" "KALDO" "the window title is unchanged"

    note "the server comes back: the shop's page appears with no input"
    start_server shop-back 443
    # The page's own tries come 2, 4, 8, 16 then 30 s apart: on a loaded machine the French
    # page may be seen late, once the next try is already 16 s away.
    wait_shop_page 35 || problem "the shop's page did not appear within 35 s of the server coming back"
    shot shop-back
    (( $(shop_gets_since "$WORK/shop-back.log" 0 maboutique.kaldo.app /) >= 1 )) ||
        problem "the shop's page was not asked of the server"
    config_unchanged "config.json unchanged"

    note "the context menu: Recharger, and no way back to the failure page"
    local mark
    mark=$(log_mark "$WORK/shop-back.log")
    xdotool mousemove --window "$APP_WID" 640 400 click 3
    wait_until 10 menu_open || fail "no context menu after a right click"
    shot context-menu
    # The middle of the menu: its one entry when it has no other.
    local x y w h
    read -r x y w h < <(menu_popup)
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
    wait_until 10 menu_closed || problem "the context menu stayed open"
    wait_until 15 reloaded_since "$mark" ||
        problem "the first entry of the context menu did not reload the shop's page"
    wait_shop_page 15 || problem "the shop's page is not shown after Recharger"
    keys alt+Left
    if POLL=0.5 wait_until 3 page_says "refusé"; then problem "going back brought the failure page"; fi
    stop_app
}

certificate_for_another_name() {
    note "the stored shop's certificate is for another name"
    new_user wrongname
    write_config "$(config_bytes wrongname.kaldo.app)"
    launch wrongname
    POLL=1 wait_until 30 page_says \
        "Le certificat du serveur wrongname.kaldo.app a été refusé : il est établi pour un autre nom." ||
        fail "the French sentence for a certificate of another name is not shown (copied: «$(page_text)»)"
    shot wrong-name
    note "F5 tries again, and the page stays the shell's"
    local mark
    mark=$(log_mark "$WORK/shop-back.log")
    keys F5
    POLL=1 wait_until 15 page_says "il est établi pour un autre nom." || problem "F5 lost the failure page"
    expect_eq "$(requests "$WORK/shop-back.log" "$mark" | wc -l)" 0 "no request reached a page past the refused certificate"
    stop_app
}

flow() {
    server_down_at_start
    certificate_for_another_name
}
