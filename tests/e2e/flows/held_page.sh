# shellcheck shell=bash
# A shop page that holds its page process (an endless script, one that allocates and then
# spins, a loop of alert(), confirm() or prompt(), a loop of print()) strands nobody. With
# that shop stored the program starts to a window whose menu works; "Changer de magasin"
# brings the selection page, and it works (the bridge fills its field in the new page
# process); nothing stored changes, so the next start holds again, and Quit then ends the
# program and its web processes.

readonly HOLDS='boucle gourmand alerte confirme question imprime'

# The held shops' names resolve as the others do: the sandbox's hosts file is bound over
# /etc/hosts, and what is appended to it shows through.
add_held_shop_names() {
    local hold
    for hold in $HOLDS; do echo "127.0.0.1 $hold.$KALDO_BASE_DOMAIN"; done >> "$WORK/hosts"
    getent hosts "boucle.$KALDO_BASE_DOMAIN" | grep -q '^127\.0\.0\.1' || fail "the held shops' names do not resolve"
}

# shop_held_since MARK HOST: the shop's page, drawn, told its server that it holds its process now.
shop_held_since() {
    requests "$WORK/shop.log" "$1" | awk -F'\t' -v h="$2" '$1 == h && $2 == "/tient" {f = 1} END {exit !f}'
}

# start_held HOLD NAME: a start with that shop stored, up to its page holding its process.
start_held() {
    local host="$1.$KALDO_BASE_DOMAIN" mark
    mark=$(log_mark "$WORK/shop.log")
    launch "$1-$2"
    wait_until 30 shop_held_since "$mark" "$host" || fail "$1: the shop's page did not get to hold its process"
}

# A window the page opened over the program's, such as a print dialog (a menu is not one:
# the toolkit draws it override-redirect).
page_dialog_window() {
    local id
    for id in $(visible_windows --name '.' | grep -vx "$APP_WID"); do
        if xwininfo -id "$id" 2>/dev/null | grep -q 'Override Redirect State: no'; then
            echo "$id"
            return 0
        fi
    done
    return 1
}

# over_page_dialogs KEYS CONDITION: the keys to the program's window once the user has
# closed (Escape) the dialog windows the page opened, which take the window's keys while
# they are open (the page gets a few print dialogs in a row before it is refused); true
# once CONDITION holds.
over_page_dialogs() {
    local dialog
    if dialog=$(page_dialog_window); then
        timeout 10 xdotool windowfocus --sync "$dialog" 2>/dev/null && keys Escape
        return 1
    fi
    timeout 10 xdotool windowfocus --sync "$APP_WID" 2>/dev/null
    keys "$1"
    wait_until 5 "$2"
}

# escape_from HOLD: "Changer de magasin" by the keyboard over the held page.
escape_from() {
    local hold=$1 host="$1.$KALDO_BASE_DOMAIN" asked
    new_user "$hold"
    write_config "$(config_bytes "$host")"
    remember_config
    start_held "$hold" start
    shot "$hold-held"
    if ! POLL=0.5 wait_until 60 over_page_dialogs F10 menu_open; then
        problem "$hold: F10 opened no menu over the held page"
        stop_app
        return
    fi
    keys Down
    asked=$(now_us)
    keys Return
    if selection_page_within 30; then
        note "$hold: the selection page is shown $(( ($(now_us) - asked) / 1000 )) ms after the menu entry"
    else
        problem "$hold: no selection page 30 s after the menu entry"
        shot "$hold-no-selection-page"
        stop_app
        return
    fi
    shot "$hold-selection-page"
    expect_eq "$(title)" "KALDO - Changer de magasin" "$hold: window title"
    wait_field_text "$host" 15
    expect_eq "$FIELD_TEXT" "$host" "$hold: the field holds the stored shop"
    config_unchanged "$hold: config.json unchanged"
    stop_app

    note "$hold: the next start holds again; Ctrl+Q ends the program"
    start_held "$hold" again
    if POLL=0.5 wait_until 60 over_page_dialogs ctrl+q app_gone; then
        local status=0
        wait "$APP_PID" || status=$?
        expect_eq "$status" 0 "$hold: exit status after Ctrl+Q"
    else
        problem "$hold: the program is still running 10 s after Ctrl+Q"
        stop_app
    fi
    forget_app
    wait_until 10 no_engine_processes || problem "$hold: web engine processes left: $(pgrep -l '^WebKit' | tr '\n' ' ')"
}

flow() {
    add_held_shop_names
    local hold
    for hold in ${HOLD_ONLY:-$HOLDS}; do escape_from "$hold"; done
}
