# shellcheck shell=bash
# The keys people expect of a window showing a site: Ctrl++ (or Ctrl+=), Ctrl+− and Ctrl
# with the wheel zoom the page in steps from 50 % to 300 %, Ctrl+0 brings it back, and
# nothing of it is kept for the next start; the selection page zooms too. F11 fills the
# screen, F11 again or Escape gives the window its size back, and F10 still opens the
# menu in full screen.

readonly KEY_HOSTS='zoom'
# The zoom page's block: 200 x 100 CSS pixels, so its pixels at a level L are 20000 L².
block_pixels_at() { awk -v l="$1" 'BEGIN {printf "%d", 20000 * l * l + 0.5}'; }

# block_is LEVEL: the black block covers what it covers at that zoom level (within 3 %,
# for the edges' anti-aliasing). Sets BLOCK to what it covers.
block_is() {
    local wanted
    wanted=$(block_pixels_at "$1")
    peek || return 1
    BLOCK=$(colour_count "$LAST_SHOT" '#000000')
    (( BLOCK * 100 >= wanted * 97 && BLOCK * 100 <= wanted * 103 ))
}
expect_zoom() {  # expect_zoom LEVEL WHAT
    if POLL=0.3 wait_until 15 block_is "$1"; then
        note "ok: $2: the block covers $BLOCK pixels (zoom $1)"
    else
        problem "$2: the block covers $BLOCK pixels, not about $(block_pixels_at "$1") (zoom $1)"
    fi
}

# ctrl_wheel up|down: one turn of the wheel with Ctrl held, over the page.
ctrl_wheel() {
    xdotool mousemove --window "$APP_WID" 640 500
    xdotool keydown ctrl
    if [ "$1" == up ]; then xdotool click 4; else xdotool click 5; fi
    xdotool keyup ctrl
}

button_height() { selection_page_idle && echo $((BUTTON_BOTTOM - BUTTON_TOP + 1)); }
button_taller() { local h; h=$(button_height) && (( h > $1 )); }
button_height_is() { [ "$(button_height)" == "$1" ]; }

zoom_flow() {
    write_config "$(config_bytes "zoom.$KALDO_BASE_DOMAIN")"
    remember_config
    launch zoom
    expect_zoom 1 "the page first shows at 100 %"
    shot zoom-100

    note "Ctrl++ twice makes the page larger, Ctrl+0 brings it back"
    keys ctrl+plus ctrl+plus
    expect_zoom 1.25 "Ctrl++ twice"
    shot zoom-125
    keys ctrl+0
    expect_zoom 1 "Ctrl+0"

    keys ctrl+minus
    expect_zoom 0.9 "Ctrl+−"
    keys ctrl+equal
    expect_zoom 1 "Ctrl+= after Ctrl+−"
    ctrl_wheel up
    expect_zoom 1.1 "Ctrl with the wheel up"
    ctrl_wheel down
    ctrl_wheel down
    expect_zoom 0.9 "Ctrl with the wheel down twice"
    keys ctrl+0

    note "the levels stop at 300 % and at 50 %"
    for _ in $(seq 14); do keys ctrl+plus; done
    expect_zoom 3 "Ctrl++ 14 times"
    shot zoom-300
    for _ in $(seq 14); do keys ctrl+minus; done
    expect_zoom 0.5 "Ctrl+− 14 times"
    keys ctrl+0
    expect_zoom 1 "Ctrl+0 from 50 %"

    note "the zoom is not kept for the next start"
    keys ctrl+plus ctrl+plus
    expect_zoom 1.25 "Ctrl++ twice before the end"
    stop_app
    config_unchanged "after zooming"
    launch zoom-again
    expect_zoom 1 "the next start shows the page at 100 %"
}

full_screen_flow() {
    note "F11 fills the screen, F11 again gives the window its size back"
    expect_eq "$(window_size)" "1280x800" "the window's size before F11"
    keys F11
    if wait_until 15 window_size_is "$SCREEN_SIZE"; then
        note "ok: F11: the window fills the screen ($SCREEN_SIZE)"
    else
        problem "F11: the window is $(window_size), not $SCREEN_SIZE"
    fi
    expect_zoom 1 "the page in full screen"
    shot full-screen
    keys F10
    if wait_until 10 menu_open; then
        note "ok: F10 opens the menu in full screen"
        keys Escape
        wait_until 10 menu_closed || problem "Escape did not close the menu"
    else
        problem "F10 opened no menu in full screen"
    fi
    window_size_is "$SCREEN_SIZE" || problem "closing the menu left full screen: the window is $(window_size)"
    keys F11
    if wait_until 15 window_size_is 1280x800; then
        note "ok: F11 again: the window is 1280x800 again"
    else
        problem "F11 again: the window is $(window_size), not 1280x800"
    fi

    note "Escape leaves full screen"
    keys F11
    wait_until 15 window_size_is "$SCREEN_SIZE" || problem "F11: the window is $(window_size), not $SCREEN_SIZE"
    keys Escape
    if wait_until 15 window_size_is 1280x800; then
        note "ok: Escape: the window is 1280x800 again"
    else
        problem "Escape: the window is $(window_size), not 1280x800"
    fi
    keys Escape
    wait_until 5 window_size_is 1280x800 || problem "Escape out of full screen changed the window to $(window_size)"
    stop_app
}

selection_page_flow() {
    note "the selection page zooms too, and fits the smallest window"
    new_user newcomer
    launch selection
    xdotool windowsize "$APP_WID" 800 600
    wait_until 10 window_size_is 800x600 || problem "the window did not take 800x600 but $(window_size)"
    wait_selection_page
    local height
    height=$(button_height)
    shot selection-800x600
    note "ok: at 800x600 and 100 % the page's button is whole on screen ($height rows)"
    keys ctrl+plus ctrl+plus
    if POLL=0.3 wait_until 15 button_taller "$height"; then
        note "ok: Ctrl++ twice: the button is $(button_height) rows high"
    else
        problem "Ctrl++ twice did not make the selection page's button taller than $height rows"
    fi
    shot selection-125
    keys ctrl+0
    POLL=0.3 wait_until 15 button_height_is "$height" ||
        problem "Ctrl+0: the button is $(button_height) rows high, not $height"
    stop_app
}

flow() {
    # The hosts file is the namespace's own: the shop names of this flow.
    local host
    for host in $KEY_HOSTS; do echo "127.0.0.1 $host.$KALDO_BASE_DOMAIN" >> "$WORK/hosts"; done
    SCREEN_SIZE=$(xdpyinfo | awk '/dimensions:/ {print $2; exit}')
    # Xvfb has no window manager to carry out a request for full screen: a stand-in does.
    "$(dirname "$PROGRAM")/kaldo-e2e-full-screen" > "$WORK/full-screen.out" 2>&1 &
    SERVER_PIDS+=($!)
    wait_until 10 grep -qx ready "$WORK/full-screen.out" || fail "the full screen stand-in did not start"
    new_user cashier
    zoom_flow
    full_screen_flow
    selection_page_flow
}
