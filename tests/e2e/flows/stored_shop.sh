# shellcheck shell=bash
# What the window opens at start, for config.json as an earlier run or a person left it.
# Each row: a name, the file's bytes (printf format), and what the window must do:
#   selection FIELD  the selection page, its field holding FIELD (empty: nothing)
#   visit HOST PATH  no probe; the window's first request is GET PATH with Host HOST
CASES=(
    'empty-host|{\n  "subdomain": ""\n}|selection|'
    'host-with-space|{\n  "subdomain": "ma boutique.kaldo.app"\n}|selection|ma boutique.kaldo.app'
    'byte-order-mark|\xef\xbb\xbf{\n  "subdomain": "maboutique.kaldo.app"\n}|selection|'
    'invalid-json|{\n  "subdomain": "maboutique.kaldo.app"\n|selection|'
    'upper-case-host|{\n  "subdomain": "MaBoutique.KALDO.App"\n}|visit|maboutique.kaldo.app /'
    'host-and-path|{\n  "subdomain": "autre.kaldo.app/bienvenue"\n}|visit|autre.kaldo.app /bienvenue'
    'host-and-port|{\n  "subdomain": "autre.kaldo.app:8443"\n}|visit|autre.kaldo.app:8443 /'
)

first_request_since() {  # first_request_since LOG MARK: prints it; fails if there is none yet
    local line
    line=$(requests "$1" "$2" | head -n 1)
    [ -n "$line" ] && echo "$line"
}

flow() {
    # A second shop server for the row with a port.
    start_server shop-8443 8443
    local row name bytes kind want
    for row in "${CASES[@]}"; do
        IFS='|' read -r name bytes kind want <<< "$row"
        note "row $name"
        new_user "$name"
        mkdir -p "$CONFIG_DIR"
        # shellcheck disable=SC2059
        printf "$bytes" > "$CONFIG_FILE"
        remember_config
        local mark mark_8443
        mark=$(log_mark "$WORK/shop.log") mark_8443=$(log_mark "$WORK/shop-8443.log")
        launch "$name"
        if [ "$kind" == selection ]; then
            if selection_page_within 45; then
                shot "$name"
                expect_eq "$(title)" "KALDO" "$name: title"
                # The page fills the field shortly after load; give it the time to.
                wait_field_text "$want" 5
                expect_eq "$FIELD_TEXT" "$want" "$name: selection page, field text"
                expect_eq "$(requests "$WORK/shop.log" "$mark" | wc -l)" 0 "$name: no request to a shop"
            else
                shot "$name"
                problem "$name: the selection page is not shown; requests: $(requests "$WORK/shop.log" "$mark" | cut -f1,2 | tr '\n' ' ')"
            fi
        else
            local host path log=$WORK/shop.log at=$mark line
            read -r host path <<< "$want"
            [[ $host == *:8443 ]] && log=$WORK/shop-8443.log at=$mark_8443
            if wait_until 30 first_request_since "$log" "$at" > /dev/null; then
                line=$(first_request_since "$log" "$at")
                expect_eq "$(cut -f1,2 <<< "$line")" "$host	$path" "$name: the window's first request"
                if [ "$(cut -f3 <<< "$line")" != "-" ]; then
                    note "ok: $name: it is the window's (user agent), not a probe"
                else
                    problem "$name: the first request has no user agent (a probe)"
                fi
            else
                problem "$name: no request reached the server"
            fi
            # The test server's page at "/" shows its host; other paths answer an empty page.
            if [ "$path" == / ]; then wait_shop_page 20 || problem "$name: the shop's page is not shown"; fi
            shot "$name"
        fi
        config_unchanged "$name: config.json untouched"
        stop_app
    done
}
