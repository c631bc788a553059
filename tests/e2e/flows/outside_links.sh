# shellcheck shell=bash
# Links that leave the shop, clicked as staff would: a mailto: link, a link to another
# site, a target=_blank link and a window.open from a click each reach the desktop's
# default program once (here a logging stand-in named by the user's mimeapps.list), and
# the shop's page stays shown; a click that opens three windows reaches it once; the
# page's own attempts with no one touching it reach nothing; a target=_blank link of the
# shop opens in the window; a redirect to another site and back, and a form sent to
# another site, stay in the window.

readonly BANK=banque.test

# The desktop's default program for web addresses and mail, as the user's settings name
# it: a script that writes each address it is given on a line of its log.
install_launcher() {
    LAUNCHED="$USER_DIR/launched.log"
    : > "$LAUNCHED"
    local apps="$USER_DIR/home/.local/share/applications"
    mkdir -p "$apps"
    cat > "$USER_DIR/launcher.sh" << EOF
#!/bin/sh
printf '%s\n' "\$1" >> '$LAUNCHED'
EOF
    chmod +x "$USER_DIR/launcher.sh"
    cat > "$apps/kaldo-test-launcher.desktop" << EOF
[Desktop Entry]
Type=Application
Name=Lanceur de test
Exec=$USER_DIR/launcher.sh %u
NoDisplay=true
MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;x-scheme-handler/tel;
EOF
    {
        echo '[Default Applications]'
        local type
        for type in https http mailto tel; do echo "x-scheme-handler/$type=kaldo-test-launcher.desktop"; done
    } > "$USER_DIR/xdg-config/mimeapps.list"
}

launched_count() { grep -c . "$LAUNCHED"; }
launched_is() { [ "$(launched_count)" -eq "$1" ]; }
# What reached the server since MARK, as "host path" lines.
asked_since() { requests "$WORK/shop.log" "$MARK" | awk -F'\t' '{print $1, $2}'; }
bank_asked() { asked_since | grep -q "^$BANK"; }
asked() { asked_since | grep -qx -- "$1"; }

# The page's own attempts, made as it loads, reported once done.
alone_reported() { asked_since | grep -q "^sortie\.$KALDO_BASE_DOMAIN /report?seul="; }

# cell N: the middle of the page's square N (0 to 7: two columns, four rows) in the window.
cell_click() {
    local width height top
    read -r width height < <(window_size | tr x ' ')
    # The page fills the window below the menu bar.
    top=$(( height - PAGE_HEIGHT ))
    xdotool mousemove --window "$APP_WID" $(( width / 4 + ($1 % 2) * width / 2 )) \
        $(( top + PAGE_HEIGHT / 8 + ($1 / 2) * PAGE_HEIGHT / 4 )) click 1
}

# to_desktop N WHAT ADDRESS: a click on square N hands ADDRESS to the desktop, once, and
# the window neither loads it nor leaves the shop's page.
to_desktop() {
    local before
    before=$(launched_count)
    MARK=$(log_mark "$WORK/shop.log")
    cell_click "$1"
    if wait_until 20 launched_is $((before + 1)); then
        expect_eq "$(tail -n 1 "$LAUNCHED")" "$3" "$2: the desktop got the address"
    else
        problem "$2: the desktop got nothing (its log: $(tr '\n' '|' < "$LAUNCHED"))"
    fi
    POLL=0.3 wait_until 10 shop_page_shown || problem "$2: the shop's page is no longer shown"
    shot "$(tr ' ' - <<< "$2")"
    bank_asked && problem "$2: the window loaded $BANK"
    expect_eq "$(launched_count)" $((before + 1)) "$2: the desktop got it once"
}

flow() {
    echo "127.0.0.1 sortie.$KALDO_BASE_DOMAIN $BANK" >> "$WORK/hosts"
    new_user caisse
    install_launcher
    MARK=$(log_mark "$WORK/shop.log")
    write_config "$(config_bytes "sortie.$KALDO_BASE_DOMAIN")"
    launch caisse
    wait_shop_page 60 || fail "the shop's page is not shown"
    # The page's height: the window's, without the menu bar above it.
    PAGE_HEIGHT=$(( $(window_size | cut -dx -f2) - 30 ))
    wait_until 30 alone_reported || fail "the page never reported its own attempts"
    expect_eq "$(launched_count)" 0 "the page's attempts with no one touching it reach no desktop program"
    bank_asked && problem "the page's own window.open loaded $BANK"
    POLL=0.3 wait_until 10 shop_page_shown || problem "the page's own attempts left the shop's page"

    to_desktop 0 "mailto link" "mailto:caisse@kaldo.app?subject=Commande"
    to_desktop 1 "link to another site" "https://$BANK/paiement"
    to_desktop 2 "target=_blank to another site" "https://$BANK/ticket"
    to_desktop 3 "window.open from a click" "https://$BANK/fenetre"
    to_desktop 7 "three window.open from one click" "https://$BANK/triple-1"
    # Nothing more comes later from the same click.
    cell_click 0 && wait_until 20 launched_is 6 || problem "a mailto link after the three windows reached nothing"
    expect_eq "$(sed -n 5p "$LAUNCHED")" "https://$BANK/triple-1" "one click, one window"

    # The shop's own address asked as a new window: loaded in the window.
    MARK=$(log_mark "$WORK/shop.log")
    cell_click 4
    wait_until 20 asked "sortie.$KALDO_BASE_DOMAIN /ticket" || problem "the shop's target=_blank link was not opened in place"
    POLL=0.3 wait_until 10 shop_page_shown || problem "the shop's ticket is not shown"
    wait_until 30 alone_reported || problem "the ticket page did not load"

    # A redirect to another site and back, as a payment takes: in the window, all of it.
    MARK=$(log_mark "$WORK/shop.log")
    cell_click 5
    if wait_until 20 asked "sortie.$KALDO_BASE_DOMAIN /revenu"; then
        note "ok: the redirect went to $BANK and back in the window"
    else
        problem "the redirect did not come back (asked: $(asked_since | tr '\n' '|'))"
    fi
    asked_since | grep -q "^$BANK /aller?retour=" || problem "the window never asked $BANK"
    wait_until 30 alone_reported || problem "the page the redirect came back to did not load"

    # A form sent to another site: in the window (its answer sends it back).
    MARK=$(log_mark "$WORK/shop.log")
    cell_click 6
    wait_until 20 asked "sortie.$KALDO_BASE_DOMAIN /revenu" || problem "the form sent to $BANK did not come back"
    asked_since | grep -q "^$BANK /aller?retour=" || problem "the form was not sent to $BANK in the window"
    wait_until 30 alone_reported || problem "the page the form came back to did not load"
    POLL=0.3 wait_until 10 shop_page_shown || problem "the shop's page is not shown after the form"
    shot after-form

    expect_eq "$(tr '\n' '|' < "$LAUNCHED")" \
        "mailto:caisse@kaldo.app?subject=Commande|https://$BANK/paiement|https://$BANK/ticket|https://$BANK/fenetre|https://$BANK/triple-1|mailto:caisse@kaldo.app?subject=Commande|" \
        "the desktop got each address once, and nothing the page tried alone"
    app_running || problem "the program ended"
    stop_app
}
