# shellcheck shell=bash
# What a user's machine does to the stored shop: a configuration left in a state nobody
# planned for, a full disk under the configuration folder, and the program killed in the
# middle of a save. Whatever happens, the program starts, and config.json holds one whole
# record or none, never a torn one, with nothing beside it but, at worst, the finished
# temporary of a writer killed just before its rename, which the next start removes.

# --- start-up with a broken configuration --------------------------------------------------

# Each row: a name, and what the window must show:
#   selection  the selection page, its field empty
#   visit      the site of maboutique.kaldo.app, without a probe
BROKEN_STARTS=(
    'folder-is-a-file|selection'
    'unreadable-file|selection'
    'directory|selection'
    'fifo|selection'
    'hundred-mb-of-zeros|selection'
    'record-then-hundred-mb-of-spaces|visit'
    'hundred-gb-sparse|selection'
    'record-then-hundred-gb-hole|selection'
)

readonly MB_100=$(( 100 * 1024 * 1024 ))

# make_broken NAME: puts the row's thing in place; sets BROKEN_PATH to what was put.
make_broken() {
    BROKEN_PATH=$CONFIG_FILE
    case "$1" in
        folder-is-a-file)
            BROKEN_PATH=$CONFIG_DIR
            config_bytes maboutique.kaldo.app > "$CONFIG_DIR" ;;
        unreadable-file)
            mkdir -p "$CONFIG_DIR"
            config_bytes maboutique.kaldo.app > "$CONFIG_FILE"
            chmod 000 "$CONFIG_FILE" ;;
        directory)
            mkdir -p "$CONFIG_FILE" ;;
        fifo)
            mkdir -p "$CONFIG_DIR"
            mkfifo "$CONFIG_FILE" ;;
        hundred-mb-of-zeros)
            mkdir -p "$CONFIG_DIR"
            truncate -s "$MB_100" "$CONFIG_FILE" ;;
        record-then-hundred-mb-of-spaces)
            # White space after the record is allowed, however much of it there is.
            mkdir -p "$CONFIG_DIR"
            { config_bytes maboutique.kaldo.app; head -c "$MB_100" /dev/zero | tr '\0' ' '; } > "$CONFIG_FILE" ;;
        hundred-gb-sparse)
            # No disk space taken: a hole, which reads as zeros.
            mkdir -p "$CONFIG_DIR"
            truncate -s 100G "$CONFIG_FILE" ;;
        record-then-hundred-gb-hole)
            mkdir -p "$CONFIG_DIR"
            config_bytes maboutique.kaldo.app > "$CONFIG_FILE"
            truncate -s 100G "$CONFIG_FILE" ;;
    esac
}

# fingerprint PATH: what a change to PATH would show: its type, mode, size, inode and
# blocks taken, and its content (a checksum for a file, the entries for a folder). Past a
# gigabyte a whole checksum would take minutes: such files here are sparse, and the blocks
# they take with the checksum of their first megabyte show a change.
fingerprint() {
    stat -c '%F %a %s %i %b' "$1"
    if [ -f "$1" ] && (( $(stat -c %s "$1") > 1024 * 1024 * 1024 )); then
        head -c 1048576 "$1" | sha256sum
    elif [ -f "$1" ]; then
        sha256sum < "$1"
    elif [ -d "$1" ]; then
        ls -A "$1"
    fi
}

# The capabilities with which root reads any file: without them the file's mode counts.
readonly NO_DAC_OVERRIDE=(/usr/bin/setpriv --bounding-set '-dac_override,-dac_read_search' --)

# The program started through setpriv (env -i runs it with a clean environment; the pid
# stays the program's, since each step execs the next).
write_program_without_dac_override() {
    WRAPPED_PROGRAM="$WORK/program-without-dac-override"
    {
        echo '#!/bin/bash'
        echo "# The program as root, but without reading or searching past a file's mode."
        printf 'exec %s %q "$@"\n' "${NO_DAC_OVERRIDE[*]}" "$PROGRAM"
    } > "$WRAPPED_PROGRAM"
    chmod 755 "$WRAPPED_PROGRAM"
}

