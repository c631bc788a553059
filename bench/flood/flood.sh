# shellcheck shell=bash
# flood.sh: the flood benchmark's driver, a flow that tests/e2e/run-flow.sh runs in the
# sandbox with tests/e2e/lib.sh (see run.sh). Each round, for each program: the menu time
# and the UI process's peak memory on a quiet shop page, then on a page that floods the
# bridge's handler.
#
# Environment: KALDO_FLOOD_ROUNDS, KALDO_FLOOD_OTHER (a second program, optional),
# KALDO_FLOOD_PROBE (kaldo-menu-probe), KALDO_FLOOD_OUT (results.tsv goes there).

readonly FLOOD_ROUNDS=${KALDO_FLOOD_ROUNDS:-5}
readonly FLOOD_OUT=${KALDO_FLOOD_OUT:?}
readonly MENU_PROBE=${KALDO_FLOOD_PROBE:?}
readonly QUIET_SHOP=maboutique.$KALDO_BASE_DOMAIN
readonly FLOOD_SHOP=flood.$KALDO_BASE_DOMAIN

report_after() {  # report_after MARK KEY: the value the page reported for KEY after MARK
    requests "$WORK/shop.log" "$1" | awk -F'\t' -v k="$2" '$2 ~ "^/report\\?" k "=" {sub(/^[^=]*=/, "", $2); print $2; exit}'
}
shop_loaded() { requests "$WORK/shop.log" "$MARK" | awk -F'\t' -v h="$QUIET_SHOP" '$1 == h && $2 == "/" && $3 != "-"' | grep -q .; }
flood_started() { [ -n "$(report_after "$MARK" flood-start)" ]; }
flood_answered() { [ -n "$(report_after "$MARK" flood-answered)" ]; }
peak_mb() { awk '/^VmHWM:/ {printf "%.1f", $2 / 1024}' "/proc/$APP_PID/status"; }

# ui_flooded: the UI process has spent 50 ms since FLOOD_TICKS copying the flood's messages.
ui_flooded() {
    local ticks
    ticks=$(ui_ticks) || return 1
    (( ticks - FLOOD_TICKS >= 5 ))
}

flow() {
    local programs=("$PROGRAM") program mode round menu messages peak
    [ -n "${KALDO_FLOOD_OTHER:-}" ] && programs+=("$KALDO_FLOOD_OTHER")
    for round in $(seq 1 "$FLOOD_ROUNDS"); do
        for program in "${programs[@]}"; do
            for mode in quiet flood; do
                PROGRAM=$program
                new_user "$mode-$round"
                MARK=$(log_mark "$WORK/shop.log")
                if [ "$mode" == quiet ]; then
                    write_config "$(config_bytes "$QUIET_SHOP")"
                    launch "$mode-$round"
                    wait_until 60 shop_loaded || fail "the quiet shop did not load"
                    # Quiet: the UI process idle for half a second after the load.
                    ui_idle_afresh
                    POLL=0.5 wait_until 30 ui_idle || note "the UI process was still busy 30 s after the load"
                else
                    write_config "$(config_bytes "$FLOOD_SHOP")"
                    launch "$mode-$round"
                    wait_until 60 flood_started || fail "the flood did not start"
                    # F10 once the messages reach the UI process, well inside the flood's 2 s.
                    FLOOD_TICKS=$(ui_ticks)
                    POLL=0.02 wait_until 10 ui_flooded || note "the flood did not reach the UI process within 10 s"
                fi
                menu=$("$MENU_PROBE" "$APP_WID") || menu=timeout
                messages=-
                if [ "$mode" == flood ]; then
                    wait_until 300 flood_answered || note "the flood was not answered within 300 s"
                    messages=$(report_after "$MARK" flood-answered)
                fi
                peak=$(peak_mb)
                printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$program" "$mode" "$round" "$menu" "$peak" "$messages" >> "$FLOOD_OUT/results.tsv"
                note "$program $mode round $round: menu $menu ms, peak $peak MB, messages $messages"
                stop_app
            done
        done
    done
}
