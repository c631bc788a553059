# shellcheck shell=bash
# soak.sh: the soak benchmark's driver, a flow that tests/e2e/run-flow.sh runs in the
# sandbox with tests/e2e/lib.sh (see run.sh). A shop's day, compressed: the stored
# shop's site is walked page after page (each page of walk-N moves on by itself, N times);
# then "Changer de magasin" by F10, Down, Return; the selection page loads (and
# asks for the stored shop); one round in three a save fails on a shop that does not
# resolve, one in three on a shop answering 503; then the shop is saved again and its
# site walked again. The UI process's memory, descriptors and threads are sampled after
# every round trip, always at the same point: the walk just ended.
#
# Environment: KALDO_SOAK_ROUNDS (round trips), KALDO_SOAK_WALK (pages walked after each
# save: 3 or 10, the walk-N names in lib.sh's hosts), KALDO_SOAK_OUT (the samples go to
# OUT/samples.csv, OUT/counts.txt), KALDO_SOAK_WATCH (kaldo-soak-watch), KALDO_SOAK_TRACE=1
# (how long each step of a round trip took, in the log), KALDO_SOAK_WARMUP and
# KALDO_SOAK_SNAPSHOT_EVERY (the UI process's smaps and threads are copied to OUT/smaps/ at
# rounds 0, the warm-up's end, every SNAPSHOT_EVERY after it and the last).

readonly SOAK_ROUNDS=${KALDO_SOAK_ROUNDS:-1000}
readonly SOAK_OUT=${KALDO_SOAK_OUT:?}
readonly WATCH=${KALDO_SOAK_WATCH:?}
readonly SOAK_WALK=${KALDO_SOAK_WALK:-10}
readonly SOAK_WARMUP=${KALDO_SOAK_WARMUP:-10}
readonly SOAK_SNAPSHOT_EVERY=${KALDO_SOAK_SNAPSHOT_EVERY:-100}
readonly SOAK_SHOP=walk-$SOAK_WALK
readonly SOAK_HOST=$SOAK_SHOP.$KALDO_BASE_DOMAIN
readonly MAX_HICCUPS=${KALDO_SOAK_MAX_HICCUPS:-10}
# A program under a profiler or the sanitizers starts slowly on a loaded machine.
# shellcheck disable=SC2034  # read by launch in tests/e2e/lib.sh
LAUNCH_WAIT_S=180
SAVES_OK=0 SAVES_FAILED=0 PAGE_LOADS=0 HICCUPS=0 UI_PID=

trace() { [ -z "${KALDO_SOAK_TRACE:-}" ] || note "$*"; }

watch_for() {  # watch_for STATE SECONDS: sets BUTTON_TOP, BUTTON_BOTTOM when the page shows
    local out
    out=$("$WATCH" "$APP_WID" "$1" $(( $2 * 1000 ))) || return 1
    # shellcheck disable=SC2034  # BUTTON_BOTTOM is read by the clicks of tests/e2e/lib.sh
    read -r _ BUTTON_TOP BUTTON_BOTTOM <<< "$out"
    return 0
}

# walk_ended MARK: the site's last page was asked for by the engine since line MARK.
walk_ended() {
    tail -n +"$(( $1 + 1 ))" "$WORK/shop.log" | grep '"path": "/walk/0' | grep -qv '"user_agent": null'
}
# probed HOST MARK: the reachability check of HOST reached the server since line MARK.
probed() {
    tail -n +"$(( $2 + 1 ))" "$WORK/shop.log" | grep '"user_agent": null' | grep -q "\"host\": \"$1\""
}

# The program's own process (not a wrapper that may run it, such as a profiler).
find_ui_pid() {
    local pid candidates=$APP_PID
    for _ in 1 2 3; do candidates="$candidates $(pgrep -P "${candidates// /,}" 2>/dev/null)"; done
    for pid in $candidates; do
        [[ $(cat "/proc/$pid/comm" 2>/dev/null) == kaldo-desktop* ]] && { UI_PID=$pid; return 0; }
    done
    return 1
}

# engine_rss COMM-PREFIX: "COUNT KB" over the engine's processes of that name.
engine_rss() {
    local pid n=0 kb=0 key value
    for pid in $(pgrep "^$1"); do
        while read -r key value _; do
            [ "$key" == VmRSS: ] && { kb=$((kb + value)); n=$((n + 1)); }
        done < "/proc/$pid/status"
    done 2>/dev/null
    echo "$n $kb"
}

# anon_maps: the UI process's anonymous mappings (no file, no [heap] or [stack] name).
anon_maps() {
    local n=0 _a _p _o _d _i path
    while read -r _a _p _o _d _i path; do [ -n "$path" ] || n=$((n + 1)); done < "/proc/$UI_PID/maps"
    echo "$n"
}

# snapshot ROUND: the UI process's mappings and threads, for smaps_diff.py.
snapshot() {
    local dir=$SOAK_OUT/smaps task
    mkdir -p "$dir"
    cp "/proc/$UI_PID/smaps" "$dir/$(printf %05d "$1").smaps" 2>/dev/null
    for task in /proc/"$UI_PID"/task/*; do
        echo "${task##*/} $(cat "$task/comm" 2>/dev/null)"
    done > "$dir/$(printf %05d "$1").threads"
}

