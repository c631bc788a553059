# shellcheck shell=bash
# What a screen reader reads of the selection page and of the menu, through AT-SPI on the
# user's session bus: the field "Magasin", the button "Se connecter", and after a refusal
# the field marked invalid with the page's sentence in its status line; the menu bar and
# its menu under French names, never a widget's class name.
#
# GTK 4 before 4.14 cannot take in the page's tree, which the engine keeps in its web
# process (see the README): there the page's part is noted and left out, unless the page
# is there after all, and then it is checked as on GTK 3.

# The user's session bus and the accessibility bus started on it, as a desktop session has.
start_accessibility_bus() {
    local user_env=(PATH=/usr/bin:/bin HOME="$USER_DIR/home" XDG_RUNTIME_DIR="$USER_DIR/runtime")
    SESSION_BUS="unix:path=$USER_DIR/runtime/bus"
    env -i "${user_env[@]}" dbus-daemon --session --fork --print-pid=3 --address="$SESSION_BUS" 3> "$WORK/dbus.pid" ||
        fail "cannot start a session bus"
    env -i "${user_env[@]}" DBUS_SESSION_BUS_ADDRESS="$SESSION_BUS" \
        /usr/libexec/at-spi-bus-launcher --launch-immediately > "$WORK/at-spi.log" 2>&1 &
    ATSPI_PID=$!
    wait_until 15 accessibility_bus_up || fail "the accessibility bus did not start"
}
accessibility_bus_up() {
    DBUS_SESSION_BUS_ADDRESS="$SESSION_BUS" dbus-send --session --print-reply --dest=org.a11y.Bus \
        /org/a11y/bus org.a11y.Bus.GetAddress > /dev/null 2>&1
}
stop_accessibility_bus() {
    kill "$ATSPI_PID" 2>/dev/null
    kill "$(cat "$WORK/dbus.pid")" 2>/dev/null
}

# read_tree: the program's tree into TREE (atspi_tree.py's lines), read as the user.
read_tree() {
    TREE=$(env -i PATH=/usr/bin:/bin HOME="$USER_DIR/home" XDG_RUNTIME_DIR="$USER_DIR/runtime" \
        DBUS_SESSION_BUS_ADDRESS="$SESSION_BUS" timeout 30 /usr/bin/python3 "$HERE/atspi_tree.py" "$APP_PID" 2> "$WORK/atspi-tree.err")
}

# objects ROLE [NAME]: "states<TAB>text" of each object of that role (and name).
objects() { awk -F'\t' -v r="$1" -v n="${2-}" -v any="${2+no}" 'NR > 1 && $2 == r && (any != "no" || $3 == n) {print $4 "\t" $5}' <<< "$TREE"; }
has_object() { [ -n "$(objects "$@")" ]; }

tree_has() {  # tree_has ROLE NAME: read again until that object is there
    read_tree && has_object "$1" "$2"
}

status_is() { read_tree && [ "$(objects 'status bar' | cut -f2)" == "$1" ]; }

# The page's part of the tree is there: on GTK 3 always, on GTK 4 only from 4.14 on.
page_in_tree() { has_object entry Magasin; }
page_expected() {
    local toolkit version
    IFS=$'\t' read -r _ toolkit version <<< "$(head -n 1 <<< "$TREE")"
    [ "$toolkit" != GTK ] || [ "$(printf '%s\n' 4.14 "$version" | sort -V | head -n 1)" == 4.14 ]
}

# check_page WHAT FIELD_STATES STATUS_TEXT: the field, the button and the status line.
check_page() {
    expect_eq "$(objects entry Magasin | cut -f1 | grep -c 'invalid entry')" "$2" "$1: the field «Magasin» marked invalid (1) or not (0)"
    if has_object 'push button' 'Se connecter'; then
        note "ok: $1: the button «Se connecter»"
    else
        problem "$1: no push button «Se connecter» in the tree"
    fi
    expect_eq "$(objects 'status bar' | cut -f2)" "$3" "$1: the page's status line"
}

# check_menu_names: the bar and its open menu are named as the user sees them.
check_menu_names() {
    if has_object 'menu bar' 'Menu principal'; then
        note "ok: the menu bar is «Menu principal»"
    else
        problem "no menu bar named «Menu principal»: $(awk -F'\t' '$2 == "menu bar" {print "«" $3 "»"}' <<< "$TREE")"
    fi
    local class_names
    class_names=$(awk -F'\t' 'NR > 1 && $2 ~ /^(menu|menu bar|menu item|popup menu)$/ && $3 ~ /^(Gtk|Gdk)[A-Z]/ {print $2 " «" $3 "»"}' <<< "$TREE")
    expect_eq "$class_names" "" "no menu object named after its widget class"
}

flow() {
    new_user reader
    start_accessibility_bus
    # As in a desktop session: the session bus given, the accessibility bridge not refused.
    launch reader env -u NO_AT_BRIDGE DBUS_SESSION_BUS_ADDRESS="$SESSION_BUS" "$PROGRAM"
    wait_selection_page 45
    wait_until 30 tree_has frame KALDO || fail "the window is not in the accessibility tree: $(head -c 300 "$WORK/atspi-tree.err")"
    note "toolkit: $(head -n 1 <<< "$TREE" | cut -f2-)"

    local page=true
    if ! wait_until 15 tree_has entry Magasin; then
        if page_expected; then
            problem "the page is not in the accessibility tree: $(grep -c . <<< "$TREE") objects, no entry «Magasin»"
        else
            note "the page is not in the tree: this GTK 4 cannot take in the web process's tree (README)"
        fi
        page=false
    fi
    $page && check_page idle 0 ""

    check_menu_names
    note "the menu, opened with F10"
    keys F10
    wait_until 10 menu_open || fail "F10 opened no menu"
    if wait_until 15 tree_has menu KALDO; then
        note "ok: the open menu is «KALDO»"
        local items
        items=$(awk -F'\t' '$2 == "menu item" && ($3 == "Changer de magasin" || $3 == "Quitter") {print $3}' <<< "$TREE" | sort -u | tr '\n' ,)
        expect_eq "$items" "Changer de magasin,Quitter," "the open menu's entries"
    else
        problem "no menu named «KALDO» once open: $(awk -F'\t' '$2 ~ /menu/ {print $2 " «" $3 "»"}' <<< "$TREE" | tr '\n' ' ')"
    fi
    check_menu_names
    keys Escape
    wait_until 10 menu_closed || fail "Escape left the menu open"

    # Refusals: by the page (an empty field) and by the shell (the shop's server fails).
    local refusals=(
        "|Merci de saisir un sous-domaine."
        "status-503|https://status-503.kaldo.app a répondu avec une erreur serveur (503 Service Unavailable)."
    )
    local entry typed sentence
    for entry in "${refusals[@]}"; do
        typed=${entry%%|*} sentence=${entry#*|}
        note "refused: «$typed»"
        click_field
        keys ctrl+a
        if [ -n "$typed" ]; then type_text "$typed"; else keys BackSpace; fi
        submit_keys Return
        wait_until 20 error_shown || problem "«$typed»: no error shown ($(error_state))"
        $page || continue
        # The engine tells the tree of the new text a little after painting it.
        wait_until 10 status_is "$sentence" || true
        check_page "«$typed» refused" 1 "$sentence"
    done
    shot refused

    stop_app
    stop_accessibility_bus
}
