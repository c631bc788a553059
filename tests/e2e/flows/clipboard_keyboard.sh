# shellcheck shell=bash
# Desktop habits: an address copied elsewhere is pasted with Ctrl+V; the keyboard alone
# (Tab to the button, then Space or Return) chooses a shop as well as Enter in the field.

visits_since() {  # visits_since MARK HOST: the window (user agent) has asked HOST for "/"
    requests "$WORK/shop.log" "$1" | awk -F'\t' -v h="$2" '$1 == h && $2 == "/" && $3 != "-" {f = 1} END {exit !f}'
}

# chosen MARK HOST WHAT [blank]: one probe of HOST's "/", then the window's visit, HOST
# stored, and the shop's page shown (an empty one, for "blank").
chosen() {
    if ! wait_until 30 visits_since "$1" "$2"; then
        problem "$3: the window did not go to https://$2/"
        return
    fi
    local probes
    probes=$(requests "$WORK/shop.log" "$1" | awk -F'\t' '$3 == "-"' | cut -f1,2)
    expect_eq "$probes" "$2	/" "$3: one probe, of https://$2/"
    config_is "$2" "$3: config.json holds $2"
    if [ "${4:-}" == blank ]; then
        POLL=0.3 wait_until 20 selection_page_gone || problem "$3: the selection page is still shown"
    else
        wait_shop_page 20 || problem "$3: the shop's page is not shown"
    fi
}

# change_shop_and_retype STORED TYPED: back to the selection page; once the field holds
# STORED, its text is replaced by TYPED.
change_shop_and_retype() {
    local stored=$1 typed=$2
    menu_by_keys Down
    wait_selection_page 30
    wait_field_text "$stored" 15 || fail "the field never held $stored"
    keys ctrl+a
    type_text "$typed"
}

flow() {
    new_user paster
    launch paste
    wait_selection_page

    local pasted='  https://autre.kaldo.app/caisse?x=1 ' mark
    clip_set "$pasted"
    keys ctrl+v
    shot pasted-address
    expect_eq "$(field_text)" "$pasted" "Ctrl+V pastes the copied address into the field"
    mark=$(log_mark "$WORK/shop.log")
    keys Return
    chosen "$mark" autre.kaldo.app "pasted address"
    shot shop-page-after-paste

    note "Tab to the button, then Space"
    change_shop_and_retype autre.kaldo.app maboutique
    mark=$(log_mark "$WORK/shop.log")
    keys Tab
    shot button-focused-by-tab
    keys space
    chosen "$mark" maboutique.kaldo.app "Tab then Space"

    note "Tab to the button, then Return"
    change_shop_and_retype maboutique.kaldo.app autre
    mark=$(log_mark "$WORK/shop.log")
    keys Tab Return
    chosen "$mark" autre.kaldo.app "Tab then Return"
    expect_eq "$(title)" "KALDO - Changer de magasin" "the title set by the change request stays for the run"

    # An impatient user presses Return again and clicks the button while a slow shop
    # (its site answers after 2 s) is being checked: still one check, one save.
    note "a slow shop, Return pressed twice and the button clicked while it is checked"
    change_shop_and_retype autre.kaldo.app delay-2
    mark=$(log_mark "$WORK/shop.log")
    selection_page_idle || fail "the selection page is not idle"
    local top=$BUTTON_TOP bottom=$BUTTON_BOTTOM
    keys Return
    # The stand-in logs the probe as it arrives and answers it 2 s later: act in between.
    wait_until 10 probe_seen "$mark" delay-2.kaldo.app || fail "no probe of delay-2.kaldo.app"
    page_busy || problem "the page does not look busy while the shop is checked"
    shot busy-while-checking
    keys Return
    xdotool mousemove --window "$APP_WID" $(( $(window_width) / 2 )) $(( (top + bottom) / 2 )) click 1
    # This test server's page for the slow shop is empty.
    chosen "$mark" delay-2.kaldo.app "slow shop, submitted three times" blank
    shot slow-shop-page
    stop_app
}

probe_seen() {  # probe_seen MARK HOST
    requests "$WORK/shop.log" "$1" | awk -F'\t' -v h="$2" '$1 == h && $3 == "-" {f = 1} END {exit !f}'
}

# Busy: the button is drawn at 60 % opacity, so no pixel has the accent colour, while the
# card is still there.
page_busy() { peek && (( $(colour_count "$LAST_SHOT" "$ACCENT") == 0 && $(colour_count "$LAST_SHOT" '#F5F6F8') > 100000 )); }

# Neither the idle nor the busy selection page: none of its accent, none of its background.
selection_page_gone() {
    peek && (( $(colour_count "$LAST_SHOT" "$ACCENT") == 0 && $(colour_count "$LAST_SHOT" '#F5F6F8') < 1000 ))
}
