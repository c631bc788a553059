# shellcheck shell=bash
# A shop's page cannot take the window with its dialogs: a loop of alert(), confirm() and
# prompt(), or of print(), gets a few dialogs and then refusals, and the menu works all
# along. Ctrl+P prints the page shown through the same print dialog, and a print lands
# in the download folder, never in the program's working folder.

# shellcheck source=../print_dialog.sh
source "$HERE/print_dialog.sh"

# reports HOST: what that shop's page reported, one query a line.
reports() {
    requests "$WORK/shop.log" 0 | awk -F'\t' -v h="$1" '$1 == h && $2 ~ /^\/report\?/ {sub(/^\/report\?/, "", $2); print $2}'
}
reported() { [ -n "$(reports "$1")" ]; }

# A user answering each of the page's dialogs as it comes, until the page says its loop
# is through (the dialogs shown in the page take the keys).
answer_page_dialog() {
    keys Return
    reported alertes.kaldo.app
}

# A user closing each print dialog as it comes (they are windows of their own), until the
# page says its loop is through and the dialogs its rules let through have all come and
# gone. print() does not wait for the dialog: the page may get through its loop while one
# is open. Each dialog seen is noted in $WORK/print-dialogs, one window a line.
escape_print_dialog() {
    local dialog
    dialog=$(other_windows | head -n 1)
    if [ -n "$dialog" ]; then
        grep -qx "$dialog" "$WORK/print-dialogs" 2>/dev/null || echo "$dialog" >> "$WORK/print-dialogs"
        xdotool windowfocus --sync "$dialog" 2>/dev/null && keys Escape
        return 1
    fi
    reported impressions.kaldo.app && [ "$(print_dialogs_seen)" -ge 3 ]
}
print_dialogs_seen() { grep -c . "$WORK/print-dialogs" 2>/dev/null || echo 0; }

# The menu's first entry from the keyboard: its effect is the selection page.
change_shop_works() {
    timeout 10 xdotool windowfocus --sync "$APP_WID" 2>/dev/null || problem "cannot focus the window"
    menu_by_keys Down
    if selection_page_within 20; then
        note "ok: \"Changer de magasin\" shows the selection page"
    else
        problem "\"Changer de magasin\" did not show the selection page"
    fi
    expect_eq "$(title)" "KALDO - Changer de magasin" "window title after the change request"
}

# start_in_folder NAME SHOP: the program started from a working folder of its own
# ($WORK_FOLDER), with that shop stored.
start_in_folder() {
    new_user "$1"
    write_config "$(config_bytes "$2")"
    WORK_FOLDER="$USER_DIR/dossier-de-travail"
    mkdir -p "$WORK_FOLDER"
    pushd "$WORK_FOLDER" > /dev/null || fail "no working folder"
    launch "$1"
    popd > /dev/null || fail "cannot go back"
}

page_dialog_loop() {
    note "a loop of alert(), confirm() and prompt() on load"
    echo "127.0.0.1 alertes.kaldo.app" >> "$WORK/hosts"
    start_in_folder alertes alertes.kaldo.app
    POLL=0.5 wait_until 60 answer_page_dialog || fail "the page's dialog loop never got through"
    shot alert-loop-through
    # The first round was shown and answered (Return: OK, the default text); every
    # later one was refused and answered at once, as dismissed.
    expect_eq "$(reports alertes.kaldo.app | head -n 1)" "confirm-false=59&confirm-true=1&prompt-12=1&prompt-null=59" \
        "the page's answers: one round shown, the others refused"
    note "the page keeps asking: the menu still works"
    change_shop_works
    shot alert-loop-change-shop
    stop_app
}

print_loop() {
    note "a loop of print() on load"
    echo "127.0.0.1 impressions.kaldo.app" >> "$WORK/hosts"
    start_in_folder impressions impressions.kaldo.app
    wait_until 30 print_dialog_open || fail "the page's print() opened no print dialog"
    import -window root "$SHOTS/$FLOW-print-loop-dialog.png" 2>/dev/null
    : > "$WORK/print-dialogs"
    POLL=0.5 wait_until 60 escape_print_dialog || fail "the page's print() loop never got through"
    expect_eq "$(reports impressions.kaldo.app | head -n 1)" "prints=60" "the page's 60 print() calls returned"
    note "the page keeps printing: the menu still works"
    change_shop_works
    shot print-loop-change-shop
    # Three in a row, then refused while the page keeps asking: no fourth dialog came while
    # the menu was used.
    if print_dialog_open; then
        import -window root "$SHOTS/$FLOW-print-loop-still-open.png" 2>/dev/null
        problem "a print dialog opened again while the page kept printing"
    fi
    expect_eq "$(print_dialogs_seen)" 3 "print dialogs the page's loop got"
    stop_app
}

print_key() {
    note "Ctrl+P prints the page shown"
    start_in_folder caissier print.kaldo.app
    wait_shop_page 30 || fail "the receipt page is not shown"
    keys ctrl+p
    wait_until 20 print_dialog_open || fail "Ctrl+P opened no print dialog"
    DIALOG=$(other_windows | head -n 1)
    note "ok: Ctrl+P opened «$(xdotool getwindowname "$DIALOG" 2>/dev/null)»"
    import -window root "$SHOTS/$FLOW-ctrl-p-dialog.png" 2>/dev/null
    timeout 10 xdotool windowfocus --sync "$DIALOG" 2>/dev/null
    note "Return in the print dialog"
    keys Return
    if ! wait_until 10 print_dialog_closed; then
        # Without a print server the one printer is "Imprimer dans un fichier", the list's
        # first row: Return printed nothing until it is chosen.
        xdotool mousemove --window "$DIALOG" 125 86 click 1
        POLL=1 wait_until 30 press_print || fail "the print dialog did not print"
    fi
    if wait_until 60 printed_pdf; then
        note "ok: printed to $(ls "$USER_DIR"/home/Téléchargements/*.pdf)"
    else
        problem "no PDF was printed into the download folder"
    fi
    expect_eq "$(ls "$USER_DIR"/home/Téléchargements/)" "ticket.pdf" "the print is named after the page"
    expect_eq "$(ls -A "$WORK_FOLDER")" "" "nothing written into the program's working folder"
    app_running || problem "the program ended while printing"
    stop_app
}

flow() {
    page_dialog_loop
    print_loop
    print_key
}
