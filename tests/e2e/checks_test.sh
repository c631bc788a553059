#!/bin/bash
# checks_test.sh PIXELS: the screen checks of lib.sh against screenshots of the program taken with
# fonts that this machine may not have (tests/fixtures/screens): the page's message in a
# thin font, whose glyphs have only 14 pixels of the exact error red, and a button label
# in a font whose glyphs cross the window's middle column. The sentence recoloured grey or
# blue must not pass for the error red, nor must anything else on the selection page.
set -u
# The flows' pixel reader, which reads a picture too.
PIXELS=$1
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SCREENS=$HERE/../fixtures/screens
# shellcheck source=../sandbox/sandbox.sh
source "$HERE/../sandbox/sandbox.sh"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# shellcheck source=lib.sh
source "$HERE/lib.sh"

FAILURES=0
expect() {  # expect WHAT ACTUAL EXPECTED
    if [ "$2" == "$3" ]; then note "ok: $1"; else note "FAIL: $1: got «$2», expected «$3»"; FAILURES=$((FAILURES + 1)); fi
}

# rows_in FILE: button_rows of a screenshot instead of the window.
rows_in() {
    local width
    width=$(identify -format %w "$1")
    convert "$1" ppm:- | pixels run - $((width / 2 - 90)) 181 7 "$ACCENT" 20
}

# area_in FILE [OPERATORS...]: message_area of a screenshot instead of the window, after
# the ImageMagick OPERATORS; nothing when FILE shows no button.
area_in() {
    local file=$1 top width
    shift
    read -r _ top < <(rows_in "$file")
    width=$(identify -format %w "$file")
    LAST_SHOT=$WORK/area.ppm
    rm -f "$LAST_SHOT" "$LAST_SHOT.hist"
    [ -n "$top" ] && convert "$file" -crop "${width}x$MESSAGE_ROWS+0+$((top + 1))" +repage "$@" "$LAST_SHOT"
}
shown_in() {  # shown_in FILE [OPERATORS...]: error_shown's verdict on a screenshot
    area_in "$@" || { echo "no message area"; return; }
    local ink
    ink=$(error_ink)
    if (( ink > ERROR_INK_MIN )); then echo shown; else echo "not shown ($ink)"; fi
}

# Copies, as the histograms are kept next to the screenshots.
thin=$WORK/error-thin-font.ppm
across=$WORK/label-across-middle.ppm
convert "$SCREENS/error-thin-font.png" "$thin"
convert "$SCREENS/label-across-middle.png" "$across"
expect "the error in a thin font: exact red pixels" "$(colour_count "$thin" "$ERROR_RED")" 14
expect "the error in a thin font: button" "$(rows_in "$thin")" "196 237"
expect "the error in a thin font: shown in the error colour" "$(shown_in "$thin")" shown
expect "the sentence in grey" "$(shown_in "$thin" -colorspace Gray)" "not shown (0)"
# Red and blue swapped: the sentence is then as blue as it was red.
area_in "$thin" -separate -swap 0,2 -combine
expect "the sentence in blue is there" "$( (( $(blend_count "$LAST_SHOT" '#2626DC') > ERROR_INK_MIN )) && echo yes)" yes
expect "the sentence in blue" "$(error_ink)" 0
expect "a label across the middle column: button" "$(rows_in "$across")" "211 254"
expect "no message" "$(shown_in "$across")" "not shown (0)"
expect "nothing of the selection page passes for the error red" "$(blend_count "$across" "$ERROR_RED")" 0

[ "$FAILURES" -eq 0 ] || { note "$FAILURES check(s) failed"; exit 1; }
note "checks: PASS"
