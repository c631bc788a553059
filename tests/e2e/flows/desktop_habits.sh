# shellcheck shell=bash
# What desktop users take for granted on a shop's site: copying its text, and printing
# a receipt through the system's print dialog, which they can cancel.

other_windows() { visible_windows --name '.' | grep -vx "$APP_WID"; }
print_dialog_open() { [ -n "$(other_windows)" ]; }
print_dialog_closed() { ! print_dialog_open; }

flow() {
    new_user cashier
    write_config "$(config_bytes print.kaldo.app)"
    launch receipt
    wait_shop_page 30 || fail "the receipt page is not shown"
    shot receipt-page

    note "copying the page's text"
    CLIP_SENTINEL=nothing-copied
    clip_set "$CLIP_SENTINEL"
    keys ctrl+a ctrl+c
    wait_until 5 clip_changed || problem "Ctrl+C copied nothing from the shop's page"
    case "$(clip_get)" in
        *"Ticket de caisse 42"*"Total 12,50"*) note "ok: the page's text is on the clipboard" ;;
        *) problem "the clipboard holds «$(clip_get)» instead of the page's text" ;;
    esac

    note "window.print() opens the system's print dialog"
    keys p
    wait_until 20 print_dialog_open || fail "no print dialog appeared"
    local dialog
    dialog=$(other_windows | head -n 1)
    note "ok: a print dialog appeared: «$(xdotool getwindowname "$dialog" 2>/dev/null)»"
    import -window root "$SHOTS/$FLOW-print-dialog.png" 2>/dev/null
    xdotool windowfocus --sync "$dialog" 2>/dev/null
    keys Escape
    wait_until 10 print_dialog_closed || problem "Escape did not cancel the print dialog"
    app_running || problem "the program ended with the print dialog"
    expect_eq "$(title)" "KALDO" "the window title is unchanged"
    stop_app
}
