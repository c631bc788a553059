# shellcheck shell=bash
# The program started again while it runs, as people do when its window is behind another
# one: the running window comes to the front with the keyboard focus, and the new start
# ends at once with status 0, with no window, no web engine and no write of its own. Two
# starts at once make one window. After the running program is killed with SIGKILL, a
# start is an ordinary one, which the next start finds in its turn.

# start_again NAME [VAR=VALUE...]: one more start of the program as the current user's,
# with VAR=VALUE over its environment; waits for its end and sets AGAIN_STATUS and
# AGAIN_LOG.
start_again() {
    AGAIN_LOG="$WORK/$1-program.log"
    shift
    program_env
    env -i "${PROGRAM_ENV[@]}" "$@" "$PROGRAM" > "$AGAIN_LOG" 2>&1 &
    AGAIN_PID=$!
    if ! wait_until 20 again_gone; then
        problem "the start again ($AGAIN_LOG) still runs after 20 s"
        kill -KILL "$AGAIN_PID" 2>/dev/null
    fi
    AGAIN_STATUS=0
    wait "$AGAIN_PID" || AGAIN_STATUS=$?
}
again_gone() { ! kill -0 "$AGAIN_PID" 2>/dev/null; }

# cover_window: another program's window over the whole screen, with the keyboard focus.
cover_window() {
    if [ -z "${OTHER_WID:-}" ]; then
        xev -geometry 1600x1000+0+0 -name autre-programme > /dev/null 2>&1 &
        OTHER_PID=$!
        wait_until 10 other_window || fail "the other program's window did not appear"
    fi
    xdotool windowraise "$OTHER_WID"
    timeout 10 xdotool windowfocus --sync "$OTHER_WID" 2>/dev/null || fail "cannot focus the other program's window"
    wait_until 10 above "$OTHER_WID" "$APP_WID" || fail "the other program's window is not over the program's"
}
other_window() { OTHER_WID=$(visible_windows --name '^autre-programme$' | head -n 1); [ -n "$OTHER_WID" ]; }

# There is no window manager: the X server's own input focus is what the user types into.
focus_is() { [ "$(xdotool getwindowfocus 2>/dev/null)" == "$1" ]; }

# above A B: window A is higher in the stacking order than window B (xwininfo lists the
# root's children top first).
above() {
    local a b
    a=$(printf '0x%x' "$1") b=$(printf '0x%x' "$2")
    xwininfo -root -children | awk -v a="$a" -v b="$b" '
        $1 == a && !seen_b {found = 1} $1 == b {seen_b = 1} END {exit !found}'
}

# brought_forward WHAT: the program's window is on top with the focus again.
brought_forward() {
    if POLL=0.2 wait_until 10 focus_is "$APP_WID"; then
        note "ok: $1: the window has the keyboard focus"
    else
        problem "$1: the keyboard focus is on $(xdotool getwindowfocus 2>/dev/null), not on the window $APP_WID"
    fi
    if wait_until 10 above "$APP_WID" "$OTHER_WID"; then
        note "ok: $1: the window is over the other program's"
    else
        problem "$1: the window stays under the other program's"
    fi
}

# The processes of the current user's program and what it started (they keep its
# environment), and the parent of one.
user_processes() {
    local environ
    for environ in /proc/[0-9]*/environ; do
        grep -qzx "XDG_RUNTIME_DIR=$USER_DIR/runtime" "$environ" 2>/dev/null && basename "$(dirname "$environ")"
    done
}
parent_of() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f2; }
descends_from() {  # descends_from PID ANCESTOR
    local pid=$1
    while [ -n "$pid" ] && [ "$pid" -gt 1 ]; do
        [ "$pid" == "$2" ] && return 0
        pid=$(parent_of "$pid")
    done
    return 1
}

# one_of_each WHAT: one program, whose tree holds every process of the user's; one window.
one_of_each() {
    local pid programs=0 strays=()
    for pid in $(user_processes); do
        [ "$(readlink "/proc/$pid/exe")" == "$PROGRAM" ] && programs=$((programs + 1))
        descends_from "$pid" "$APP_PID" || strays+=("$pid:$(cat "/proc/$pid/comm" 2>/dev/null)")
    done
    expect_eq "$programs" 1 "$1: programs running for the user"
    expect_eq "${strays[*]}" "" "$1: processes outside the running program's tree"
    expect_eq "$(visible_windows --name '^KALDO' | grep -c .)" 1 "$1: windows named KALDO"
    expect_eq "$(visible_windows --class "^$KALDO_IDENTIFIER\$" | grep -c .)" 1 "$1: windows of the program's class"
}

