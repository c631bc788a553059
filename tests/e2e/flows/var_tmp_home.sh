# shellcheck shell=bash
# Homes under /var/tmp, as guest and kiosk accounts sometimes have, and a machine where
# the web engine's sandbox cannot start: the selection page painted when the engine can
# run there, else exit status 1 and one sentence that names the cause; never the engine's
# silent abort (SIGTRAP, status 133). /var/tmp, /run/user and the sandbox's programs are
# changed only inside the flow's mount namespace.

readonly GUEST_HOME=/var/tmp/invite
readonly LAUNCH_ERROR="Erreur lors du lancement de l'application KALDO Desktop: "
readonly NO_RUNTIME_DIR="Le moteur web ne peut pas démarrer : son dossier d'exécution"

# guest_user: a fresh home under /var/tmp, nothing else of the account's.
guest_user() {
    rm -rf "$GUEST_HOME"
    mkdir -p "$GUEST_HOME"
    chmod 700 "$GUEST_HOME"
}

# start_with NAME VAR=VALUE...: the program with the display and exactly these variables.
start_with() {
    APP_LOG="$WORK/$1-program.log"
    shift
    env -i PATH=/usr/bin:/bin "${PROGRAM_LOCALE[@]}" "${SANITIZER_ENV[@]}" DISPLAY="$DISPLAY" NO_AT_BRIDGE=1 \
        MESA_SHADER_CACHE_DIR="$(dirname "$WORK")/mesa-shader-cache" "$@" "$PROGRAM" > "$APP_LOG" 2>&1 &
    APP_PID=$!
}

# expect_painted NAME VAR=VALUE...: the window comes and shows the selection page.
expect_painted() {
    local name=$1
    start_with "$@"
    if ! wait_until 30 find_window; then
        local status=running
        app_running || { wait "$APP_PID"; status=$?; }
        problem "$name: no window (status $status): $(head -c 400 "$APP_LOG")"
        APP_PID=
        return
    fi
    if POLL=0.3 wait_until 45 painted_or_gone && app_running; then
        shot "$name"
        note "ok: $name: the selection page is painted"
    else
        local status=running
        app_running || { wait "$APP_PID"; status=$?; }
        problem "$name: the selection page was not painted (status $status): $(head -c 400 "$APP_LOG")"
    fi
    stop_app
}

painted_or_gone() { app_gone || selection_page_idle; }

# expect_refused NAME SENTENCE VAR=VALUE...: the program ends by itself with status 1 and
# says only why: the launch error around SENTENCE (a prefix of it is enough).
expect_refused() {
    local name=$1 sentence=$2 status
    shift 2
    start_with "$name" "$@"
    if ! wait_until 30 app_gone; then
        problem "$name: the program still runs after 30 s"
        stop_app
        return
    fi
    wait "$APP_PID"
    status=$?
    APP_PID=
    expect_eq "$status" 1 "$name: exit status"
    local said
    said=$(cat "$APP_LOG")
    if [[ $said == "$LAUNCH_ERROR$sentence"* && $said != *$'\n'* ]]; then
        note "ok: $name: one sentence: ${said#"$LAUNCH_ERROR"}"
    else
        problem "$name: said «$said», expected one line starting «$LAUNCH_ERROR$sentence»"
    fi
}

flow() {
    # The checkout itself may lie under /var/tmp: what the run uses there stays reachable.
    sandbox_private_dir /var/tmp "$WORK" "$PROGRAM" "$PKI" "$FIXTURES" "$SHOTS"
    # The folder logind makes for each session, empty until one is opened below. A machine
    # with no login session (a CI runner) may not have it yet: it is made as logind would.
    [ -d /run/user ] || mkdir -m 755 /run/user || fail "cannot make /run/user"
    mount -t tmpfs -o mode=755 tmpfs /run/user || fail "cannot mount a private /run/user"
    local uid
    uid=$(id -u)

    guest_user
    expect_refused only-home "$NO_RUNTIME_DIR $GUEST_HOME/.cache (XDG_RUNTIME_DIR" HOME="$GUEST_HOME"
    expect_refused runtime-dir-in-var-tmp "$NO_RUNTIME_DIR $GUEST_HOME/run (XDG_RUNTIME_DIR" \
        HOME="$GUEST_HOME" XDG_RUNTIME_DIR="$GUEST_HOME/run"
    [ -e "$GUEST_HOME/.config/$KALDO_IDENTIFIER/config.json" ] && problem "a refused start stored a shop"

    # With the session's own folder, as logind gives it, the same user gets the page.
    mkdir -m 700 "/run/user/$uid"
    guest_user
    expect_painted session-runtime-dir HOME="$GUEST_HOME" XDG_CONFIG_HOME="$GUEST_HOME/.config"
    [ -d "$GUEST_HOME/.config/$KALDO_IDENTIFIER" ] || problem "no configuration folder under $GUEST_HOME/.config"
    guest_user
    expect_painted runtime-dir-set HOME="$GUEST_HOME" XDG_RUNTIME_DIR="/run/user/$uid"

    # The sandbox's own programs unusable: a file without execute permission over each.
    new_user normal
    : > "$WORK/not-a-program"
    chmod 644 "$WORK/not-a-program"
    local normal=(HOME="$USER_DIR/home" XDG_CONFIG_HOME="$USER_DIR/xdg-config" XDG_RUNTIME_DIR="$USER_DIR/runtime")
    mount --bind "$WORK/not-a-program" /usr/bin/bwrap || fail "cannot hide bwrap"
    expect_refused no-bwrap "Le moteur web ne peut pas démarrer : /usr/bin/bwrap" "${normal[@]}"
    umount /usr/bin/bwrap || fail "cannot bring bwrap back"

    # The user's session bus, with the user's folders for what it starts.
    env -i PATH=/usr/bin:/bin HOME="$USER_DIR/home" XDG_RUNTIME_DIR="$USER_DIR/runtime" \
        dbus-daemon --session --fork --print-pid=3 --address="unix:path=$USER_DIR/runtime/bus" 3> "$WORK/dbus.pid" ||
        fail "cannot start a session bus"
    mount --bind "$WORK/not-a-program" /usr/bin/xdg-dbus-proxy || fail "cannot hide xdg-dbus-proxy"
    expect_refused no-dbus-proxy "Le moteur web ne peut pas démarrer : /usr/bin/xdg-dbus-proxy" \
        "${normal[@]}" DBUS_SESSION_BUS_ADDRESS="unix:path=$USER_DIR/runtime/bus"
    umount /usr/bin/xdg-dbus-proxy || fail "cannot bring xdg-dbus-proxy back"
    # And with both programs back, the same user and bus get the page.
    expect_painted normal-with-bus "${normal[@]}" DBUS_SESSION_BUS_ADDRESS="unix:path=$USER_DIR/runtime/bus"
    kill "$(cat "$WORK/dbus.pid")" 2>/dev/null
}
