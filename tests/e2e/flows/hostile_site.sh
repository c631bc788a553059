# The shop's site gets the global interface but reaches nothing through it: every call
# refused, the local page out of reach, and its saves refused even while the user
# brings the selection page back.

reports() {  # reports MARK: what=outcome lines the hostile page sent
    requests "$WORK/shop.log" "$1" | awk -F'\t' '$2 ~ /^\/report\?/ {sub(/^\/report\?/, "", $2); print $2}' |
        /usr/bin/python3 -c 'import sys, urllib.parse; [print(urllib.parse.unquote(l.strip())) for l in sys.stdin]'
}
hostile_done() { reports 0 | grep -q '^done=1$'; }

flow() {
    new_user hostile
    write_config "$(config_bytes hostile.kaldo.app)"
    remember_config
    launch hostile
    wait_until 60 hostile_done || fail "the hostile page did not report"
    local outcome name
    for name in get_shop_config save_shop_config open_config_screen event:listen app:name \
        window:set_title window:set_size window:close webview:create_webview_window no_such_command; do
        outcome=$(reports 0 | sed -n "s/^$name=//p" | head -n 1)
        expect_eq "$outcome" "refused:Command $name not allowed by ACL" "the shop's site cannot call $name"
    done
    expect_eq "$(reports 0 | sed -n 's/^fetch-local=//p')" refused "the shop's site cannot fetch the local page"
    expect_eq "$(reports 0 | sed -n 's/^frame-local=//p')" refused "the shop's site cannot frame the local page"
    expect_eq "$(title)" "KALDO" "the window title is unchanged"
    expect_eq "$(window_size)" "1280x800" "the window size is unchanged"

    note "the site saves continuously while the user chooses Changer de magasin"
    menu_by_keys Down
    wait_selection_page 30
    sleep 1
    config_unchanged "config.json unchanged by the site's saves"
    local probes
    probes=$(requests "$WORK/shop.log" 0 | awk -F'\t' '$1 ~ /^pirate/' | wc -l)
    expect_eq "$probes" 0 "no save of the site reached the probe"
    stop_app
}