# nothing_written WHAT MARK: nothing in the configuration folder changed after MARK.
nothing_written() {
    local changed
    changed=$(find "$USER_DIR/xdg-config" -newer "$2" 2>/dev/null)
    expect_eq "$changed" "" "$1: nothing written in the configuration folder"
}

flow() {
    # The stored shop's site is shown; the window is behind another program's.
    new_user behind
    write_config "$(config_bytes maboutique.kaldo.app)"
    remember_config
    launch first
    wait_shop_page 30 || fail "the stored shop's page is not shown"
    cover_window
    local mark="$USER_DIR/mark"
    touch "$mark"
    start_again again
    expect_eq "$AGAIN_STATUS" 0 "a start while the program runs: exit status"
    expect_eq "$(head -c 300 "$AGAIN_LOG")" "" "a start while the program runs: what it prints"
    brought_forward "a start while the program runs"
    app_running || fail "the running program ended"
    one_of_each "after a start while the program runs"
    config_unchanged "config.json unchanged"
    nothing_written "a start while the program runs" "$mark"
    wait_shop_page 10 || problem "the shop's page is no longer shown"
    shot brought-forward

    # Without a display no toolkit and no web engine can start: this one ends with 0 all
    # the same, as it needs neither to ask for the window.
    cover_window
    start_again without-display DISPLAY=
    expect_eq "$AGAIN_STATUS" 0 "a start without a display while the program runs: exit status"
    brought_forward "a start without a display"
    one_of_each "after a start without a display"
    config_unchanged "config.json unchanged"
    stop_app

    # Killed with SIGKILL: its lock goes with it, its socket stays behind.
    new_user killed
    launch before-kill
    wait_selection_page
    kill -KILL "$APP_PID"
    { wait "$APP_PID"; } 2>/dev/null
    APP_PID='' APP_WID=''
    wait_until 10 no_engine_processes || note "web engine processes still alive after 10 s"
    if [ -S "$USER_DIR/runtime/$KALDO_IDENTIFIER.instance/socket" ]; then
        note "ok: the killed program left its socket behind"
    else
        problem "the killed program left no socket: the next start does not meet a stale one"
    fi
    launch after-kill
    wait_selection_page
    shot after-kill
    note "ok: after a kill -9, a start shows its window and the selection page"
    cover_window
    start_again after-kill-again
    expect_eq "$AGAIN_STATUS" 0 "a start while the restarted program runs: exit status"
    brought_forward "a start while the restarted program runs"
    one_of_each "after a start while the restarted program runs"
    [ -e "$CONFIG_FILE" ] && problem "something was stored: $(head -c 200 "$CONFIG_FILE")"
    stop_app

    # Two starts at once, as a double click repeated: one runs, one ends with status 0.
    new_user twice
    program_env
    env -i "${PROGRAM_ENV[@]}" "$PROGRAM" > "$WORK/twice-1-program.log" 2>&1 &
    local one=$!
    env -i "${PROGRAM_ENV[@]}" "$PROGRAM" > "$WORK/twice-2-program.log" 2>&1 &
    local two=$!
    if wait_until 30 either_gone "$one" "$two"; then
        local ended=$one status=0
        kill -0 "$one" 2>/dev/null && ended=$two
        APP_PID=$(( one + two - ended ))
        wait "$ended" || status=$?
        expect_eq "$status" 0 "two starts at once: the one that ended, exit status"
    else
        APP_PID=$one
        problem "two starts at once: both still run after 30 s"
        kill "$two" 2>/dev/null
    fi
    wait_until 30 find_window || fail "two starts at once: no window"
    wait_selection_page
    one_of_each "two starts at once"
    stop_app
    [ -n "${OTHER_PID:-}" ] && kill "$OTHER_PID" 2>/dev/null
}
either_gone() { ! kill -0 "$1" 2>/dev/null || ! kill -0 "$2" 2>/dev/null; }
