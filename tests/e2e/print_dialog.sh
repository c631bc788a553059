# shellcheck shell=bash
# The print dialog as the user sees it, for the flows that print (sourced after lib.sh):
# a window of its own beside the program's, its "Imprimer" button, and the PDF that
# printing to a file leaves in the download folder.

other_windows() { visible_windows --name '.' | grep -vx "$APP_WID"; }
print_dialog_open() { [ -n "$(other_windows)" ]; }
print_dialog_closed() { ! print_dialog_open; }

printed_pdf() { head -c 5 "$USER_DIR"/home/Téléchargements/*.pdf 2>/dev/null | grep -q '^%PDF-'; }

# The dialog's "Imprimer" button sits at its bottom right; it is pressed again until the
# dialog goes (it stays insensitive until the printer's row is selected). DIALOG: its
# window.
press_print() {
    local w h
    read -r w h < <(xwininfo -id "$DIALOG" 2>/dev/null | awk '/^ *Width:/ {w = $2} /^ *Height:/ {h = $2} END {print w, h}')
    [ -n "$h" ] && xdotool mousemove --window "$DIALOG" $((w - 63)) $((h - 30)) click 1
    print_dialog_closed
}
