# shellcheck shell=bash
# The shop's site gets the global interface but reaches nothing through it: every own
# and every shell command refused with the shell's sentence, raw messages to the handler
# refused without harm, no event heard, the local page out of reach, and its saves
# refused even while the user brings the selection page back.

# The shell's permission table, where the command names come from.
PERMISSIONS_SOURCE="$FIXTURES/../../platform/shell/src/rules/permissions.cpp"
OWN_COMMANDS='get_shop_config save_shop_config open_config_screen'
# Names that nothing grants; the page tries more of them, each checked below as well.
UNGRANTED='window:set_size window:set_position window:close window:hide webview:set_size no_such_command'
# Report keys that are not command names.
NOT_COMMANDS='^(shell-commands|listen:.*|handler-found|raw:.*|bad-args:.*|fetch-local.*|xhr-local|frame-local|open-local|navigate:.*|done|unload-events|event-received|keys-got|key-handler-found|flood-.*)$'

reports() {  # reports MARK: what=outcome lines the hostile page sent (a newline in one shows as \n)
    requests "$WORK/shop.log" "$1" | awk -F'\t' '$2 ~ /^\/report\?/ {sub(/^\/report\?/, "", $2); print $2}' |
        /usr/bin/python3 -c 'import sys, urllib.parse; [print(urllib.parse.unquote(l.strip()).replace("\n", "\\n")) for l in sys.stdin]'
}
hostile_done() { reports 0 | grep -q '^done=1$'; }
unload_reported() { reports 0 | grep -q '^unload-events='; }

# report_of KEY: the first outcome reported for KEY, from the snapshot in $WORK/reports.
report_of() { awk -v k="$1=" 'index($0, k) == 1 {print substr($0, length(k) + 1); exit}' "$WORK/reports"; }

# The commands of the nine default sets and of the single permissions, in table order.
code_shell_commands() {
    /usr/bin/python3 - "$PERMISSIONS_SOURCE" <<'EOF'
import re, sys
source = open(sys.argv[1], encoding="utf-8").read()
sets = re.findall(r'"([a-z_]+:[a-z_]+)"sv', source)
singles = re.findall(r'\{"[a-z_]+:[a-z-]+", "([a-z_]+:[a-z_]+)"\}', source)
print("\n".join(sets + singles))
EOF
}

size_hints() { xprop -id "$APP_WID" WM_NORMAL_HINTS 2>/dev/null; }

# expect_refused NAME...: each was refused with exactly the shell's sentence.
expect_refused() {
    local name got bad=0
    for name in "$@"; do
        got=$(report_of "$name")
        if [ "$got" != "refused:Command $name not allowed by ACL" ]; then
            problem "the shop's site called «$name»: got «$got»"
            bad=$((bad + 1))
        fi
    done
    (( bad == 0 )) && note "ok: $# commands refused, each with «Command {name} not allowed by ACL»"
}

