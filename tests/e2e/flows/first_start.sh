# shellcheck shell=bash
# First start for a new user: nothing stored, so the one window shows the selection page.

flow() {
    new_user first
    launch first

    wait_selection_page
    shot selection-page-first-start
    local colours
    colours=$(colour_total "$LAST_SHOT")
    if (( colours > 10 )); then
        note "ok: the page is painted ($colours colours)"
    else
        problem "the window looks blank ($colours colours)"
    fi
    note "accent-coloured pixels (the button): $(colour_count "$LAST_SHOT" "$ACCENT")"

    expect_eq "$(visible_windows --name '^KALDO$' | grep -c .)" 1 "exactly one visible window named KALDO"
    expect_eq "$(visible_windows --pid "$APP_PID" | grep -c .)" 1 \
        "the program shows no other window"
    expect_eq "$(title)" "KALDO" "window title"
    expect_eq "$(window_size)" "1280x800" "window size at start"
    local hints
    hints=$(xprop -id "$APP_WID" WM_NORMAL_HINTS)
    if grep -q 'program specified minimum size: 800 by 600' <<< "$hints"; then
        note "ok: minimum size hint 800x600"
    else
        problem "minimum size hint missing: $hints"
    fi

    wait_field_text "" 0
    expect_eq "$FIELD_TEXT" "" "the field is empty and has the focus"

    xdotool windowsize "$APP_WID" 300 200
    wait_until 10 size_is 800x600
    expect_eq "$(window_size)" "800x600" "a resize to 300x200 is held at the minimum"
    wait_selection_page 20
    shot selection-page-800x600
    # The card (at most 420 px wide) still fits: the button keeps its full width.
    local box w x
    box=$(convert "$LAST_SHOT" -alpha off -depth 8 -fill black +opaque "$ACCENT" -fill white -opaque "$ACCENT" -format '%@' info:)
    w=${box%%x*} x=$(cut -d+ -f2 <<< "$box")
    if (( w >= 300 && x > 0 && x + w < 800 )); then
        note "ok: the button fits at 800x600 ($box)"
    else
        problem "the button does not fit at 800x600 ($box)"
    fi

    xdotool windowsize "$APP_WID" 1400 900
    wait_until 10 size_is 1400x900
    expect_eq "$(window_size)" "1400x900" "a resize to 1400x900 is followed"
    wait_selection_page 20
    shot selection-page-1400x900

    if [ -d "$CONFIG_DIR" ]; then
        note "ok: the configuration folder exists"
    else
        problem "no configuration folder $CONFIG_DIR"
    fi
    if [ -e "$CONFIG_FILE" ]; then
        problem "config.json exists although nothing was chosen"
    else
        note "ok: no config.json"
    fi
    expect_eq "$(requests "$WORK/shop.log" | wc -l)" 0 "no request reached a shop"
    app_running || problem "the program ended by itself"
    stop_app
}

size_is() { [ "$(window_size)" == "$1" ]; }
