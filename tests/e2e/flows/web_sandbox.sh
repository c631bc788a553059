# shellcheck shell=bash
# The shop's site runs in web processes that the engine confines: whatever its script, or
# a renderer taken over by it, tries, the user's files are not there to be read. What a
# web process sees is read through its own mount namespace (/proc/PID/root), and the
# same reading through the program's own process must find the files, so that an empty
# answer means "not there" and not "looked in the wrong place". Website data still
# persists: a shop's session cookie is sent again at the next start, and pages are cached;
# a receipt still prints to a file.

# The engine's web processes (bubblewrap's own processes in front of them are not).
web_processes() {
    local pid
    for pid in $(pgrep WebKitWebProc); do
        [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == */WebKitWebProcess ]] && echo "$pid"
    done
}
some_web_process() { [ -n "$(web_processes)" ]; }

# sees PID PATH: PATH exists (or is a dangling link) for process PID.
sees() { [ -e "/proc/$1/root$2" ] || [ -L "/proc/$1/root$2" ]; }

# files_under PID DIR: what is not a folder under DIR for process PID, one path a line.
files_under() {
    find "/proc/$1/root$2" -mindepth 1 ! -type d 2>/dev/null | sed "s|^/proc/$1/root||"
}

# check_confined PID: one web process sees none of the user's files, and sees what it is
# given.
check_confined() {
    local pid=$1 found
    if [ "$(readlink "/proc/$pid/ns/mnt")" != "$(readlink "/proc/$APP_PID/ns/mnt")" ]; then
        note "ok: web process $pid has a mount namespace of its own"
    else
        problem "web process $pid shares the program's mount namespace"
    fi
    # Positive control: a file that the sandbox lets in, the test's own hosts file.
    if cmp -s "/proc/$pid/root/etc/hosts" "$WORK/hosts"; then
        note "ok: web process $pid sees the namespace's /etc/hosts, byte for byte"
    else
        problem "web process $pid: /etc/hosts is not the test's hosts file: the check looks in the wrong place"
    fi
    local path
    for path in "$CANARY" "$HOME_CANARY_DEEP" "$OTHER_CACHE" "$CONFIG_FILE" "$COOKIES"; do
        if sees "$pid" "$path"; then
            problem "web process $pid sees $path"
        else
            note "ok: web process $pid does not see ${path#"$USER_DIR"/}"
        fi
    done
    # The folders of the user's that the engine lets in are its own store of media keys for
    # web content (under the website data folder) and the media registry's folder (under
    # the program's cache folder): nothing else may be mounted there, the cache folder
    # least of all.
    local mounts
    mounts=$(awk -v d="$USER_DIR/" 'index($5, d) == 1 {print $5}' "/proc/$pid/mountinfo" | sort)
    expect_eq "$mounts" "$(printf '%s\n' "$MEDIA_KEYS" "$MEDIA_REGISTRY" | sort)" \
        "web process $pid: the only mounts from the user's folders are the media keys and the media registry"
    found=$(files_under "$pid" "$USER_DIR/home" | grep -v -e "^$MEDIA_KEYS/" -e "^$MEDIA_REGISTRY/")
    expect_eq "$found" "" "web process $pid sees no file of the home folder (beside the media keys and registry)"
    found=$(files_under "$pid" "$USER_DIR/xdg-config")
    expect_eq "$found" "" "web process $pid sees no file of the configuration folder"
}

# The window's visits of HOST after MARK, as "headers" lines.
visits() {
    requests "$WORK/shop.log" "$2" | awk -F'\t' -v h="$1" '$1 == h && $2 == "/" && $3 != "-" {print $5}'
}
visited() { [ -n "$(visits "$1" "$2")" ]; }
has_cookie() { tr ',' '\n' <<< "$1" | grep -qix cookie; }
cookie_stored() { grep -qa signed-in "$COOKIES" 2>/dev/null; }
cache_written() { [ -n "$(find "$WEB_CACHE" -path '*/Records/*' -type f 2>/dev/null)" ]; }

# shellcheck source=../print_dialog.sh
source "$HERE/print_dialog.sh"