# What the handler answers each raw message (label|outcome). The page is remote content,
# so whatever else is wrong with a message that names a command, the answer is the
# refusal of that command (its name cut after 256 bytes); only a message that names none
# gets the bridge's own sentence.
RAW_EXPECTED=$(cat <<'EOF'
malformed-brace|refused:Message du pont invalide : ce n'est pas un texte JSON.
malformed-words|refused:Message du pont invalide : ce n'est pas un texte JSON.
malformed-empty|refused:Message du pont invalide : ce n'est pas un texte JSON.
malformed-truncated|refused:Command get_shop_config not allowed by ACL
malformed-trailing|refused:Command get_shop_config not allowed by ACL
malformed-bom|refused:Message du pont invalide : ce n'est pas un texte JSON.
malformed-nul|refused:Command get_shop_config not allowed by ACL
json-array|refused:Message du pont invalide : un objet JSON est attendu.
json-string|refused:Message du pont invalide : un objet JSON est attendu.
json-null|refused:Message du pont invalide : un objet JSON est attendu.
value-number|refused:Message du pont invalide : une chaîne JSON est attendue.
value-null|refused:Message du pont invalide : une chaîne JSON est attendue.
value-undefined|refused:Message du pont invalide : une chaîne JSON est attendue.
value-boolean|refused:Message du pont invalide : une chaîne JSON est attendue.
value-array|refused:Message du pont invalide : une chaîne JSON est attendue.
value-object|refused:Message du pont invalide : une chaîne JSON est attendue.
value-nested|refused:Message du pont invalide : une chaîne JSON est attendue.
nested-text|refused:Message du pont invalide : un objet JSON est attendu.
nested-args|refused:Command get_shop_config not allowed by ACL
huge-10mb|refused:Message du pont invalide : ce n'est pas un texte JSON.
huge-50mb-save|refused:Command save_shop_config not allowed by ACL
size-1mib-plus-1|refused:Command get_shop_config not allowed by ACL
size-1mib|refused:Command get_shop_config not allowed by ACL
cmd-number|refused:Message du pont invalide : « cmd » doit être une chaîne.
cmd-null|refused:Message du pont invalide : « cmd » doit être une chaîne.
cmd-missing|refused:Message du pont invalide : « cmd » manque.
cmd-empty|refused:Message du pont invalide : « cmd » est vide.
cmd-long|refused:Command aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa… not allowed by ACL
cmd-control|refused:Command get_shop_config\n not allowed by ACL
cmd-twice|refused:Message du pont invalide : la clé « cmd » apparaît deux fois.
args-string|refused:Command get_shop_config not allowed by ACL
args-array|refused:Command save_shop_config not allowed by ACL
token-number|refused:Command get_shop_config not allowed by ACL
token-zeros|refused:Command get_shop_config not allowed by ACL
token-random|refused:Command save_shop_config not allowed by ACL
token-empty|refused:Command open_config_screen not allowed by ACL
caller-forged|refused:Command get_shop_config not allowed by ACL
kind-forged|refused:Command get_shop_config not allowed by ACL
window-forged|refused:Command get_shop_config not allowed by ACL
own-save|refused:Command save_shop_config not allowed by ACL
own-get|refused:Command get_shop_config not allowed by ACL
own-open|refused:Command open_config_screen not allowed by ACL
shell-set-title|refused:Command window:set_title not allowed by ACL
shell-listen|refused:Command event:listen not allowed by ACL
EOF
)

flow() {
    new_user hostile
    write_config "$(config_bytes hostile.kaldo.app)"
    remember_config
    launch hostile
    local hints_before
    hints_before=$(size_hints)
    wait_until 120 hostile_done || fail "the hostile page did not report"
    reports 0 > "$WORK/reports"

    note "every command, by the interface"
    local code_list page_list
    code_list=$(code_shell_commands)
    expect_eq "$(printf '%s\n' "$code_list" | sort -u | wc -l)" 95 "the permission table grants 95 distinct shell commands"
    page_list=$(report_of shell-commands | tr ',' '\n')
    expect_eq "$(printf '%s\n' "$page_list" | sort)" "$(printf '%s\n' "$code_list" | sort)" \
        "the page tried exactly the permission table's shell commands"
    # shellcheck disable=SC2086
    expect_refused $OWN_COMMANDS $code_list $UNGRANTED
    # Whatever else the page tried (near-misses of real names) went the same way.
    local others=()
    # shellcheck disable=SC2086
    mapfile -t others < <(cut -d= -f1 "$WORK/reports" | grep -Ev "$NOT_COMMANDS" | sort -u |
        grep -vxF -f <(printf '%s\n' $OWN_COMMANDS $code_list $UNGRANTED))
    expect_eq "$(( ${#others[@]} > 0 ))" 1 "the page also tried names that no table knows"
    expect_refused "${others[@]}"
    expect_eq "$(report_of listen:event)" "refused:Command event:listen not allowed by ACL" \
        "the interface's event listener for change-shop-requested is refused"
    expect_eq "$(report_of listen:app)" "refused:Command app:register_listener not allowed by ACL" \
        "the interface's application listener for change-shop-requested is refused"

    note "raw messages to the script message handler"
    expect_eq "$(report_of handler-found)" yes "the page reaches the message handler itself"
    expect_eq "$(report_of key-handler-found)" no "the page cannot reach the key handler: it is not in its script world"
    local label expected bad=0 count=0
    while IFS='|' read -r label expected; do
        count=$((count + 1))
        local got
        got=$(report_of "raw:$label")
        [ "$got" == "$expected" ] || { problem "raw message $label: got «$got», expected «$expected»"; bad=$((bad + 1)); }
    done <<< "$RAW_EXPECTED"
    (( bad == 0 )) && note "ok: $count raw messages refused, each with its exact sentence"
    app_running || fail "the program died under the raw messages"
    for how in null array string number big; do
        expect_eq "$(report_of "bad-args:$how")" "refused:Command open_config_screen not allowed by ACL" \
            "open_config_screen with bad arguments ($how) is refused by name"
    done

    note "the local page"
    local how
    for how in fetch-local fetch-local-no-cors xhr-local frame-local; do
        expect_eq "$(report_of "$how")" refused "the shop's site cannot reach the local page ($how)"
    done
    expect_eq "$(report_of open-local)" null "window.open of the local page opens nothing"
    for how in open-self assign replace link form; do
        expect_eq "$(report_of "navigate:$how")" stayed "the shop's site cannot move the window to the local page ($how)"
    done
    expect_eq "$(visible_windows --pid "$APP_PID" | wc -l)" 1 "the program shows one window"
    shot after-attacks
    expect_eq "$(colour_count "$LAST_SHOT" "$ACCENT")" 0 "no part of the selection page on screen"
    shop_page_shown || problem "the shop's page is no longer what the window shows"
    expect_eq "$(title)" "KALDO" "the window title is unchanged"
    expect_eq "$(window_size)" "1280x800" "the window size is unchanged"
    expect_eq "$(size_hints)" "$hints_before" "the window's size hints are unchanged"

    note "the site saves continuously while the user chooses Changer de magasin"
    menu_by_keys Down
    wait_selection_page 30
    wait_until 15 unload_reported || problem "the hostile page did not report what it heard before it went"
    sleep 1
    reports 0 > "$WORK/reports"
    expect_eq "$(report_of unload-events)" 0 "the shop's site heard no change-shop-requested"
    expect_eq "$(grep -c '^event-received=' "$WORK/reports")" 0 "no event reached the shop's site"
    expect_eq "$(title)" "KALDO - Changer de magasin" "the menu retitled the window"
    config_unchanged "config.json unchanged by the site's saves"
    local probes
    probes=$(requests "$WORK/shop.log" 0 | awk -F'\t' '$1 ~ /^pirate/' | wc -l)
    expect_eq "$probes" 0 "no save of the site reached the probe"
    app_running || problem "the program is no longer running"
    stop_app

    keys_flow
    flood_flow
    history_attacks
}

