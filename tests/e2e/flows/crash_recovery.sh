# shellcheck shell=bash
# The window never stays blank: when the web engine's page process is killed (kill -9, as
# a crash or the out-of-memory killer would), the shop's site or the selection page comes
# back by itself, a few times at most in a minute; past that the shell's French page says
# so, with "Réessayer", and the menu still brings the selection page. When the engine's
# network process is killed, the shop's site, a save and "Changer de magasin" go on
# working. Nothing stored changes on the way.

engine_processes() {  # engine_processes NAME: the pids of the program's engine processes of that kind
    pgrep -f "/WebKit$1( |$)"
}

# settled NAME: every such process has run for a second at least. The engine aborts the
# program when a process it is starting dies before it has said its pid, which no kill of
# a running page process can cause: a kill waits until none is starting (a spare process,
# or the new one of a change of site).
settled() {
    local pid age
    for pid in $(engine_processes "$1"); do
        age=$(ps -o etimes= -p "$pid" 2>/dev/null) || continue
        (( age >= 1 )) || return 1
    done
}

# kill_engine NAME: kill -9 of every such process, once none is starting; fails when there
# was none.
kill_engine() {
    local pids
    wait_until 20 settled "$1" || fail "a $1 is still starting after 20 s"
    pids=$(engine_processes "$1" | tr '\n' ' ')
    [ -n "$pids" ] || fail "no $1 to kill"
    # shellcheck disable=SC2086
    kill -KILL $pids
    KILLED_PIDS=$pids
    note "killed $1: $pids"
}

# The killed processes are gone (the next look then sees what the window does without them).
killed_gone() {
    local pid
    for pid in $KILLED_PIDS; do kill -0 "$pid" 2>/dev/null && return 1; done
    return 0
}

shop_gets_since() {  # shop_gets_since MARK HOST PATH: page requests (with a user agent: not the probe)
    requests "$WORK/shop.log" "$1" | awk -F'\t' -v h="$2" -v p="$3" '$1 == h && $2 == p && $3 != "-"' | wc -l
}
shop_asked_since() { (( $(shop_gets_since "$@") > 0 )); }

# page_says TEXT: the page shown holds TEXT, as Ctrl+A, Ctrl+C copies it.
page_says() { [[ "$(copy_with ctrl+a ctrl+c)" == *"$1"* ]]; }

# After a kill the window keeps its last frame until it redraws: look only after a redraw.
shop_back_within() {  # shop_back_within SECONDS
    redraw_window
    wait_shop_page "$1"
}
selection_back_within() {
    redraw_window
    selection_page_within "$1"
}