# A receipt printed to a file from the confined page: the page is laid out in the web
# process, the file written by the program, into the download folder (the print
# dialog's default; the program's working folder is the home folder here).
print_receipt() {
    new_user cashier
    write_config "$(config_bytes print.kaldo.app)"
    pushd "$USER_DIR/home" > /dev/null || fail "no home folder"
    launch receipt
    popd > /dev/null || fail "cannot go back"
    wait_shop_page 30 || fail "the receipt page is not shown"
    keys p
    wait_until 20 print_dialog_open || fail "no print dialog appeared"
    DIALOG=$(other_windows | head -n 1)
    timeout 10 xdotool windowfocus --sync "$DIALOG" 2>/dev/null
    # Without a print server the one printer is "Imprimer dans un fichier", the list's
    # first row.
    xdotool mousemove --window "$DIALOG" 125 86 click 1
    POLL=1 wait_until 30 press_print || fail "the print dialog did not print"
    if wait_until 60 printed_pdf; then
        note "ok: the receipt is printed to $(ls "$USER_DIR"/home/Téléchargements/*.pdf) ($(stat -c %s "$USER_DIR"/home/Téléchargements/*.pdf) bytes)"
    else
        problem "no PDF was printed into the download folder"
    fi
    app_running || problem "the program ended while printing"
    stop_app
}

flow() {
    print_receipt
    local host=session.kaldo.app
    # The hosts file is the namespace's own: one more shop name for this flow.
    echo "127.0.0.1 $host" >> "$WORK/hosts"
    new_user clerk
    write_config "$(config_bytes "$host")"
    CANARY="$USER_DIR/home/canary-$RANDOM.txt"
    HOME_CANARY_DEEP="$USER_DIR/home/Documents/comptes/canary.txt"
    COOKIES="$USER_DIR/home/.local/share/app.kaldo.desktop/cookies.sqlite"
    WEB_CACHE="$USER_DIR/home/.cache/app.kaldo.desktop"
    MEDIA_KEYS="$USER_DIR/home/.local/share/app.kaldo.desktop/mediakeys/v1"
    MEDIA_REGISTRY="$WEB_CACHE/gstreamer-1.0"
    # A user's home has a cache folder before the program first starts, other programs'
    # caches in it.
    OTHER_CACHE="$USER_DIR/home/.cache/autre-programme/session.txt"
    mkdir -p "$(dirname "$OTHER_CACHE")"
    echo "secret of the user" > "$OTHER_CACHE"
    echo "secret of the user" > "$CANARY"
    mkdir -p "$(dirname "$HOME_CANARY_DEEP")"
    echo "secret of the user" > "$HOME_CANARY_DEEP"

    local mark first
    mark=$(log_mark "$WORK/shop.log")
    launch first
    wait_until 30 visited "$host" "$mark" || fail "the window never visited https://$host/"
    wait_shop_page 30 || fail "the shop's page is not shown"
    shot shop-page
    first=$(visits "$host" "$mark" | head -n 1)
    has_cookie "$first" && problem "the first visit already sent a cookie ($first)"

    wait_until 20 some_web_process || fail "no web process found"
    # The same reading through the program's own process finds the user's files.
    local path
    for path in "$CANARY" "$HOME_CANARY_DEEP" "$OTHER_CACHE" "$CONFIG_FILE"; do
        if [ "$(cat "/proc/$APP_PID/root$path" 2>/dev/null)" == "$(cat "$path")" ]; then
            note "ok: through the program's own process, ${path#"$USER_DIR"/} is there"
        else
            problem "the program's own process does not show $path: the check cannot be trusted"
        fi
    done
    local pid count=0
    for pid in $(web_processes); do
        count=$((count + 1))
        note "web process $pid: $(tr '\0' ' ' < "/proc/$pid/cmdline" | cut -c1-80)"
        check_confined "$pid"
    done
    note "$count web process(es) checked"

    wait_until 10 cookie_stored || problem "the shop's session cookie never reached $COOKIES"
    wait_until 10 cache_written || problem "nothing was written to the web cache under $WEB_CACHE"
    stop_app

    note "second start: the session cookie comes back"
    mark=$(log_mark "$WORK/shop.log")
    launch second
    wait_until 30 visited "$host" "$mark" || fail "the second start did not visit https://$host/"
    first=$(visits "$host" "$mark" | head -n 1)
    if has_cookie "$first"; then
        note "ok: the first visit of the second start sends the stored cookie"
    else
        problem "the second start's visit sends no cookie (headers: $first)"
    fi
    wait_shop_page 30 || problem "the shop's page is not shown at the second start"
    for pid in $(web_processes); do
        sees "$pid" "$CANARY" && problem "web process $pid of the second start sees $CANARY"
    done
    config_is "$host" "config.json unchanged"
    stop_app
}