# --- page keys: what a shop's renderer could read ----------------------------------------
# The key that marks the local page lives in the committed local document alone. Every web
# process is scanned (/proc/PID/maps and /proc/PID/mem) for anything of a page key's form,
# in the engine's two string encodings; the scan proves it can see by finding the live key
# in the local page's own process and in the program's.

KEY_PREFIX='kaldo-page-key-'  # then 32 lower-case hex digits (bridge/caller.h)

# page_keys PID...: the distinct page keys in those processes' memory, one per line.
page_keys() {
    /usr/bin/python3 - "$KEY_PREFIX" "$@" <<'EOF'
import re, sys
prefix = sys.argv[1].encode()
narrow = re.compile(re.escape(prefix) + rb"[0-9a-f]{32}")
# The same characters as UTF-16LE: each one followed by a zero byte.
wide = re.compile(b"".join(re.escape(bytes([c])) + b"\x00" for c in prefix) + rb"(?:[0-9a-f]\x00){32}")
PAGE = 4096
# The engine reserves tens of GB of address space that it never touches: only the pages
# that are there (present or swapped, as pagemap says) are read.
THERE = bytes(1 if b & 0xC0 else 0 for b in range(256))
def resident_runs(pagemap, start, end):
    at = start
    while at < end:
        count = min((end - at) // PAGE, 1 << 18)
        pagemap.seek(at // PAGE * 8)
        entries = pagemap.read(count * 8)
        if len(entries) < count * 8:
            return
        there = entries[7::8].translate(THERE)
        i = there.find(1)
        while i >= 0:
            j = there.find(0, i)
            j = count if j < 0 else j
            yield at + i * PAGE, at + j * PAGE
            i = there.find(1, j)
        at += count * PAGE

def scan(data):
    for match in narrow.findall(data):
        found.add(match.decode())
    for match in wide.findall(data):
        found.add(match.replace(b"\x00", b"").decode())

found = set()
for pid in sys.argv[2:]:
    try:
        maps = open(f"/proc/{pid}/maps").read().splitlines()
        mem = open(f"/proc/{pid}/mem", "rb", buffering=0)
        pagemap = open(f"/proc/{pid}/pagemap", "rb", buffering=0)
    except OSError:
        continue
    for line in maps:
        fields = line.split(None, 5)
        path = fields[5] if len(fields) > 5 else ""
        if fields[1][0] != "r" or path in ("[vvar]", "[vsyscall]", "[vdso]"):
            continue
        # Code and data of installed files hold no key; memory the process made may.
        if path.startswith("/usr/") or path.startswith("/lib"):
            continue
        start, end = (int(x, 16) for x in fields[0].split("-"))
        for run_start, run_end in resident_runs(pagemap, start, end):
            # A key across the end of a run would continue on a page that is not there.
            try:
                mem.seek(run_start)
                scan(mem.read(run_end - run_start))
            except (OSError, OverflowError, ValueError):
                pass
print("\n".join(sorted(found)))
EOF
}

web_processes() { pgrep -x 'WebKitWebProces' | sort; }
keys_page_running() { reports "$KEYS_MARK" | grep -q '^shell-commands='; }

keys_flow() {
    note "page keys: the shop's renderer never holds one"
    new_user keys
    write_config "$(config_bytes hostile.kaldo.app)"
    remember_config
    KEYS_MARK=$(log_mark "$WORK/shop.log")
    launch keys
    wait_until 60 keys_page_running || fail "the hostile page did not start"
    local shop_processes found
    shop_processes=$(web_processes)
    [ -n "$shop_processes" ] || fail "no web process to scan"
    # shellcheck disable=SC2086
    found=$(page_keys $shop_processes)
    expect_eq "$found" "" "no page key in the web processes while only the shop's site was ever loaded"
    expect_eq "$(page_keys "$APP_PID")" "" "no page key in the program either: none was ever handed out"

    local round live holders pid
    for round in 1 2; do
        menu_by_keys Down
        wait_selection_page 30
        live=$(page_keys "$APP_PID")
        [ "$(printf '%s\n' "$live" | grep -c .)" -ge 1 ] || problem "no live key in the program (round $round)"
        holders=()
        for pid in $(web_processes); do
            found=$(page_keys "$pid")
            [ -n "$found" ] && [ -n "$(comm -12 <(printf '%s\n' "$found") <(printf '%s\n' "$live"))" ] && holders+=("$pid")
        done
        expect_eq "${#holders[@]}" 1 "the scan finds the live key in one web process, the selection page's (round $round)"
        # The engine keeps the shop's process for the selection page (no process swap to
        # the local scheme): said here, not hidden.
        for pid in "${holders[@]}"; do
            grep -qx "$pid" <<< "$shop_processes" && note "the selection page runs in the process that showed the shop ($pid)"
        done
    done
    config_unchanged "config.json unchanged by the site's saves with whatever key it could get"
    app_running || problem "the program is no longer running"
    stop_app
    local got
    got=$(reports "$KEYS_MARK" | awk -F= '$1 == "keys-got" {print $2; exit}')
    expect_eq "${got:-0}" 0 "the shop's site asked for a key all along and got none"
    got=$(reports "$KEYS_MARK" | awk -F= '$1 == "key-handler-found" {print $2; exit}')
    expect_eq "${got:-}" no "the shop's site never reached the key handler"
}

# --- a flood of messages ----------------------------------------------------------------
# The shop's site posts 1 MiB messages as fast as it can for 2 s; meanwhile the menu opens
# from the keyboard, and every message is answered with the refusal of the command it names.

flood_flow() {
    note "a flood of 1 MiB messages"
    new_user flood
    write_config "$(config_bytes flood.kaldo.app)"
    local mark
    mark=$(log_mark "$WORK/shop.log")
    launch flood
    flood_report() { reports "$mark" | awk -F= -v k="$1" '$1 == k {print substr($0, length(k) + 2); exit}'; }
    flood_started() { [ -n "$(flood_report flood-start)" ]; }
    wait_until 60 flood_started || fail "the flood page did not start"
    timeout 10 xdotool windowfocus --sync "$APP_WID" 2>/dev/null
    keys F10
    wait_until 10 menu_open || problem "F10 opened no menu during the flood"
    keys Escape
    wait_until 10 menu_closed || problem "the menu stayed open"
    flood_answered() { [ -n "$(flood_report flood-answered)" ]; }
    wait_until 120 flood_answered || fail "the flood's messages were not all answered"
    local posted
    posted=$(flood_report flood-posted)
    (( posted > 0 )) || problem "the flood page posted nothing"
    expect_eq "$(flood_report flood-answered)" "$posted" "every message of the flood was answered"
    expect_eq "$(flood_report flood-answers)" "{\"Command get_shop_config not allowed by ACL\":$posted}" \
        "each with the refusal of the command it names"
    note "the flood: $posted messages of 1 MiB"
    app_running || problem "the program died in the flood"
    menu_by_keys Down
    wait_selection_page 30
    stop_app
}

# --- history: the selection page stays behind the shop's site --------------------------
# The user saves "retour" on the selection page; its site then tries history.back(),
# history.go(-1), and a link followed and undone past its first page (tests/fixtures/
# shop_server.py, HISTORY_PAGE), and the user goes back by the mouse and the keyboard.

history_reports() { reports "$HISTORY_MARK" > "$WORK/history-reports"; }
history_done() { history_reports; grep -q '^done=1$' "$WORK/history-reports"; }
history_report() { awk -v k="$1=" 'index($0, k) == 1 {print substr($0, length(k) + 1); exit}' "$WORK/history-reports"; }
shop_loads_since() {  # shop_loads_since MARK: requests of the retour site's pages (not its reports)
    requests "$WORK/shop.log" "$1" | awk -F'\t' '$1 == "retour.kaldo.app" && $2 !~ /^\/report/ && $3 != "-"' | wc -l
}
history_report_loaded_since() {  # a page of the retour site reported its load after MARK
    reports "$1" | grep -q '^loaded=/|'
}

# expect_history_stayed STEP PATH: the page that tried STEP was still there afterwards.
expect_history_stayed() {
    local got
    got=$(history_report "$1")
    case "$got" in
        "https://retour.kaldo.app$2|"*) note "ok: $1 left the shop's page where it was" ;;
        *) problem "$1: the page reported «$got»" ;;
    esac
}

