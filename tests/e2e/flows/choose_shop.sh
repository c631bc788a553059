# shellcheck shell=bash
# A new user types the shop's name; the program probes the shop once, stores it and shows
# its site. The next start opens the stored shop directly, without probing it again.

# check_probe_then_visit LOG MARK HOST: exactly one probe of HOST (no user agent, only the
# default accept), then the window's own visit of HOST (with a user agent).
check_probe_then_visit() {
    local all probes first
    all=$(requests "$1" "$2")
    note "requests: $(wc -l <<< "$all") ($(cut -f1-3 <<< "$all" | cut -c1-90 | tr '\n' '|'))"
    probes=$(awk -F'\t' '$3 == "-"' <<< "$all")
    expect_eq "$(grep -c . <<< "$probes")" 1 "exactly one request without a user agent (the probe)"
    first=$(head -n 1 <<< "$all")
    expect_eq "$(cut -f1,2,3,4 <<< "$first")" "$3	/	-	*/*" "the first request is the probe: GET / of $3, accept */*"
    expect_eq "$(cut -f5 <<< "$first" | tr "[:upper:]" "[:lower:]")" "host,accept" "the probe sends no header but Host and Accept"
    local visit
    visit=$(tail -n +2 <<< "$all" | awk -F'\t' -v h="$3" '$1 == h && $2 == "/" && $3 != "-"' | head -n 1)
    if [ -n "$visit" ]; then
        note "ok: then the window visits https://$3/ (user agent: $(cut -f3 <<< "$visit" | cut -c1-60)…)"
    else
        problem "no visit of https://$3/ with a user agent after the probe"
    fi
}

shop_visited() {  # shop_visited LOG MARK HOST
    requests "$1" "$2" | awk -F'\t' -v h="$3" '$1 == h && $2 == "/" && $3 != "-" {f = 1} END {exit !f}'
}

flow() {
    new_user shopper
    launch first-start
    wait_selection_page

    local mark
    mark=$(log_mark "$WORK/shop.log")
    type_text "maboutique"
    shot typed-maboutique
    keys Return
    wait_until 20 shop_visited "$WORK/shop.log" "$mark" maboutique.kaldo.app ||
        fail "the window never visited https://maboutique.kaldo.app/"
    wait_shop_page 20 || problem "the shop's page is not shown after the visit"
    shot shop-page-after-choice
    check_probe_then_visit "$WORK/shop.log" "$mark" maboutique.kaldo.app
    local host=maboutique.kaldo.app
    config_is "$host" "config.json holds $host"
    # 21 bytes around the host: {\n  "subdomain": "…"\n}
    expect_eq "$(stat -c %s "$CONFIG_FILE" 2>/dev/null)" $((21 + ${#host})) "config.json size"
    expect_eq "$(title)" "KALDO" "the title stays KALDO on the shop's site"
    stop_app

    note "second start, same user"
    mark=$(log_mark "$WORK/shop.log")
    launch second-start
    wait_until 30 shop_visited "$WORK/shop.log" "$mark" maboutique.kaldo.app ||
        fail "the second start did not open https://maboutique.kaldo.app/"
    local all
    all=$(requests "$WORK/shop.log" "$mark")
    note "requests: $(cut -f1-3 <<< "$all" | cut -c1-90 | tr '\n' '|')"
    local first
    first=$(head -n 1 <<< "$all")
    if [ "$(cut -f1,2 <<< "$first")" == "maboutique.kaldo.app	/" ] && [ "$(cut -f3 <<< "$first")" != "-" ]; then
        note "ok: the first request is the window's GET / of maboutique.kaldo.app"
    else
        problem "the first request at the second start is «$first»"
    fi
    expect_eq "$(awk -F'\t' '$3 == "-"' <<< "$all" | grep -c .)" 0 "no probe at the second start"
    wait_shop_page 20 || problem "the second start does not show the shop's page"
    shot shop-page-second-start
    expect_eq "$(title)" "KALDO" "title at the second start"
    expect_eq "$(window_size)" "1280x800" "window size at the second start"
    config_is maboutique.kaldo.app "config.json unchanged by the second start"
    stop_app
}
