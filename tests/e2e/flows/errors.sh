# shellcheck shell=bash
# A shop that cannot be used is refused with a French sentence on the page, and the shop
# stored before stays stored. A blank field is refused by the page itself.

# try_shop TYPED: replaces the field's text with TYPED and submits it with Return; the
# page has taken the submission when it returns.
try_shop() {
    click_field
    keys ctrl+a
    if [ -n "$1" ]; then type_text "$1"; else keys BackSpace; fi
    # An empty field is what the page must refuse: seen empty before Return. Under the
    # sanitizers on a loaded machine the field once kept all but its last letter.
    if [ -z "$1" ]; then
        local try
        for try in 1 2 3; do
            wait_field_text "" 0 && break
            note "the field still holds «$FIELD_TEXT» (try $try): cleared again"
            keys ctrl+a BackSpace
        done
    fi
    submit_keys Return
}

# expect_refusal NAME SENTENCE: the page is usable again and shows SENTENCE as an error.
# Consecutive tries expect different sentences, so an old message cannot pass for a new one.
expect_refusal() {
    local got seen="" deadline=$(( $(now_us) + 20000000 ))
    until got=$(message_text); [ "$got" == "$2" ]; do
        [ "$got" != "$seen" ] && note "message meanwhile: «$got»" && seen=$got
        (( $(now_us) < deadline )) || break
        sleep 0.3
    done
    expect_eq "$got" "$2" "$1: the message"
    # A click on the page's background drops the selection the copy made.
    xdotool mousemove --window "$APP_WID" 100 300 click 1
    if wait_until 10 error_shown; then
        note "ok: $1: shown in the error colour, button usable"
    else
        problem "$1: no error colour, or the button is not usable ($(error_state))"
    fi
    shot "$1"
    config_unchanged "$1: the stored shop is kept"
}

flow() {
    new_user unlucky
    write_config "$(config_bytes maboutique.kaldo.app)"
    remember_config
    launch errors
    wait_shop_page 30 || fail "the stored shop's page is not shown"
    menu_by_keys Down
    wait_selection_page 30
    wait_field_text maboutique.kaldo.app 15 || fail "the field never held the stored shop"

    local mark all
    note "a shop whose site answers 503"
    mark=$(log_mark "$WORK/shop.log")
    try_shop status-503
    expect_refusal error-503 "https://status-503.kaldo.app a répondu avec une erreur serveur (503 Service Unavailable)."
    all=$(requests "$WORK/shop.log" "$mark")
    expect_eq "$(cut -f1-3 <<< "$all")" "status-503.kaldo.app	/	-" "one probe of status-503.kaldo.app and no visit"
    click_field
    expect_eq "$(field_text)" "status-503" "the field keeps what was typed"
    expect_eq "$(title)" "KALDO - Changer de magasin" "the window stays on the selection page"

    note "an empty field"
    mark=$(log_mark "$WORK/shop.log")
    try_shop ""
    expect_refusal error-empty "Merci de saisir un sous-domaine."
    expect_eq "$(requests "$WORK/shop.log" "$mark" | wc -l)" 0 "no request for an empty field"

    note "a shop whose name does not resolve"
    mark=$(log_mark "$WORK/shop.log")
    try_shop inconnu
    expect_refusal error-unknown-host \
        "Impossible de joindre https://inconnu.kaldo.app : error sending request for url (https://inconnu.kaldo.app/)"
    expect_eq "$(requests "$WORK/shop.log" "$mark" | wc -l)" 0 "no request reached a server"

    note "a field holding only spaces"
    mark=$(log_mark "$WORK/shop.log")
    try_shop "   "
    expect_refusal error-blank-spaces "Merci de saisir un sous-domaine."
    expect_eq "$(requests "$WORK/shop.log" "$mark" | wc -l)" 0 "no request for a blank field"

    note "a shop whose certificate comes from a CA that the program does not trust"
    mark=$(log_mark "$WORK/shop.log")
    try_shop untrusted
    expect_refusal error-untrusted-certificate \
        "Impossible de joindre https://untrusted.kaldo.app : error sending request for url (https://untrusted.kaldo.app/)"
    expect_eq "$(requests "$WORK/shop.log" "$mark" | wc -l)" 0 "no request got through the refused handshake"

    expect_eq "$(title)" "KALDO - Changer de magasin" "title after the refusals"
    app_running || problem "the program ended"
    stop_app
}