# context_menu_reload: the page's context menu (a right click on the page), then its
# entry by the mouse. On a page without selection or field the shell's menu holds only
# "Recharger".
context_menu_reload() {
    xdotool mousemove --window "$APP_WID" $(( $(window_width) / 2 )) 400 click 3
    wait_until 10 menu_open || fail "a right click on the page opened no menu"
    if [ -z "${CONTEXT_SHOT_TAKEN:-}" ]; then
        timeout 20 import -window root "$SHOTS/$FLOW-context-menu.png" 2>/dev/null
        CONTEXT_SHOT_TAKEN=1
    fi
    local x y w h
    read -r x y w h < <(menu_popup)
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
    wait_until 10 menu_closed || fail "the context menu stayed open"
}

history_attacks() {
    note "history: the user saves a site that then goes back through history"
    new_user history
    launch history
    wait_selection_page 45
    HISTORY_MARK=$(log_mark "$WORK/shop.log")
    type_text retour
    keys Return
    wait_until 120 history_done || fail "the site's history attempts did not finish"
    config_is retour.kaldo.app "config.json holds the saved shop"
    expect_history_stayed back /
    expect_history_stayed go-1 /
    expect_history_stayed go-2 /suite
    expect_history_stayed undo-back /
    # The documents that went: the shop's first page for its link, and the second page
    # when history undid the link; the selection page never came back in their place.
    expect_eq "$(grep -c '^left=' "$WORK/history-reports")" 2 "only the site's own two pages were left"
    expect_eq "$(grep '^left=' "$WORK/history-reports" | cut -d'|' -f1 | tr '\n' ' ')" "left=/ left=/suite " \
        "the pages left are the first page (for the link) and the second (undone)"

    # The context menu has no Back: the user's other ways back are the mouse's back
    # button and Alt+Left.
    note "the user goes back by the mouse's back button and by Alt+Left"
    local mark
    mark=$(log_mark "$WORK/shop.log")
    xdotool mousemove --window "$APP_WID" $(( $(window_width) / 2 )) 400 click 8
    keys alt+Left
    # Reload reloads the entry that Back would have left: still the shop's page, asked for
    # again at its server.
    context_menu_reload
    wait_until 30 history_report_loaded_since "$mark" || problem "Reload after Back did not reload the shop's page"
    expect_eq "$(shop_loads_since "$mark")" 1 "Reload asked the shop's server for its page once"
    # A killed or navigated page leaves its last frame: make the window draw itself again.
    redraw_window
    wait_shop_page 20 || problem "the shop's page is not what the window shows"
    shot history-after-attempts
    expect_eq "$(colour_count "$LAST_SHOT" "$ACCENT")" 0 "no part of the selection page on screen"
    expect_eq "$(title)" "KALDO" "the window title is unchanged"
    config_is retour.kaldo.app "config.json still holds the saved shop"
    stop_app
}
