# shellcheck shell=bash
# The shop's notifications reach the desktop's notification server, once each, with the
# shop's text, from the stored shop's own site and from no other: neither a page of
# another site that the shop's page frames nor one that it moves to. A click on the
# notification brings the window to the front and tells the page. Nothing of the
# permission is stored. The server is a logging stand-in on a private session bus.

readonly ANNOUNCE_HOSTS='annonces autre-annonces'

# reports HOST: what the pages of HOST reported to the server, one "what=outcome" a line.
reports() {
    requests "$WORK/shop.log" | awk -F'\t' -v h="$1.$KALDO_BASE_DOMAIN" '$1 == h && $2 ~ /^\/report\?/ {
        sub(/^\/report\?/, "", $2); print $2}' | /usr/bin/python3 -c '
import sys, urllib.parse
for line in sys.stdin:
    print(urllib.parse.unquote(line.strip()))'
}
reported() { reports "$1" | grep -qxF "$2"; }  # reported HOST WHAT=OUTCOME
page_requested() { requests "$WORK/shop.log" | awk -F'\t' -v h="$1.$KALDO_BASE_DOMAIN" -v p="$2" '$1 == h && $2 == p {f = 1} END {exit !f}'; }

# notified: the notification server's "notify" lines, as "summary|body|app|actions".
notified() {
    /usr/bin/python3 -c '
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    if r["event"] == "notify":
        print("|".join([r["summary"], r["body"], r["app"], ",".join(r["actions"])]))' "$WORK/notifications.log"
}
notified_count() { notified | wc -l; }
notified_at_least() { (( $(notified_count) >= $1 )); }

start_session_bus() {
    # The helpers' own home: nothing of theirs goes to the account's.
    mkdir -p "$WORK/helpers-home"
    HOME="$WORK/helpers-home" XDG_CACHE_HOME="$WORK/helpers-home/.cache" \
        dbus-daemon --session --nofork --nopidfile --address="unix:path=$WORK/bus" > "$WORK/dbus.out" 2>&1 &
    SERVER_PIDS+=($!)
    wait_until 10 test -S "$WORK/bus" || fail "the private session bus did not start"
    : > "$WORK/notifications.log"
    HOME="$WORK/helpers-home" XDG_CACHE_HOME="$WORK/helpers-home/.cache" DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/bus" \
        "$(dirname "$PROGRAM")/kaldo-e2e-notifications" \
        "$WORK/notifications.log" > "$WORK/notifications.out" 2>&1 &
    NOTIFIER_PID=$!
    SERVER_PIDS+=("$NOTIFIER_PID")
    wait_until 10 grep -q '"event": "ready"' "$WORK/notifications.log" || fail "the notification server did not start"
    # shellcheck disable=SC2034  # read by program_env (lib.sh)
    PROGRAM_EXTRA_ENV=(DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/bus")
}

# cover_window: another program's window over the whole screen, with the keyboard focus.
cover_window() {
    HOME="$WORK/helpers-home" xev -geometry 1600x1000+0+0 -name autre-programme > /dev/null 2>&1 &
    SERVER_PIDS+=($!)
    wait_until 10 other_window || fail "the other program's window did not appear"
    timeout 10 xdotool windowfocus --sync "$OTHER_WID" 2>/dev/null || fail "cannot focus the other program's window"
}
other_window() { OTHER_WID=$(visible_windows --name '^autre-programme$' | head -n 1); [ -n "$OTHER_WID" ]; }
focus_is() { [ "$(xdotool getwindowfocus 2>/dev/null)" == "$1" ]; }

flow() {
    # The hosts file is the namespace's own: the shop names of this flow.
    local host
    for host in $ANNOUNCE_HOSTS; do echo "127.0.0.1 $host.$KALDO_BASE_DOMAIN" >> "$WORK/hosts"; done
    start_session_bus
    new_user cashier
    write_config "$(config_bytes "annonces.$KALDO_BASE_DOMAIN")"
    remember_config
    launch annonces
    wait_until 30 page_requested autre-annonces /cadre || fail "the shop's page and its frame did not load"

    note "the stored shop's page may notify"
    keys n
    wait_until 30 reported annonces "permission:Nouvelle commande=granted" ||
        fail "the shop's page was not granted the permission: it reported «$(reports annonces | tr '\n' ' ')»"
    note "ok: the shop's page was granted the permission"
    wait_until 15 notified_at_least 1 || fail "no notification reached the server"
    expect_eq "$(notified | head -n 1)" "Nouvelle commande|Commande n° 42 à préparer|KALDO|default,Afficher" \
        "the notification has the shop's text"

    note "a click on the notification brings the window to the front and tells the page"
    cover_window
    kill -USR1 "$NOTIFIER_PID"
    if POLL=0.2 wait_until 10 focus_is "$APP_WID"; then
        note "ok: the window has the keyboard focus after the click"
    else
        problem "after the click the keyboard focus is on $(xdotool getwindowfocus 2>/dev/null), not on $APP_WID"
    fi
    if wait_until 15 reported annonces "clicked:Nouvelle commande=1"; then
        note "ok: the page was told of the click"
    else
        problem "the page was not told of the click"
    fi

    note "a page of another site framed by the shop's is refused"
    # The frame lies 200 to 300 pixels below the page's top, under the menu bar.
    xdotool mousemove --window "$APP_WID" 200 280 click 1
    if wait_until 30 reported autre-annonces "permission:Cadre=denied"; then
        note "ok: the framed page of another site was refused the permission"
    else
        problem "the framed page of another site reported «$(reports autre-annonces | tr '\n' ' ')», not a refusal"
    fi
    # A notification that may not be shown ends in its error event.
    wait_until 15 reported autre-annonces "error:Cadre=1" || problem "the framed page's notification did not fail"

    note "a page of another site that the shop's page moves to is refused"
    xdotool mousemove --window "$APP_WID" 900 600 click 1
    keys a
    wait_until 30 page_requested autre-annonces / || fail "the other site's page did not load"
    keys n
    if wait_until 30 reported autre-annonces "permission:Autre site=denied"; then
        note "ok: the other site's page was refused the permission"
    else
        problem "the other site's page reported «$(reports autre-annonces | tr '\n' ' ')», not a refusal"
    fi
    wait_until 15 reported autre-annonces "error:Autre site=1" || problem "the other site's notification did not fail"
    expect_eq "$(notified_count)" 1 "one notification reached the server, the shop's alone"
    stop_app
    config_unchanged "after the notifications"
    local stored
    stored=$(find "$USER_DIR" -type f \( -iname '*permission*' -o -iname '*notification*' \) | head -n 3)
    expect_eq "$stored" "" "no file of the user's keeps a notification permission"
    expect_eq "$(find "$CONFIG_DIR" -type f -printf '%f\n')" "config.json" "the configuration folder holds config.json alone"
}
