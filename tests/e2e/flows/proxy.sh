# shellcheck shell=bash
# A network where the shops can be reached only through a proxy: the shop names resolve,
# for the program, to an address with no route, and only the proxy (tinyproxy, which
# resolves the names itself, to the shop server) gets there. The user chooses the shop by
# typing its name, with the proxy given by GNOME's settings, by the variables, or by
# both: the check and the page both go through the proxy, the shop is stored and shown.
# With GNOME's settings saying "no proxy" and the variables naming one, both go direct,
# as the desktop says: the check fails, and nothing is stored.

readonly PROXY_PORT=3128
readonly UNROUTED=10.200.0.9  # no route leads there: "Network is unreachable"
readonly FAILED_CHECK="Impossible de joindre https://maboutique.kaldo.app : error sending request for url (https://maboutique.kaldo.app/)"

# The program's hosts file sends the shop names nowhere; the proxy gets a hosts file of
# its own, in a mount namespace of its own, where they are the shop server on loopback.
route_shops_through_proxy() {
    sed -e "s/^127\.0\.0\.1 \(.*\.$KALDO_BASE_DOMAIN\)$/$UNROUTED \1/" /etc/hosts > "$WORK/hosts.unrouted"
    cp /etc/hosts "$WORK/proxy-hosts"
    cat "$WORK/hosts.unrouted" > /etc/hosts  # the bind-mounted file itself, same inode
    getent hosts "maboutique.$KALDO_BASE_DOMAIN" | grep -q "^$UNROUTED " || fail "the shop names still resolve to loopback"
    if timeout 5 bash -c "exec 3<>/dev/tcp/maboutique.$KALDO_BASE_DOMAIN/443" 2>/dev/null; then
        fail "a direct connection to the shop still works"
    fi
    note "ok: no direct route to the shops"

    cat > "$WORK/tinyproxy.conf" <<EOF
Port $PROXY_PORT
Listen 127.0.0.1
Timeout 60
LogFile "$WORK/proxy.log"
LogLevel Info
MaxClients 20
Allow 127.0.0.1
ConnectPort 443
EOF
    : > "$WORK/proxy.log"
    unshare --mount --propagation private sh -c 'mount --bind "$1" /etc/hosts && exec tinyproxy -d -c "$2"' \
        sh "$WORK/proxy-hosts" "$WORK/tinyproxy.conf" > "$WORK/proxy.out" 2>&1 &
    SERVER_PIDS+=($!)
    wait_until 15 proxy_listening || fail "tinyproxy does not listen on port $PROXY_PORT"
}

# page_visited MARK: the window's own GET / of the shop (with a user agent) after MARK.
page_visited() {
    requests "$WORK/shop.log" "$1" | awk -F'\t' '$1 == "maboutique.kaldo.app" && $2 == "/" && $3 != "-" {f = 1} END {exit !f}'
}

proxy_listening() { ss -Htln "sport = :$PROXY_PORT" | grep -q .; }

# tunnels MARK: the proxy's CONNECT requests for the shop after line MARK of its log.
tunnels() { tail -n +"$(( $1 + 1 ))" "$WORK/proxy.log" | grep -c "CONNECT maboutique\.$KALDO_BASE_DOMAIN:443 "; }

# gnome_proxy MODE: GNOME's proxy settings in the user's keyfile, as the settings panel
# would store them; "manual" names the proxy for HTTPS.
gnome_proxy() {
    local settings=(env XDG_CONFIG_HOME="$USER_DIR/xdg-config" GSETTINGS_BACKEND=keyfile gsettings)
    "${settings[@]}" set org.gnome.system.proxy.https host 127.0.0.1 &&
        "${settings[@]}" set org.gnome.system.proxy.https port "$PROXY_PORT" &&
        "${settings[@]}" set org.gnome.system.proxy mode "$1" || fail "gsettings failed"
    grep -q "mode='$1'" "$USER_DIR/xdg-config/glib-2.0/settings/keyfile" || fail "GNOME's mode is not in the keyfile"
}

# choose_through_proxy NAME ENV...: a new user with the settings ENV (and GNOME's when
# named) types the shop's name; the check and the page go through the proxy.
choose_through_proxy() {
    local name=$1 shop_mark proxy_mark
    shift
    note "proxy given by: $name"
    new_user "$name"
    case " $* " in *" GSETTINGS_BACKEND=keyfile "*) gnome_proxy manual ;; esac
    launch "$name" env "$@" "$PROGRAM"
    wait_selection_page
    shop_mark=$(log_mark "$WORK/shop.log")
    proxy_mark=$(log_mark "$WORK/proxy.log")
    type_text maboutique
    keys Return
    wait_until 30 page_visited "$shop_mark" ||
        fail "$name: the window never visited https://maboutique.kaldo.app/"
    wait_shop_page 30 || problem "$name: the shop's page is not shown"
    shot "$name-shop-page"
    config_is maboutique.kaldo.app "$name: config.json holds maboutique.kaldo.app"
    local all
    all=$(requests "$WORK/shop.log" "$shop_mark")
    expect_eq "$(awk -F'\t' '$3 == "-"' <<< "$all" | grep -c .)" 1 "$name: one check reached the shop"
    # The check's tunnel and the page's, and any other the engine opens for the page.
    local count
    count=$(tunnels "$proxy_mark")
    if (( count >= 2 )); then
        note "ok: $name: the proxy opened $count tunnels to the shop (the check's, the page's)"
    else
        problem "$name: the proxy opened $count tunnel(s) to the shop, expected the check's and the page's"
    fi
    stop_app
}

flow() {
    route_shops_through_proxy
    local variables=(https_proxy="http://127.0.0.1:$PROXY_PORT")
    local gnome=(XDG_CURRENT_DESKTOP=GNOME GSETTINGS_BACKEND=keyfile)
    choose_through_proxy gnome "${gnome[@]}"
    choose_through_proxy variables "${variables[@]}"
    choose_through_proxy both "${gnome[@]}" "${variables[@]}"

    note "GNOME says no proxy, the variables name one: the desktop's word holds for both"
    new_user direct
    gnome_proxy none
    launch direct env "${gnome[@]}" "${variables[@]}" "$PROGRAM"
    wait_selection_page
    local proxy_mark got
    proxy_mark=$(log_mark "$WORK/proxy.log")
    type_text maboutique
    submit_keys Return
    POLL=0.5 wait_until 30 error_shown || problem "direct: no error shown after the check"
    got=$(message_text)
    expect_eq "$got" "$FAILED_CHECK" "direct: the check failed as the page would"
    shot direct-refused
    [ -e "$CONFIG_FILE" ] && problem "direct: config.json was written: «$(head -c 200 "$CONFIG_FILE")»"
    expect_eq "$(tunnels "$proxy_mark")" 0 "direct: nothing went through the proxy"
    stop_app
}
