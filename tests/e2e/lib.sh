# shellcheck shell=bash
# lib.sh: what every end-to-end flow needs, sourced by run-flow.sh once it runs inside the
# sandbox (tests/sandbox/sandbox.sh, sourced before: note, wait_until, the namespace and
# the display). Expects FLOW, PROGRAM, PKI, FIXTURES, SHOTS and WORK to be set.
# Everything waits on a condition with a deadline; nothing sleeps for a fixed time to let
# the program "settle".

# The page's own colours, as its style sheet gives them.
readonly ACCENT='#2563EB'       # button background, focused field border
readonly ERROR_RED='#DC2626'    # error messages
readonly SHOP_NAMES='maboutique autre pirate print flood retour status-503 status-500 hostile untrusted selfsigned wrongname stall hang delay-2 redirect-3 redirect-11 walk-3 walk-10'

PROBLEMS=0
APP_PID=
APP_WID=
SERVER_PIDS=()

# Dumps what helps to understand a failure: a last screenshot and the tails of the logs.
explain() {
    if [ -n "$APP_WID" ] && xwininfo -id "$APP_WID" >/dev/null 2>&1; then
        timeout 20 import -window "$APP_WID" "$SHOTS/$FLOW-at-failure.png" 2>/dev/null &&
            note "screenshot at failure: $SHOTS/$FLOW-at-failure.png"
    fi
    local f
    for f in "$WORK"/*.log; do
        [ -s "$f" ] || continue
        { echo "--- tail of $f"; tail -n 15 "$f"; } >&2
    done
}

# A check that does not stop the flow: the remaining checks still tell something.
problem() {
    PROBLEMS=$((PROBLEMS + 1))
    note "PROBLEM: $*"
}

# A check after which the flow cannot go on. From inside $(...) it ends the whole flow,
# not only the subshell (run-flow.sh turns SIGTERM into exit 1).
fail() {
    note "FAIL: $*"
    explain
    (( BASH_SUBSHELL > 0 )) && kill -TERM $$
    exit 1
}

expect_eq() {  # expect_eq ACTUAL EXPECTED WHAT
    if [ "$1" == "$2" ]; then note "ok: $3"; else problem "$3: got «$1», expected «$2»"; fi
}

finish() {
    passwd_home_untouched
    sanitizer_reports_absent
    if [ "$PROBLEMS" -gt 0 ]; then
        note "$FLOW: $PROBLEMS problem(s)"
        explain
        exit 1
    fi
    note "$FLOW: PASS"
    exit 0
}

# wait_until (sandbox.sh) polls every POLL seconds: checks that take a screenshot poll less
# often, as the program under test needs the CPU more than the test does.

cleanup() {
    local pid
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null
    for pid in "${SERVER_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    sandbox_stop_xvfb
    wait 2>/dev/null
}

# --- the private namespace -------------------------------------------------------------

setup_namespace() {
    sandbox_private_tmp "$WORK" "$PROGRAM" "$PKI" "$FIXTURES" "$SHOTS"
    # shellcheck disable=SC2086
    sandbox_network "$WORK" $SHOP_NAMES
    sandbox_trust "$PKI/ca.pem"
    # Caught by passwd_home_untouched.
    sandbox_hide_home "$WORK" "$PROGRAM" "$PKI" "$FIXTURES" "$SHOTS"
}

# start_server NAME PORT: the shop stand-in, logging to $WORK/NAME.log.
start_server() {
    local log="$WORK/$1.log"
    : > "$log"
    /usr/bin/python3 "$FIXTURES/shop_server.py" "$PKI" --port "$2" --log "$log" > "$WORK/$1.out" 2>&1 &
    SERVER_PIDS+=($!)
    wait_until 15 grep -q '"event": "ready"' "$log" || fail "shop server $1 did not start"
}

# log_mark LOG: the number of lines so far, to look only at what comes after.
log_mark() { wc -l < "$1"; }

# requests LOG [MARK]: one line per request after MARK:
# host <TAB> path <TAB> user agent or "-" <TAB> accept or "-" <TAB> header names
requests() {
    tail -n +"$(( ${2:-0} + 1 ))" "$1" | /usr/bin/python3 -c '
import json, sys
for line in sys.stdin:
    try:
        r = json.loads(line)
    except ValueError:
        continue
    if r.get("event") == "request":
        print("\t".join([r["host"], r["path"], r["user_agent"] or "-", r["accept"] or "-",
                         ",".join(r["headers"])]))'
}

# --- the display ------------------------------------------------------------------------

start_xvfb() { sandbox_xvfb "$WORK" 1600x1000x24 "$WORK/xvfb.out"; }

# --- the program -----------------------------------------------------------------------

# new_user NAME: a fresh home and configuration folder, as for a new user account. Homes
# lie in the run's own /tmp, never below the work folder: wherever the checkout is, a home
# is where the web engine's sandbox can bind it.
new_user() {
    USER_DIR="/tmp/users/$1"
    rm -rf "$USER_DIR"
    mkdir -p "$USER_DIR/home" "$USER_DIR/xdg-config" "$USER_DIR/runtime"
    chmod 700 "$USER_DIR/runtime"
    CONFIG_DIR="$USER_DIR/xdg-config/$KALDO_IDENTIFIER"
    CONFIG_FILE="$CONFIG_DIR/config.json"
}

# write_config BYTES: config.json as someone (or an earlier run) left it.
write_config() {
    mkdir -p "$CONFIG_DIR"
    printf '%s' "$1" > "$CONFIG_FILE"
}

# The exact bytes the program writes for a host.
config_bytes() { printf '{\n  "subdomain": "%s"\n}' "$1"; }

# config_is HOST WHAT: config.json holds exactly the bytes for HOST.
config_is() {
    local expected="$USER_DIR/expected-config"
    config_bytes "$1" > "$expected"
    if cmp -s "$expected" "$CONFIG_FILE"; then
        note "ok: $2 ($(stat -c %s "$CONFIG_FILE") bytes)"
    elif [ -e "$CONFIG_FILE" ]; then
        problem "$2: config.json holds $(od -c "$CONFIG_FILE" | head -5 | tr -s ' ')"
    else
        problem "$2: there is no config.json"
    fi
}

remember_config() { cp "$CONFIG_FILE" "$USER_DIR/config-before"; }

config_unchanged() {  # config_unchanged WHAT: config.json still holds what remember_config saw
    if cmp -s "$USER_DIR/config-before" "$CONFIG_FILE"; then
        note "ok: $1"
    else
        problem "$1: config.json now holds «$(head -c 200 "$CONFIG_FILE" 2>/dev/null)»"
    fi
}

# The program runs in French, as for its users: GTK's own entries (Quit) are then
# translated. The locale is compiled once into the work folder; without the locale
# sources the flows run in C.UTF-8.
prepare_locale() {
    local dir
    dir="$(dirname "$WORK")/locale"
    PROGRAM_LOCALE=(LANG=C.UTF-8)
    if [ ! -e "$dir/fr_FR.UTF-8/LC_MESSAGES" ]; then
        mkdir -p "$dir"
        (
            flock 7
            [ -e "$dir/fr_FR.UTF-8/LC_MESSAGES" ] && exit 0
            rm -rf "$dir/tmp" && mkdir -p "$dir/tmp" &&
                localedef -i fr_FR -f UTF-8 "$dir/tmp/fr_FR.UTF-8" 2>/dev/null &&
                mv "$dir/tmp/fr_FR.UTF-8" "$dir/fr_FR.UTF-8"
            rm -rf "$dir/tmp"
        ) 7>"$dir/lock"
    fi
    if [ -e "$dir/fr_FR.UTF-8/LC_MESSAGES" ]; then
        PROGRAM_LOCALE=(LANG=fr_FR.UTF-8 LOCPATH="$dir")
    else
        note "no French locale could be compiled: the program runs in C.UTF-8"
    fi
}

# A sanitized build's options reach the program (launch clears the rest of the
# environment), and what it reports fails the flow even when the program was killed.
SANITIZER_ENV=()
for option in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    [ -n "${!option:-}" ] && SANITIZER_ENV+=("$option=${!option}")
done
sanitizer_reports_absent() {
    local found
    found=$(grep -l -E 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$WORK"/*-program.log 2>/dev/null)
    [ -z "$found" ] || problem "the sanitizer reported errors in: $found"
}

# program_env: PROGRAM_ENV, the whole environment of the current user's start of the
# program: nothing of the test's but the display, and what a flow adds in
# PROGRAM_EXTRA_ENV (a session bus of its own, ...).
PROGRAM_EXTRA_ENV=()
program_env() {
    # Mesa finds its shader cache through the account's home, not HOME: point it at one
    # shared by all flows, warm after the first start as on a user's machine.
    PROGRAM_ENV=(PATH=/usr/bin:/bin "${PROGRAM_LOCALE[@]}" "${SANITIZER_ENV[@]}" DISPLAY="$DISPLAY" NO_AT_BRIDGE=1
        HOME="$USER_DIR/home" XDG_CONFIG_HOME="$USER_DIR/xdg-config" XDG_RUNTIME_DIR="$USER_DIR/runtime"
        MESA_SHADER_CACHE_DIR="$(dirname "$WORK")/mesa-shader-cache" "${PROGRAM_EXTRA_ENV[@]}")
}

# launch NAME [PROGRAM ARGS...]: starts the program (or another build of it) as a user
# would, with the environment of program_env, and waits for its window.
launch() {
    APP_LOG="$WORK/$1-program.log"
    shift
    [ $# -gt 0 ] || set -- "$PROGRAM"
    program_env
    # The program gets no descriptor of the test's: not the pipe its pauses wait on.
    pause 0
    env -i "${PROGRAM_ENV[@]}" "$@" > "$APP_LOG" 2>&1 {PAUSE_FD}>&- &
    APP_PID=$!
    # Polled rather than "search --sync": a window that vanishes during the search (the
    # engine makes and drops helper windows at start) makes xdotool give up at once.
    # A flow may allow more (LAUNCH_WAIT_S), for a program run under a profiler.
    wait_until "${LAUNCH_WAIT_S:-30}" find_window || fail "no visible window named KALDO within ${LAUNCH_WAIT_S:-30} s"
    timeout 10 xdotool windowfocus --sync "$APP_WID" 2>/dev/null || fail "cannot focus the window"
}

# visible_windows SEARCH-OPTIONS...: the ids of the visible windows that match, one per
# line; the search is made again when it complained (a window vanished under it).
visible_windows() {
    local out
    for _ in 1 2 3 4 5; do
        out=$(timeout 5 xdotool search --onlyvisible "$@" 2>"$WORK/xdotool.err")
        if [ ! -s "$WORK/xdotool.err" ]; then
            [ -n "$out" ] && printf '%s\n' "$out"
            return 0
        fi
    done
    return 1
}

find_window() {
    APP_WID=$(visible_windows --name '^KALDO$' | head -n 1)
    [ -n "$APP_WID" ]
}

passwd_home_untouched() {
    [ -n "$PASSWD_HOME" ] || return 0
    local found
    found=$(find "$PASSWD_HOME" -mindepth 1 2>/dev/null | head -n 5)
    [ -z "$found" ] && return 0
    problem "the program wrote to the account's home instead of HOME/XDG_CONFIG_HOME: $found"
    rm -rf "${PASSWD_HOME:?}"/* "${PASSWD_HOME:?}"/.[!.]*
}

app_running() { kill -0 "$APP_PID" 2>/dev/null; }
app_gone() { ! app_running; }

# forget_app: the program has ended and was waited for: nothing left to stop or capture.
forget_app() { APP_PID=; APP_WID=; }

# stop_app: ends the program the way a session logout would (SIGTERM).
stop_app() {
    [ -n "$APP_PID" ] || return 0
    kill "$APP_PID" 2>/dev/null
    wait_until 10 app_gone || kill -KILL "$APP_PID" 2>/dev/null
    wait "$APP_PID" 2>/dev/null
    forget_app
    passwd_home_untouched
    # The web engine's helpers notice that their parent is gone on their own.
    wait_until 10 no_engine_processes || note "web engine processes still alive after 10 s"
}

no_engine_processes() { ! pgrep '^WebKit' > /dev/null; }

title() { xdotool getwindowname "$APP_WID" 2>/dev/null; }

window_size() { pixels size "$APP_WID"; }
window_width() { local size; size=$(window_size); echo "${size%x*}"; }
window_size_is() { [ "$(window_size)" == "$1" ]; }

# redraw_window: a dead web process leaves its last frame on screen until something
# redraws the window: resize it a little and back, as a user dragging its edge would.
redraw_window() {
    local size width height
    size=$(window_size)
    width=${size%x*} height=${size#*x}
    xdotool windowsize "$APP_WID" $((width + 16)) $((height + 16))
    wait_until 10 window_size_is "$((width + 16))x$((height + 16))" || note "the window did not grow for a redraw"
    xdotool windowsize "$APP_WID" "$width" "$height"
    wait_until 10 window_size_is "$size" || problem "the window did not get its size ($size) back after a redraw"
}

# --- screenshots and colours ------------------------------------------------------------

# pixels MODE WINDOW ...: the flows' small reader of a window's pixels
# (helpers/pixels.c), built beside the program. The polls below look many times a
# second: a screenshot program's start would cost more than the program under test.
pixels() { "${PIXELS:-${PROGRAM%/*}/kaldo-e2e-pixels}" "$@"; }

# shot NAME: the window as the user sees it, kept under $SHOTS.
shot() {
    LAST_SHOT="$SHOTS/$FLOW-$1.png"
    timeout 20 import -window "$APP_WID" "$LAST_SHOT" 2>/dev/null || fail "screenshot $1 failed"
}

# A screenshot only to look at pixels, overwritten each time (uncompressed: quicker).
peek() {
    LAST_SHOT="$WORK/peek.ppm"
    rm -f "$LAST_SHOT.hist"
    pixels ppm "$APP_WID" > "$LAST_SHOT" 2>/dev/null
}

# histogram FILE: "count #RRGGBB" per colour, computed once per screenshot.
histogram() {
    [ -s "$1.hist" ] && [ "$1.hist" -nt "$1" ] && { cat "$1.hist"; return; }
    convert "$1" -alpha off -depth 8 -format %c histogram:info:- |
        awk '{sub(":", "", $1); for (i = 2; i <= NF; i++) if ($i ~ /^#/) {print $1, toupper($i); break}}' > "$1.hist"
    cat "$1.hist"
}

colour_count() {  # colour_count FILE HEX: how many pixels have exactly that colour
    histogram "$1" | awk -v c="$2" '$2 == c {n += $1} END {print n + 0}'
}

colour_total() { histogram "$1" | wc -l; }
pixel_total() { histogram "$1" | awk '{n += $1} END {print n + 0}'; }

# button_rows: "top bottom" of the button, found as the longest accent run on seven pixel
# columns around the window's middle (the card is centred; the focused field's border
# there is 1 px high). Several columns, as the label's glyphs cross some of them, which
# ones depending on the font the page gets. Nothing while the page is busy: the button
# is then drawn at 60 % opacity, and the shop's site has none of the accent. Cheaper than
# a whole screenshot.
button_rows() {
    local width height
    IFS=x read -r width height < <(window_size)
    [ -n "$width" ] || return 0
    pixels run "$APP_WID" $((width / 2 - 90)) 181 7 "$ACCENT" 20 2>/dev/null
}

# The selection page, idle: its button is shown in the accent colour. Sets BUTTON_TOP and
# BUTTON_BOTTOM.
selection_page_idle() {
    read -r BUTTON_TOP BUTTON_BOTTOM < <(button_rows)
    [ -n "$BUTTON_BOTTOM" ]
}

# blend_count FILE HEX: how many pixels show HEX drawn over white with at least half
# coverage: a glyph's fully covered pixels, and the anti-aliased ones along its edges.
# How many glyph pixels are fully covered depends on the font the page gets (a thin one
# has few); the half-covered ones keep to the text's size. A pixel matches when its
# green says how much of HEX covers it and its red and blue then are what that cover
# gives, within a few steps: black, grey or another colour's text never does.
blend_count() {
    histogram "$1" | awk -v c="$2" '
        function hex(s) {return index("0123456789ABCDEF", substr(s, 1, 1)) * 16 + index("0123456789ABCDEF", substr(s, 2, 1)) - 17}
        function near(a, b) {return a - b <= 12 && b - a <= 12}
        BEGIN {r0 = hex(substr(c, 2)); g0 = hex(substr(c, 4)); b0 = hex(substr(c, 6))}
        {r = hex(substr($2, 2)); g = hex(substr($2, 4)); b = hex(substr($2, 6))
         cover = (255 - g) / (255 - g0)
         if (cover >= 0.5 && cover <= 1.05 && near(r, 255 - cover * (255 - r0)) && near(b, 255 - cover * (255 - b0))) n += $1}
        END {print n + 0}'
}

# message_area: the rows below the button where the page's message lines lie (two at
# most), taken as a screenshot of their own into LAST_SHOT.
readonly MESSAGE_ROWS=60
message_area() {
    LAST_SHOT="$WORK/message.ppm"
    rm -f "$LAST_SHOT.hist"
    pixels ppm "$APP_WID" "$(window_width)x$MESSAGE_ROWS+0+$((BUTTON_BOTTOM + 1))" > "$LAST_SHOT" 2>/dev/null
}
# The shortest message, "Merci de saisir un sous-domaine.", has some 430 pixels of the
# error red or of its blend, whatever the font; one or two stray glyphs far fewer.
readonly ERROR_INK_MIN=200
error_ink() { blend_count "$LAST_SHOT" "$ERROR_RED"; }
error_shown() { selection_page_idle && message_area && (( $(error_ink) > ERROR_INK_MIN )); }
# error_state: which half of error_shown holds, for a failure's message.
error_state() {
    if ! selection_page_idle; then
        echo "no idle button on screen"
    elif message_area; then
        echo "button idle, $(error_ink) pixels of the error red (or its blend) below it"
    else
        echo "button idle, no screenshot"
    fi
}

# The test server's shop page: black text on white, nothing of the selection page's accent.
shop_page_shown() {
    peek && (( $(colour_count "$LAST_SHOT" "$ACCENT") == 0 && $(colour_count "$LAST_SHOT" '#000000') > 100 )) &&
        (( $(colour_count "$LAST_SHOT" '#FFFFFF') * 10 > $(pixel_total "$LAST_SHOT") * 6 ))
}

wait_selection_page() {
    POLL=0.3 wait_until "${1:-45}" selection_page_idle || fail "the selection page was not painted (no idle button)"
}
selection_page_within() { POLL=0.3 wait_until "$1" selection_page_idle; }
wait_shop_page() { POLL=0.3 wait_until "${1:-30}" shop_page_shown; }

# --- input --------------------------------------------------------------------------------

keys() { xdotool key --delay 60 "$@"; }
type_text() { xdotool type --delay 40 -- "$1"; }

clip_set() {  # the clipboard as another program would fill it
    printf '%s' "$1" | xclip -selection clipboard -in -quiet >/dev/null 2>&1 &
    # xclip serves the selection until someone else takes it, then exits by itself.
    wait_until 5 clip_is "$1" || fail "cannot put text on the clipboard"
}
clip_get() { timeout 3 xclip -selection clipboard -out 2>/dev/null; }
clip_is() { [ "$(clip_get)" == "$1" ]; }
clip_changed() { ! clip_is "$CLIP_SENTINEL"; }

# copy_with KEYS...: what the focused page copies to the clipboard after KEYS; empty when
# it copies nothing (an empty field, no selection).
copy_with() {
    CLIP_SENTINEL="sentinel-$RANDOM-$RANDOM"
    clip_set "$CLIP_SENTINEL"
    keys "$@"
    if wait_until 3 clip_changed; then clip_get; fi
}

field_text() { copy_with ctrl+a ctrl+c; }

# marked_field_text: the field's text, read by typing a mark after it and copying all: an
# empty field then still copies something, so "empty" is seen, not inferred from silence.
marked_field_text() {
    local got
    keys End
    type_text '#'
    got=$(copy_with ctrl+a ctrl+c)
    [[ $got == *'#' ]] || return 1
    keys End BackSpace
    printf '%s' "${got%'#'}"
}

# wait_field_text EXPECTED SECONDS: the page fills the field shortly after it loads.
wait_field_text() {
    if [ -z "$1" ]; then
        FIELD_TEXT=$(marked_field_text) || FIELD_TEXT="(nothing copied: the field has no focus?)"
        [ -z "$FIELD_TEXT" ]
        return
    fi
    local deadline=$(( $(now_us) + $2 * 1000000 ))
    while :; do
        FIELD_TEXT=$(field_text)
        [ "$FIELD_TEXT" == "$1" ] && return 0
        (( $(now_us) < deadline )) || return 1
    done
}

# click_field: where a user clicks to get back into the field (it sits 18 px above the
# button and is about 44 px high).
click_field() {
    selection_page_idle || fail "button not found on screen"
    xdotool mousemove --window "$APP_WID" $(( $(window_width) / 2 )) $(( BUTTON_TOP - 40 )) click 1
}

# message_text: selects the message line below the button with a triple click and copies
# it. Fails while the button is not shown idle (the page is busy).
message_text() {
    selection_page_idle || return 1
    xdotool mousemove --window "$APP_WID" $(( $(window_width) / 2 )) $(( BUTTON_BOTTOM + 14 + 8 )) \
        click --repeat 3 --delay 80 1
    copy_with ctrl+c | sed -e 's/[[:space:]]*$//'
}

# The engine hands the page a key only once the page has taken the one before, while a
# click goes on at once: a click soon after typing can reach a busy page before the last
# keys do and take the focus from the field, and those keys are then lost. A user sees
# the page take a submission before clicking again; so does submit_keys.

# submit_band: "WIDTHxHEIGHT+0+TOP" of the rows from the button's top to below its message
# line (two lines of it), where the page shows that it took a submission.
submit_band() {
    selection_page_idle || return 1
    echo "$(window_width)x$(( BUTTON_BOTTOM - BUTTON_TOP + 70 ))+0+$BUTTON_TOP"
}
band_sum() { pixels rgb "$APP_WID" "$1" 2>/dev/null | md5sum; }
band_changed() { [ "$(band_sum "$1")" != "$2" ]; }

# submit_keys KEYS...: presses KEYS, which submit the selection page, and waits until the
# button or the message line looks different (busy, or another message), so that what
# follows cannot overtake them. The message that the submission ends with must differ
# from the one shown before.
submit_keys() {
    local band before
    band=$(submit_band) || fail "the selection page is not idle before a submission"
    before=$(band_sum "$band")
    keys "$@"
    POLL=0.3 wait_until 20 band_changed "$band" "$before" ||
        problem "the page did not take the submission ($*): its button and message line stayed as they were"
}

# --- the menu -------------------------------------------------------------------------------

# menu_popup: geometry "X Y W H" of a mapped pop-up window (the open menu), if any.
menu_popup() {
    local id
    for id in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
        [ "$((id))" == "$APP_WID" ] && continue
        xwininfo -id "$id" 2>/dev/null | awk '
            /Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4}
            /^ *Width:/ {w = $2} /^ *Height:/ {h = $2} /Map State: IsViewable/ {v = 1}
            /Override Redirect State: yes/ {o = 1}
            END {if (v && o && w > 40 && h > 20) {print x, y, w, h; found = 1} exit !found}' && return 0
    done
    return 1
}
menu_open() { menu_popup > /dev/null; }
menu_closed() { ! menu_open; }

# F10 opens the first menu of the menu bar; then Down selects its first entry, Up its last.
menu_by_keys() {  # menu_by_keys Down|Up [SHOT_NAME]
    keys F10
    wait_until 10 menu_open || fail "F10 opened no menu"
    keys "$1"
    if [ -n "${2:-}" ]; then
        # The open menu is a window of its own: take the screen where the window lies.
        local area
        area=$(xwininfo -id "$APP_WID" | awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4}
                                             /^ *Width:/ {w = $2} /^ *Height:/ {h = $2} END {print w "x" h "+" x "+" y}')
        timeout 20 import -window root -crop "$area" +repage "$SHOTS/$FLOW-$2.png" 2>/dev/null
    fi
    keys Return
    wait_until 10 menu_closed || fail "the menu stayed open"
}

# The mouse way: a click on "KALDO" at the left of the menu bar, then on the first entry.
menu_first_by_mouse() {
    xdotool mousemove --window "$APP_WID" 24 12 click 1
    wait_until 10 menu_open || fail "a click on the menu bar opened no menu"
    local x y
    read -r x y _ < <(menu_popup)
    xdotool mousemove $((x + 40)) $((y + 12)) click 1
    wait_until 10 menu_closed || fail "the menu stayed open"
}

# ui_ticks: the processor time the program's UI process (APP_PID) has used so far, in
# ticks. ui_idle: at most one tick (10 ms) since the last look, the first look after
# ui_idle_afresh never idle.
ui_ticks() {
    local fields
    fields=$(sed 's/.*) //' "/proc/$APP_PID/stat" 2>/dev/null) || return 1
    read -r _ _ _ _ _ _ _ _ _ _ _ utime stime _ <<< "$fields"
    echo $((utime + stime))
}
ui_idle_afresh() { LAST_TICKS=; }
ui_idle() {
    local ticks last=$LAST_TICKS
    ticks=$(ui_ticks) || return 1
    LAST_TICKS=$ticks
    [ -n "$last" ] && (( ticks - last <= 1 ))
}