# What the window shows when no page process draws into it: one flat colour under the menu bar.
blank_page() {
    peek || return 1
    local height
    height=$(window_size)
    height=${height#*x}
    convert "$LAST_SHOT" -crop "1280x$((height - 40))+0+40" +repage "$WORK/page-area.ppm" 2>/dev/null || return 1
    [ "$(colour_total "$WORK/page-area.ppm")" -le 2 ]
}

web_process_on_the_shop_page() {
    note "the web process dies while the shop's page is shown"
    new_user shop-crash
    write_config "$(config_bytes maboutique.kaldo.app)"
    remember_config
    launch shop-crash
    wait_shop_page 30 || fail "the stored shop's page is not shown"
    kill_engine WebProcess
    wait_until 10 killed_gone || fail "the killed web process is still there"
    shop_back_within 15 || problem "the shop's page did not come back within 15 s"
    shot shop-after-web-process-killed
    expect_eq "$(title)" "KALDO" "the window title is unchanged"
    expect_eq "$(window_size)" "1280x800" "the window size is unchanged"
    config_unchanged "config.json unchanged by the reload"

    note "the web process dies while the selection page is shown"
    menu_by_keys Down
    wait_selection_page 30
    wait_field_text maboutique.kaldo.app 15 || problem "the selection page was not prefilled before the kill"
    kill_engine WebProcess
    wait_until 10 killed_gone || fail "the killed web process is still there"
    selection_back_within 20 || problem "the selection page did not come back within 20 s"
    shot selection-after-web-process-killed
    wait_field_text maboutique.kaldo.app 15
    expect_eq "$FIELD_TEXT" maboutique.kaldo.app "the selection page that came back is prefilled"
    expect_eq "$(title)" "KALDO - Changer de magasin" "the window title is unchanged"
    config_unchanged "config.json unchanged by the reload"

    note "the selection page that came back works: a save"
    save_other_shop
    stop_app
}

config_holds() { cmp -s <(config_bytes "$1") "$CONFIG_FILE"; }

# save_other_shop: on the selection page shown, the user replaces the field by "autre" and
# saves; the shop is stored and the window goes there.
save_other_shop() {
    local mark
    mark=$(log_mark "$WORK/shop.log")
    keys ctrl+a
    type_text autre
    keys Return
    wait_until 30 config_holds autre.kaldo.app || problem "the save did not store the new shop"
    config_is autre.kaldo.app "config.json holds the new shop"
    wait_shop_page 30 || problem "the new shop's page is not shown after the save"
    expect_eq "$(shop_gets_since "$mark" autre.kaldo.app /)" 1 "the window went to the new shop"
}

web_process_killed_again_and_again() {
    note "a burst of kills: reloads stop at the cap, the menu still brings the selection page"
    new_user burst
    write_config "$(config_bytes maboutique.kaldo.app)"
    remember_config
    launch burst
    wait_shop_page 30 || fail "the stored shop's page is not shown"
    local round mark slowest=0 started took
    # The reloads may come from the engine's cache: what counts is what the window shows.
    for round in 1 2 3; do
        started=$(now_us)
        kill_engine WebProcess
        wait_until 10 killed_gone || fail "the killed web process is still there"
        shop_back_within 20 || fail "kill $round: the shop's page did not come back"
        took=$(( ($(now_us) - started) / 1000 ))
        (( took > slowest )) && slowest=$took
        note "ok: kill $round: the shop's page is back after $took ms"
    done
    mark=$(log_mark "$WORK/shop.log")
    kill_engine WebProcess
    wait_until 10 killed_gone || fail "the killed web process is still there"
    # Past the cap the shell's own page stands in for the dead one, not its frozen frame.
    redraw_window
    POLL=1 wait_until 20 page_says "Le site du magasin s'est arrêté plusieurs fois" ||
        problem "the fourth kill does not end on the French page"
    # No reload is coming: for three times as long as the slowest reload took, the shop's
    # page does not come back (a reloaded page would draw itself) and nothing asks for it.
    local quiet=$(( slowest * 3 / 1000 + 3 ))
    note "watching ${quiet} s for a reload that must not come (slowest reload: ${slowest} ms)"
    if POLL=0.5 wait_until "$quiet" shop_page_shown; then
        problem "a fourth kill within the minute was reloaded"
    fi
    blank_page && problem "the window shows the dead page's blank frame"
    shot french-page-after-fourth-kill
    expect_eq "$(shop_gets_since "$mark" maboutique.kaldo.app /)" 0 "no reload after the fourth kill"
    app_running || fail "the program died"

    note "a fifth kill, of the French page's process: the French page again"
    kill_engine WebProcess
    wait_until 10 killed_gone || fail "the killed web process is still there"
    redraw_window
    POLL=1 wait_until 20 page_says "Le site du magasin s'est arrêté plusieurs fois" ||
        problem "the fifth kill does not end on the French page"
    blank_page && problem "the window shows the dead page's blank frame after the fifth kill"
    shot french-page-after-fifth-kill
    expect_eq "$(shop_gets_since "$mark" maboutique.kaldo.app /)" 0 "no reload of the shop after the fifth kill"

    note "Réessayer brings the shop's page back"
    keys Return
    wait_until 20 shop_asked_since "$mark" maboutique.kaldo.app / || problem "Réessayer did not ask for the shop's page"
    shop_back_within 20 || problem "the shop's page did not come back after Réessayer"

    note "the menu by mouse brings the selection page"
    menu_first_by_mouse
    wait_selection_page 30
    wait_field_text maboutique.kaldo.app 15
    expect_eq "$FIELD_TEXT" maboutique.kaldo.app "the selection page from the mouse is prefilled"
    shot selection-after-cap-by-mouse
    note "the menu by keyboard, after one more kill"
    kill_engine WebProcess
    wait_until 10 killed_gone || fail "the killed web process is still there"
    menu_by_keys Down
    wait_selection_page 30
    wait_field_text maboutique.kaldo.app 15
    expect_eq "$FIELD_TEXT" maboutique.kaldo.app "the selection page from the keyboard is prefilled"
    shot selection-after-cap-by-keyboard
    config_unchanged "config.json unchanged through the burst"
    stop_app
}

network_process_killed() {
    note "the network process dies while the shop's page is shown"
    new_user network
    # A stored host with a path opens that page: here one big link to the shop's home.
    write_config "$(config_bytes maboutique.kaldo.app/liens)"
    remember_config
    launch network
    wait_until 30 shop_asked_since 0 maboutique.kaldo.app /liens || fail "the stored page was not opened"
    wait_shop_page 30 || fail "the stored shop's page is not shown"
    kill_engine NetworkProcess
    wait_until 10 killed_gone || fail "the killed network process is still there"

    note "the user clicks a link of the shop's site"
    local mark
    mark=$(log_mark "$WORK/shop.log")
    xdotool mousemove --window "$APP_WID" 640 400 click 1
    wait_until 20 shop_asked_since "$mark" maboutique.kaldo.app / ||
        problem "the link of the shop's site reached no server"
    shop_back_within 20 || problem "the shop's home page is not shown after the link"
    shot shop-after-network-process-killed
    config_unchanged "config.json unchanged"

    note "a save"
    menu_by_keys Down
    wait_selection_page 30
    wait_field_text maboutique.kaldo.app/liens 15
    expect_eq "$FIELD_TEXT" maboutique.kaldo.app/liens "the selection page is prefilled"
    save_other_shop

    note "Changer de magasin"
    menu_first_by_mouse
    wait_selection_page 30
    wait_field_text autre.kaldo.app 15
    expect_eq "$FIELD_TEXT" autre.kaldo.app "the selection page is prefilled with the new shop"
    expect_eq "$(title)" "KALDO - Changer de magasin" "the menu retitled the window"
    app_running || problem "the program is no longer running"
    stop_app
}

flow() {
    web_process_on_the_shop_page
    web_process_killed_again_and_again
    network_process_killed
}