# holds_open PID PATH: the process has PATH open.
holds_open() {
    local fd
    for fd in /proc/"$1"/fd/*; do
        [ "$(readlink "$fd" 2>/dev/null)" == "$2" ] && return 0
    done
    return 1
}

broken_starts() {
    write_program_without_dac_override
    local row name want real_program=$PROGRAM
    for row in "${BROKEN_STARTS[@]}"; do
        IFS='|' read -r name want <<< "$row"
        note "start-up with a broken configuration: $name"
        new_user "$name"
        make_broken "$name"
        PROGRAM=$real_program
        if [ "$name" == unreadable-file ]; then
            # Root reads a file of mode 000 anyway; the program runs without that power.
            if "${NO_DAC_OVERRIDE[@]}" head -c 1 "$CONFIG_FILE" > /dev/null 2>&1; then
                fail "$name: config.json is still readable without CAP_DAC_OVERRIDE"
            fi
            PROGRAM=$WRAPPED_PROGRAM
        fi
        local before entries_before=
        before=$(fingerprint "$BROKEN_PATH")
        [ -d "$CONFIG_DIR" ] && entries_before=$(ls -A "$CONFIG_DIR")
        local mark
        mark=$(log_mark "$SHOP_LOG")
        launch "$name"
        PROGRAM=$real_program
        if [ "$want" == selection ]; then
            if selection_page_within 45; then
                shot "$name"
                local colours
                colours=$(colour_total "$LAST_SHOT")
                if (( colours > 10 )); then
                    note "ok: $name: the selection page is painted ($colours colours)"
                else
                    problem "$name: the window looks blank ($colours colours)"
                fi
                wait_field_text "" 0
                expect_eq "$FIELD_TEXT" "" "$name: the field is empty and has the focus"
            else
                shot "$name"
                problem "$name: the selection page is not shown within 45 s"
            fi
            expect_eq "$(requests "$SHOP_LOG" "$mark" | wc -l)" 0 "$name: no request to a shop"
        else
            if wait_until 30 navigated_since "$mark" maboutique.kaldo.app; then
                note "ok: $name: the window opens https://maboutique.kaldo.app/"
            else
                problem "$name: the stored shop was not opened within 30 s"
            fi
            expect_eq "$(requests "$SHOP_LOG" "$mark" | awk -F'\t' '$3 == "-"' | wc -l)" 0 "$name: no probe"
            wait_shop_page 20 || problem "$name: the shop's page is not shown"
            shot "$name"
        fi
        if app_running; then
            note "ok: $name: the program runs"
            holds_open "$APP_PID" "$BROKEN_PATH" && problem "$name: the program keeps $BROKEN_PATH open"
        else
            problem "$name: the program ended"
        fi
        stop_app
        expect_eq "$(fingerprint "$BROKEN_PATH")" "$before" "$name: what lay there is left as it was"
        if [ -n "$entries_before" ]; then
            expect_eq "$(ls -A "$CONFIG_DIR")" "$entries_before" "$name: nothing added to the configuration folder"
        fi
        # A hundred megabytes per row is enough to keep.
        rm -rf "$USER_DIR"
    done
}

# --- a full disk -----------------------------------------------------------------------------

# system_error CODE: the system's own description of an error, in the program's language.
system_error() {
    env -i "${PROGRAM_LOCALE[@]}" /usr/bin/python3 -c '
import locale, os, sys
locale.setlocale(locale.LC_ALL, "")
print(os.strerror(int(sys.argv[1])))' "$1"
}

# wait_message SENTENCE: the message line shows SENTENCE (copied off the page) within 20 s.
wait_message() {
    local got seen="" deadline=$(( $(now_us) + 20000000 ))
    until got=$(message_text); [ "$got" == "$1" ]; do
        [ "$got" != "$seen" ] && note "message meanwhile: «$got»" && seen=$got
        (( $(now_us) < deadline )) || break
        sleep 0.3
    done
    MESSAGE=$got
    [ "$got" == "$1" ]
}

# navigated_since MARK HOST: the window asked for HOST's site (a request with a user agent).
navigated_since() {
    requests "$SHOP_LOG" "$1" | awk -F'\t' -v h="$2" '$1 == h && $3 != "-" {f = 1} END {exit !f}'
}

# The configuration folder's entries, on one line, sorted.
folder_entries() { ls -A "$CONFIG_DIR" 2>/dev/null | sort | tr '\n' ' ' | sed 's/ $//'; }

disk_full() {
    note "a full disk under the configuration folder"
    new_user full-disk
    mkdir -p "$CONFIG_DIR"
    mount -t tmpfs -o size=64k,mode=755 tmpfs "$CONFIG_DIR" || fail "cannot mount a small tmpfs on the configuration folder"
    write_config "$(config_bytes maboutique.kaldo.app)"
    remember_config
    # Filled up to the last block: dd stops at "no space left".
    dd if=/dev/zero of="$CONFIG_DIR/filler" bs=4k 2>/dev/null
    expect_eq "$(stat -f -c %f "$CONFIG_DIR")" 0 "the configuration folder's file system has no free block"

    launch full-disk
    menu_by_keys Down
    wait_selection_page 30
    wait_field_text maboutique.kaldo.app 15 || fail "the field never held the stored shop"
    local mark sentence
    mark=$(log_mark "$SHOP_LOG")
    click_field
    keys ctrl+a
    type_text autre
    keys Return
    sentence="Impossible d'écrire la configuration: $(system_error 28) (os error 28)"
    if wait_message "$sentence"; then
        note "ok: the page says «$MESSAGE»"
    else
        problem "the page says «$MESSAGE», expected «$sentence»"
    fi
    shot disk-full-message
    expect_eq "$(requests "$SHOP_LOG" "$mark" | cut -f1-3)" "autre.kaldo.app	/	-" "one probe of autre.kaldo.app and no visit"
    config_unchanged "with the disk full, config.json keeps the previous shop"
    expect_eq "$(folder_entries)" "config.json filler" "no temporary file left in the configuration folder"
    expect_eq "$(title)" "KALDO - Changer de magasin" "the window stays on the selection page"

    note "space freed: the same save again"
    rm -f "$CONFIG_DIR/filler"
    mark=$(log_mark "$SHOP_LOG")
    click_field
    expect_eq "$(field_text)" autre "the field keeps what was typed"
    keys Return
    wait_until 20 navigated_since "$mark" autre.kaldo.app || problem "no navigation to autre.kaldo.app after the space was freed"
    config_is autre.kaldo.app "with space again, config.json holds autre.kaldo.app"
    expect_eq "$(folder_entries)" "config.json" "the configuration folder holds config.json alone"
    stop_app
    umount "$CONFIG_DIR" || problem "cannot unmount the small tmpfs"
}

# --- kill -9 during saves ----------------------------------------------------------------------

# CI runs all rounds in the plain build; a local trial may ask for fewer.
readonly KILL_ROUNDS=${KALDO_E2E_KILL_ROUNDS:-200}
# Two users on two displays at once: a round mostly waits, for the program or for X.
# Each lane has shops of its own, so that the shared server log tells the lanes apart.
readonly KILL_LANES=('autre pirate' 'print maboutique')
# Every FRESH_EVERY-th round starts with nothing stored: the save then creates the file.
readonly FRESH_EVERY=10
# Return goes out PRE_MS after the start of the round's clock; the kill falls at random
# from that start to POST_MS after the slowest navigation seen while calibrating.
readonly PRE_MS=50 POST_MS=100

# log_event EVENT: a line of the test's own in the shop server's log, with the time on the
# round's clock, so that the log tells in order when Return went out and when the program
# died, between the program's requests.
log_event() {
    printf '{"event": "%s", "lane": %d, "round": %d, "ms": %d}\n' \
        "$1" "$LANE" "$ROUND" $(( ($(now_us) - ROUND_T0) / 1000 )) >> "$SHOP_LOG"
}

# visit_logged MARK HOST: the window's own request for HOST's site is in the log after
# MARK. A plain grep: the calibration polls it often.
visit_logged() {
    tail -n +"$(( $1 + 1 ))" "$SHOP_LOG" | grep -qF "\"host\": \"$2\", \"path\": \"/\", \"user_agent\": \""
}

# round_events MARK NEW OTHER: the round's story from the log, one word per line: probe
# and visit (the window's own request) of NEW, return and kill; a request for the lane's
# OTHER shop as probe-of-OTHER or visit-of-OTHER. The server writes each record on one line
# with its keys in a fixed order, so awk suffices (a round runs it 200 times).
round_events() {
    tail -n +"$(( $1 + 1 ))" "$SHOP_LOG" | awk -v new="$2" -v other="$3" \
        -v ours="\"lane\": $LANE, \"round\": $ROUND, " '
        /"event": "request"/ {
            kind = /"user_agent": null/ ? "probe" : "visit"
            if (index($0, "\"host\": \"" new "\"")) print kind
            else if (index($0, "\"host\": \"" other "\"")) print kind "-of-" other
        }
        /"event": "(return|kill)"/ && index($0, ours) {
            match($0, /"event": "[a-z]+"/)
            print substr($0, RSTART + 10, RLENGTH - 11)
        }'
}

# phase_of EVENTS: where in the save the kill fell, from the round's story in the log.
phase_of() {
    local seen=" " word
    while read -r word; do
        [ "$word" == kill ] && break
        seen+="$word "
    done <<< "$1"
    case "$seen" in
        *" visit "*) echo after-navigation ;;
        *" probe "*) echo after-probe ;;
        *" return "*) echo after-return ;;
        *) echo before-return ;;
    esac
}

# stored_outcome OLD NEW: which record config.json holds, byte for byte: "old", "new",
# "none" (no file) or "other".
stored_outcome() {
    if [ ! -e "$CONFIG_FILE" ]; then
        echo none
    elif [ -n "$1" ] && cmp -s "$CONFIG_FILE" "$USER_DIR/bytes-$1"; then
        echo old
    elif cmp -s "$CONFIG_FILE" "$USER_DIR/bytes-$2"; then
        echo new
    else
        echo other
    fi
}

# The web engine's processes of this lane's program (they keep its environment).
lane_engine_gone() {
    local pid
    for pid in $(pgrep '^WebKit'); do
        grep -qzx "XDG_CONFIG_HOME=$USER_DIR/xdg-config" "/proc/$pid/environ" 2>/dev/null && return 1
    done
    return 0
}

sleep_ms() { sleep "$(( $1 / 1000 )).$(printf '%03d' $(( $1 % 1000 )))"; }

# ready_to_save STORED: from the start of the program to the selection page with the
# clipboard's shop pasted into its field (one key, where typing could lose one of many).
# With a shop STORED, through the menu, as a user who changes shop.
ready_to_save() {
    # F10 opens the menu and Down selects "Changer de magasin": GTK takes the keys in
    # order, so the three may go out at once.
    [ -n "$1" ] && keys F10 Down Return
    # Each look at the window costs a screenshot: the lanes need the CPU more.
    POLL=0.25 wait_until 20 selection_page_idle || return 1
    keys ctrl+a ctrl+v
}

# press_return_and_kill [KILL_MS]: starts the round's clock and presses Return PRE_MS
# later (the log's "return" just before the key goes out); with KILL_MS, SIGKILL for the
# program that long after the start, from a job of its own, so that the kill may come
# before Return too.
press_return_and_kill() {
    local killer=
    ROUND_T0=$(now_us)
    if [ -n "${1:-}" ]; then
        (
            sleep_ms "$1"
            kill -KILL "$APP_PID" 2>/dev/null
            log_event kill
        ) &
        killer=$!
    fi
    sleep_ms "$PRE_MS"
    log_event return
    xdotool key Return 2>/dev/null
    if [ -n "$killer" ]; then
        # Quietly: bash would report the program's death by signal.
        local status
        { wait "$killer"; wait "$APP_PID"; status=$?; } 2>/dev/null
        (( status == 128 + 9 )) || problem "round $ROUND: the program ended by itself (status $status) before the kill"
        KILLED_PID=$APP_PID
        forget_app
    fi
    return 0
}

kill_app() {
    kill -KILL "$APP_PID" 2>/dev/null
    { wait "$APP_PID"; } 2>/dev/null
    forget_app
}

# check_folder_after_kill OUTCOME ENTRIES NEW: the configuration folder holds config.json
# and nothing else. One exception no writer can avoid: killed between naming its finished
# temporary and renaming it over config.json, it leaves that temporary, holding NEW's
# record under its own pid; the next start of the program must remove it (the folder
# of the next round is checked after a start).
check_folder_after_kill() {
    local entry rest=()
    for entry in $2; do
        if [ "$entry" == config.json ]; then
            continue
        elif [[ $entry =~ ^\.config\.json\.([0-9]+)\.[0-9]+\.tmp$ ]] && [ "${BASH_REMATCH[1]}" == "$KILLED_PID" ] &&
            cmp -s "$CONFIG_DIR/$entry" "$USER_DIR/bytes-$3"; then
            note "round $ROUND: killed between naming and renaming, the program left $entry"
            LEFT_TEMPORARIES+=("$entry")
        else
            rest+=("$entry")
        fi
    done
    [ ${#rest[@]} -eq 0 ] || problem "round $ROUND: the configuration folder holds «${rest[*]}»"
    case "$1" in
        none-from-nothing) ;;
        *) [[ " $2 " == *" config.json "* ]] || problem "round $ROUND: no config.json left" ;;
    esac
    # A save that went through in this round first removed what dead writers had left.
    if [[ $1 == new* ]]; then
        for entry in "${LEFT_TEMPORARIES[@]}"; do
            [ -e "$CONFIG_DIR/$entry" ] && problem "round $ROUND: $entry outlived a later save"
        done
        LEFT_TEMPORARIES=()
    fi
    return 0
}

# kill_lane: rounds LANE+1, LANE+1+lanes, ... as one user on the current display. Writes
# one line per round to $WORK/rounds, "outcome phase", and its problem count to
# $WORK/problems.
kill_lane() {
    local shops
    read -r -a shops <<< "${KILL_LANES[$LANE]}"
    new_user "crashing-$LANE"
    mkdir -p "$CONFIG_DIR"
    local shop
    for shop in "${shops[@]}"; do config_bytes "$shop.kaldo.app" > "$USER_DIR/bytes-$shop"; done
    local current=${shops[0]} problems_before=$PROBLEMS
    LEFT_TEMPORARIES=()
    cp "$USER_DIR/bytes-$current" "$CONFIG_FILE"
    : > "$WORK/rounds"

    # Calibration: two whole saves give the time from Return to the navigation, under the
    # load of the other lane.
    local slowest=0 mark new old
    for ROUND in -1 -2; do
        [ "$current" == "${shops[0]}" ] && new=${shops[1]} || new=${shops[0]}
        clip_set "$new"
        launch calibration
        ready_to_save "$current" || fail "lane $LANE calibration: the selection page is not shown"
        lane_engine_gone && fail "lane $LANE: the web engine's processes cannot be told apart"
        # What a killed writer leaves is removed by the next save, but only once its
        # writer is dead: one left by a dead pid, one by a live one (this shell).
        local dead_pid left_live=.config.json.$BASHPID.1.tmp
        if (( ROUND == -1 )); then
            true & dead_pid=$!
            wait "$dead_pid"
            cp "$USER_DIR/bytes-$new" "$CONFIG_DIR/.config.json.$dead_pid.1.tmp"
            cp "$USER_DIR/bytes-$new" "$CONFIG_DIR/$left_live"
        fi
        mark=$(log_mark "$SHOP_LOG")
        press_return_and_kill
        POLL=0.02 wait_until 20 visit_logged "$mark" "$new.kaldo.app" || fail "lane $LANE calibration: no navigation to $new"
        local took=$(( ($(now_us) - ROUND_T0) / 1000 ))
        (( took > slowest )) && slowest=$took
        kill_app
        expect_eq "$(stored_outcome "$current" "$new")" new "lane $LANE calibration: config.json holds $new"
        if (( ROUND == -1 )); then
            expect_eq "$(folder_entries)" "$left_live config.json" "lane $LANE: the save removed the dead writer's temporary, kept the live one's"
            rm -f "$CONFIG_DIR/$left_live"
        fi
        expect_eq "$(folder_entries)" config.json "lane $LANE calibration: nothing else in the configuration folder"
        current=$new
    done
    local span=$(( slowest + POST_MS ))
    note "lane $LANE: navigation at most ${slowest} ms after the start of the clock; kills within ${span} ms"

    local events outcome phase entries fresh done_rounds=0
    for (( ROUND = LANE + 1; ROUND <= KILL_ROUNDS; ROUND += ${#KILL_LANES[@]} )); do
        fresh=
        (( ROUND % FRESH_EVERY == 0 )) && fresh=1
        if [ -n "$fresh" ]; then
            rm -f "$CONFIG_FILE"
            old=
        else
            old=$current
        fi
        [ "$current" == "${shops[0]}" ] && new=${shops[1]} || new=${shops[0]}
        clip_set "$new"
        POLL=0.25 launch kill-round
        if ! ready_to_save "$old"; then
            problem "lane $LANE round $ROUND: the selection page is not shown"
            cp "$APP_LOG" "$WORK/kill-round-$ROUND.txt"
            kill_app
            continue
        fi
        mark=$(log_mark "$SHOP_LOG")
        press_return_and_kill $(( RANDOM % span ))
        # The web engine's helpers end on their own once the program is gone.
        wait_until 10 lane_engine_gone || problem "round $ROUND: web engine processes outlive the killed program"

        events=$(round_events "$mark" "$new.kaldo.app" "$current.kaldo.app")
        phase=$(phase_of "$events")
        outcome=$(stored_outcome "$old" "$new")
        entries=$(folder_entries)
        [ -n "$fresh" ] && outcome="$outcome-from-nothing"
        echo "$outcome $phase" >> "$WORK/rounds"

        case "$outcome" in
            old | new | none-from-nothing | new-from-nothing) ;;
            *) problem "round $ROUND: config.json holds neither the old nor the new record: $(od -c "$CONFIG_FILE" | head -3 | tr -s ' ')" ;;
        esac
        check_folder_after_kill "$outcome" "$entries" "$new"
        # The page navigates once the save has answered, and it answers after storing.
        if grep -qx visit <<< "$events" && [[ $outcome != new* ]]; then
            problem "round $ROUND: the window went to $new but config.json holds the $outcome record"
        fi
        if [[ $outcome == new* ]] && ! grep -qx probe <<< "$events"; then
            problem "round $ROUND: $new stored without a probe"
        fi
        # A probe of the stored shop: the field still held it when Return went out (the
        # paste came before the page filled it). A late visit of it may be the start's own.
        if grep -q '^probe-of-' <<< "$events"; then
            problem "round $ROUND: the stored shop was probed instead of $new"
        fi
        declare -F sanitizer_reports_absent > /dev/null && sanitizer_reports_absent
        case "$outcome" in
            new*) current=$new ;;
            # Nothing stored: the next round starts from a stored shop again.
            none-from-nothing) cp "$USER_DIR/bytes-$current" "$CONFIG_FILE" ;;
        esac
        (( ++done_rounds % 25 == 0 )) && note "lane $LANE: $done_rounds rounds"
    done
    echo $(( PROBLEMS - problems_before )) > "$WORK/problems"
}

kill_during_saves() {
    note "kill -9 at random moments of $KILL_ROUNDS saves, ${#KILL_LANES[@]} users side by side"
    local started
    started=$(now_us)
    local lane displays=() pids=() xvfb_pids=() first_display=$DISPLAY first_xvfb=$XVFB_PID
    for lane in "${!KILL_LANES[@]}"; do
        if (( lane > 0 )); then
            start_xvfb
            xvfb_pids+=("$XVFB_PID")
        fi
        displays+=("$DISPLAY")
    done
    DISPLAY=$first_display XVFB_PID=$first_xvfb
    local main_work=$WORK
    # launch finds the shader cache beside the work folder: the lanes' is the shared, warm one.
    ln -sfn "$(dirname "$main_work")/mesa-shader-cache" "$main_work/mesa-shader-cache"
    for lane in "${!KILL_LANES[@]}"; do
        (
            LANE=$lane
            export DISPLAY=${displays[$lane]}
            # A folder per lane for the helpers' own files (window searches, logs).
            WORK=$main_work/lane-$lane
            mkdir -p "$WORK"
            kill_lane
        ) &
        pids+=($!)
    done
    local pid
    for pid in "${pids[@]}"; do wait "$pid" || problem "a lane of kills ended early"; done
    for pid in "${xvfb_pids[@]}"; do kill "$pid" 2>/dev/null; done

    local problems
    for lane in "${!KILL_LANES[@]}"; do
        problems=$(cat "$WORK/lane-$lane/problems" 2>/dev/null) || problems=1
        PROBLEMS=$(( PROBLEMS + problems ))
    done
    local rounds
    rounds=$(cat "$WORK"/lane-*/rounds)
    expect_eq "$(grep -c . <<< "$rounds")" "$KILL_ROUNDS" "rounds with a kill"
    note "$KILL_ROUNDS kills in $(( ($(now_us) - started) / 1000000 )) s"
    note "what config.json held: $(cut -d' ' -f1 <<< "$rounds" | sort | uniq -c | awk '{printf "%s %s, ", $2, $1}' | sed 's/, $//')"
    note "by the moment of the kill: $(sort -k2 <<< "$rounds" | uniq -c | awk '{printf "%s: %s %s, ", $3, $2, $1}' | sed 's/, $//')"
    # With enough rounds both ends of the save must have been hit, or the kills missed it.
    if (( KILL_ROUNDS >= 50 )); then
        grep -q '^old ' <<< "$rounds" || problem "no kill left the old shop: the kills all came too late"
        grep -q '^new ' <<< "$rounds" || problem "no kill left the new shop: the kills all came too early"
    fi
}

flow() {
    SHOP_LOG=$WORK/shop.log
    broken_starts
    disk_full
    # The sanitized build makes none: a kill is no memory fault, and its starts are dear.
    if (( KILL_ROUNDS > 0 )); then kill_during_saves; else note "no kill during saves asked for"; fi
}
