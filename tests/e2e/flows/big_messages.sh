# shellcheck shell=bash
# A shop's site that posts strings far over the bridge's limit: 16 of 256 MiB to the
# handler, 8 at a time, from its page and then from a frame that its script makes with no
# address (about:blank, of the page's origin). Each gets the refusal of the command its
# head names, and the program's own (UI) process is not made to hold them: its peak
# resident memory during the attempt (VmHWM, reset just before) stays far below one copy of
# the 8 in flight, and it is back where it was after. The figures (idle, peak, after) are
# printed. Frames made by script in other ways (written into, nested, parsed from markup)
# get the guard too.

readonly DELUGE_HOSTS='deluge deluge-cadre'

reported_after() {  # reported_after MARK KEY: the value the page reported for KEY after MARK
    requests "$WORK/shop.log" "$1" | awk -F'\t' '$2 ~ /^\/report\?/ {sub(/^\/report\?/, "", $2); print $2}' |
        /usr/bin/python3 -c 'import sys, urllib.parse
for line in sys.stdin:
    key, _, value = urllib.parse.unquote(line.strip()).partition("=")
    if key == sys.argv[1]:
        print(value)
        break' "$2"
}

status_kb() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$APP_PID/status"; }

wait_ui_idle() {
    ui_idle_afresh
    POLL=0.5 wait_until 60 ui_idle || note "the UI process was still busy after 60 s"
}

# deluge HOST: one start on HOST's page, the attempt, and its figures in IDLE_KB, PEAK_KB
# and AFTER_KB.
deluge() {
    local host=$1 mark
    new_user "$host"
    write_config "$(config_bytes "$host.$KALDO_BASE_DOMAIN")"
    mark=$(log_mark "$WORK/shop.log")
    launch "$host"
    ready() { [ -n "$(reported_after "$mark" deluge-ready)" ]; }
    wait_until 60 ready || fail "the $host page did not load"
    expect_eq "$(reported_after "$mark" guarded)" yes "$host: the channel posted to is the guard's"
    [ "$host" == deluge-cadre ] && expect_eq "$(reported_after "$mark" others)" \
        '{"written":"yes","nested":"yes","parsed":"yes"}' "$host: the other frames made by script are guarded"
    wait_ui_idle
    IDLE_KB=$(status_kb VmRSS)
    # From here VmHWM is the peak of the attempt alone.
    echo 5 > "/proc/$APP_PID/clear_refs" || fail "cannot reset the peak of the UI process"
    timeout 10 xdotool windowfocus --sync "$APP_WID" 2>/dev/null
    keys d
    answered() { [ -n "$(reported_after "$mark" deluge-answered)" ]; }
    wait_until 200 answered || fail "the $host page's 16 messages were not all answered"
    PEAK_KB=$(status_kb VmHWM)
    wait_ui_idle
    AFTER_KB=$(status_kb VmRSS)
    note "$host: UI process idle $((IDLE_KB / 1024)) MB, peak $((PEAK_KB / 1024)) MB, after $((AFTER_KB / 1024)) MB"
    expect_eq "$(reported_after "$mark" deluge-answered)" 16 "$host: every one of the 16 messages answered"
    expect_eq "$(reported_after "$mark" deluge-answers)" '{"Command get_shop_config not allowed by ACL":16}' \
        "$host: each with the refusal of the command it names"
    app_running || problem "$host: the program died"
    stop_app
}

# within_bounds HOST: the UI process held none of the 256 MiB strings.
within_bounds() {
    # One whole copy of the 8 in flight is 2 GiB; the bounds are far from both.
    (( PEAK_KB - IDLE_KB < 400 * 1024 )) || problem "$1: the UI process grew by $(((PEAK_KB - IDLE_KB) / 1024)) MB during the attempt"
    (( AFTER_KB - IDLE_KB < 400 * 1024 )) || problem "$1: the UI process kept $(((AFTER_KB - IDLE_KB) / 1024)) MB after the attempt"
}

flow() {
    # The hosts file is the namespace's own: the shop names of this flow.
    for host in $DELUGE_HOSTS; do echo "127.0.0.1 $host.$KALDO_BASE_DOMAIN" >> "$WORK/hosts"; done
    for host in $DELUGE_HOSTS; do
        deluge "$host"
        within_bounds "$host"
    done
}