sample() {  # sample ROUND
    local key value rss='' anon='' threads='' fds maps
    while read -r key value _; do
        case $key in VmRSS:) rss=$value ;; RssAnon:) anon=$value ;; Threads:) threads=$value ;; esac
    done < "/proc/$UI_PID/status"
    fds=(/proc/"$UI_PID"/fd/*)
    maps=$(anon_maps)
    local web net
    web=$(engine_rss WebKitWebProces)
    net=$(engine_rss WebKitNetworkPr)
    printf '%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s\n' "$1" $(( ($(now_us) - SOAK_T0) / 1000000 )) \
        "$rss" "$anon" "$maps" "${#fds[@]}" "$threads" "${web% *}" "${web#* }" "${net#* }" \
        "$PAGE_LOADS" "$SAVES_OK" "$SAVES_FAILED" "$HICCUPS" >> "$SOAK_OUT/samples.csv"
    if (( $1 == 0 || $1 == SOAK_WARMUP || $1 == SOAK_ROUNDS || ($1 > SOAK_WARMUP && $1 % SOAK_SNAPSHOT_EVERY == 0) )); then
        snapshot "$1"
    fi
}

# failed_save NAME: types NAME over the field, Return, and waits for the sentence.
failed_save() {
    keys ctrl+a
    type_text "$1"
    keys Return
    watch_for error 30 || return 1
    SAVES_FAILED=$((SAVES_FAILED + 1))
    # After a refused save the page does not give the field its focus back: click it.
    xdotool mousemove --window "$APP_WID" $(( $(window_width) / 2 )) $(( BUTTON_TOP - 40 )) click 1
}

# round_trip N: from the shop's site to the selection page and back. Fails on a hiccup
# (a key lost under load, a page that did not come): the next try starts from the menu,
# which brings the selection page back from anywhere.
round_trip() {
    local mark t0
    t0=$(now_us)
    keys F10
    "$WATCH" "$APP_WID" menu-open 10000 || return 1
    keys Down Return
    "$WATCH" "$APP_WID" menu-closed 10000 || return 1
    # The field fills from get_shop_config shortly after the page loads; text typed before
    # that would be replaced.
    watch_for filled 30 || return 1
    trace "$1: menu to filled page $(( ($(now_us) - t0) / 1000 )) ms"
    t0=$(now_us)
    case $(( $1 % 3 )) in
        1) failed_save inconnu || return 1 ;;
        2) mark=$(log_mark "$WORK/shop.log")
           failed_save status-503 || return 1
           probed "status-503.$KALDO_BASE_DOMAIN" "$mark" || return 1 ;;
    esac
    trace "$1: failed save $(( ($(now_us) - t0) / 1000 )) ms"
    t0=$(now_us)
    mark=$(log_mark "$WORK/shop.log")
    if (( $1 % 3 )); then
        keys ctrl+a
        type_text "$SOAK_SHOP"
    fi
    # Otherwise the field still holds the stored shop: saved as it is.
    keys Return
    wait_until 30 walk_ended "$mark" || return 1
    probed "$SOAK_HOST" "$mark" || return 1
    trace "$1: save and walk $(( ($(now_us) - t0) / 1000 )) ms"
    SAVES_OK=$((SAVES_OK + 1))
    PAGE_LOADS=$((PAGE_LOADS + SOAK_WALK + 1))
}

flow() {
    mkdir -p "$SOAK_OUT"
    new_user soak
    write_config "$(config_bytes "$SOAK_HOST")"
    launch soak
    find_ui_pid || fail "the program's own process was not found under $APP_PID"
    wait_until 60 walk_ended 0 || fail "the stored shop's site was not walked to its end"
    PAGE_LOADS=$((SOAK_WALK + 1))
    SOAK_T0=$(now_us)
    echo 'round,seconds,ui_rss_kb,ui_anon_kb,ui_anon_maps,ui_fds,ui_threads,web_processes,web_rss_kb,network_rss_kb,page_loads,saves_ok,saves_failed,hiccups' \
        > "$SOAK_OUT/samples.csv"
    sample 0
    local r
    for (( r = 1; r <= SOAK_ROUNDS; r++ )); do
        until round_trip "$r"; do
            HICCUPS=$((HICCUPS + 1))
            note "round $r: hiccup $HICCUPS, trying again from the menu"
            (( HICCUPS <= MAX_HICCUPS )) || fail "more than $MAX_HICCUPS hiccups"
            keys Escape
            "$WATCH" "$APP_WID" menu-closed 10000
        done
        app_running || fail "the program ended during round $r"
        sample "$r"
        (( r % 50 == 0 )) && note "round $r/$SOAK_ROUNDS: $(tail -n 1 "$SOAK_OUT/samples.csv")"
    done
    local probes navigations
    probes=$(grep '"event": "request"' "$WORK/shop.log" | grep -c '"user_agent": null')
    navigations=$(grep '"event": "request"' "$WORK/shop.log" | grep -v '"user_agent": null' |
                  grep -cE '"path": "/(walk/[0-9]+[^"]*)?"')
    {
        echo "round_trips $SOAK_ROUNDS"
        echo "page_loads_seen_by_server $navigations"
        echo "probes_seen_by_server $probes"
        echo "saves_ok $SAVES_OK"
        echo "saves_failed $SAVES_FAILED"
        echo "bridge_calls $(( SOAK_ROUNDS + HICCUPS + SAVES_OK + SAVES_FAILED ))"
        echo "hiccups $HICCUPS"
    } > "$SOAK_OUT/counts.txt"
    # A hiccup may cost a walk more or less; otherwise the server saw every page.
    (( HICCUPS > 0 )) || expect_eq "$navigations" "$PAGE_LOADS" "every page of every walk reached the server"
    # The end of the day: Quitter, so that a profiler or the leak checker sees a whole run.
    keys ctrl+q
    if wait_until 60 app_gone; then
        local status=0
        wait "$APP_PID" || status=$?
        expect_eq "$status" 0 "the program's exit status after Ctrl+Q"
        forget_app
    else
        problem "the program did not end after Ctrl+Q"
        stop_app
    fi
}
