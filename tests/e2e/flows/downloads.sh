# shellcheck shell=bash
# Downloads of the shop's site, as the user finds them in their folders: a page's own
# download never touches a file that is there (in the home folder or the download
# folder), lands in the download folder (never the home folder itself) under a free
# name, complete, with a notice above the page that leaves the keyboard to the page and
# the window its size; a page cannot fill the folder on its own; a broken download says
# so and leaves nothing; no work file stays behind.

# The notice's colours, one per kind (downloads_gtk.cpp / downloads_gtk4.cpp).
readonly NOTICE_DONE='#DBEAFE'
readonly NOTICE_FAILED='#FEE2E2'
readonly NOTICE_QUESTION='#FEF3C7'
readonly DOWNLOAD_HOSTS='notes facture rafale coupe'

# notice_rows COLOUR: "top bottom" of the notice of that colour, read on the window's
# pixel column 2 (the notice's padding), nothing when it is not shown.
notice_rows() {
    local height
    height=$(window_size) height=${height#*x}
    timeout 20 import -window "$APP_WID" -crop "1x$height+2+0" +repage -depth 8 txt:- 2>/dev/null |
        awk -v c="$1" 'BEGIN {top = -1}
            NR > 1 {split($1, p, "[,:]"); if (toupper($0) ~ " " c " ") {if (top < 0) top = p[2]; bottom = p[2]}}
            END {if (top >= 0 && bottom - top > 10) print top, bottom}'
}
notice_shown() { [ -n "$(notice_rows "$1")" ]; }
notice_gone() { ! notice_shown "$1"; }
# notice_sum: a checksum of the notice's rows, to tell one notice from the next.
notice_sum() {
    local top bottom
    read -r top bottom < <(notice_rows "$1")
    [ -n "$bottom" ] || return 1
    timeout 20 import -window "$APP_WID" -crop "$(window_width)x$((bottom - top + 1))+0+$top" +repage -depth 8 rgb:- \
        2>/dev/null | md5sum
}
notice_changed() { local sum; sum=$(notice_sum "$1") && [ "$sum" != "$2" ]; }

# What the server sends, fetched the way any client would.
server_bytes() {  # server_bytes HOST PATH FILE
    curl -s --fail --cacert "$PKI/ca.pem" -o "$3" "https://$1.$KALDO_BASE_DOMAIN$2" || fail "cannot fetch $2 from $1"
}

# The program's work folders in a download folder (hidden, "name" then 6 characters).
work_files() { find "$1" -mindepth 1 -maxdepth 1 -name '.t*l*chargement-*' 2>/dev/null; }
no_work_files() {  # no_work_files FOLDER WHAT
    local left
    left=$(work_files "$1")
    expect_eq "$left" "" "no work file left in ${1#"$USER_DIR"/} ($2)"
}
visible_files() { find "$1" -mindepth 1 -maxdepth 1 ! -name '.*' -printf '%f\n' 2>/dev/null | LC_ALL=C sort; }
file_there() { [ -f "$1" ]; }

launch_shop() {  # launch_shop LABEL: a new user of the shop LABEL (under the base domain), its page shown
    write_config "$(config_bytes "$1.$KALDO_BASE_DOMAIN")"
    launch "$1"
    wait_shop_page 60 || fail "the page of $1.$KALDO_BASE_DOMAIN is not shown"
}

# The page downloads notes.txt on its own as it loads, while the user has a notes.txt in
# the home folder and one in the download folder. Where XDG puts the download folder:
# nowhere (no user-dirs.dirs), the home folder itself, a folder of its own that does not
# exist yet.
notes_case() {  # notes_case USER XDG_LINE FOLDER (relative to the home folder)
    new_user "$1"
    local home="$USER_DIR/home" folder="$USER_DIR/home/$3"
    if [ -n "$2" ]; then
        mkdir -p "$USER_DIR/xdg-config"
        printf '%s\n' "$2" > "$USER_DIR/xdg-config/user-dirs.dirs"
    fi
    printf 'mes notes à moi\nligne 2\n' > "$home/notes.txt"
    cp "$home/notes.txt" "$WORK/$1-home-notes"
    local expected_name=notes.txt
    if [ "$3" == Téléchargements ]; then
        mkdir -p "$folder"
        printf 'les notes de la semaine dernière\n' > "$folder/notes.txt"
        cp "$folder/notes.txt" "$WORK/$1-folder-notes"
        expected_name='notes (1).txt'
    fi
    server_bytes notes /notes.txt "$WORK/notes-expected"
    launch_shop notes
    local size
    size=$(window_size)
    if wait_until 30 file_there "$folder/$expected_name"; then
        note "ok: [$1] the download is $3/$expected_name"
    else
        problem "[$1] no $3/$expected_name (the folder holds: $(visible_files "$folder" | tr '\n' '|'))"
    fi
    POLL=0.5 wait_until 20 notice_shown "$NOTICE_DONE" || problem "[$1] no notice of a finished download"
    shot "$1-notice"
    cmp -s "$folder/$expected_name" "$WORK/notes-expected" || problem "[$1] $expected_name is not the server's notes.txt"
    if cmp -s "$home/notes.txt" "$WORK/$1-home-notes"; then
        note "ok: [$1] ~/notes.txt is untouched, byte for byte"
    else
        problem "[$1] ~/notes.txt changed: «$(head -c 100 "$home/notes.txt" 2>&1)»"
    fi
    if [ -e "$WORK/$1-folder-notes" ]; then
        if cmp -s "$folder/notes.txt" "$WORK/$1-folder-notes"; then
            note "ok: [$1] Téléchargements/notes.txt is untouched, byte for byte"
        else
            problem "[$1] Téléchargements/notes.txt changed"
        fi
    fi
    expect_eq "$(find "$home" -mindepth 1 -maxdepth 1 -name 'notes*' -printf '%f\n')" notes.txt \
        "[$1] the home folder holds only its own notes.txt"
    no_work_files "$folder" "$1"
    expect_eq "$(window_size)" "$size" "[$1] the window kept its size with the notice shown"
    # The page's field kept the keyboard: what the user types goes there.
    type_text 'abc'
    if wait_field_text abc 20; then
        note "ok: [$1] the page's field still has the keyboard with the notice shown"
    else
        problem "[$1] the page's field lost the keyboard to the notice: it holds «$FIELD_TEXT», not «abc»"
    fi
    stop_app
    rm -f "$WORK/$1-folder-notes"
}

# The process the desktop started for the last invoice, if any.
opened_invoice() {
    local pid
    for pid in $(pgrep -f 'facture-42 \(2\)\.pdf'); do
        [ "$pid" != "$APP_PID" ] && [ "$pid" != "$$" ] && { echo "$pid"; return 0; }
    done
    return 1
}

# Three clicks on the invoice link, each once the one before has given its file: three
# complete files under three names, a notice each time.
invoice_clicks() {
    new_user caisse
    local folder="$USER_DIR/home/Téléchargements"
    server_bytes facture /facture-42.pdf "$WORK/invoice-expected"
    launch_shop facture
    local size sum=none name n=0
    size=$(window_size)
    notice_shown "$NOTICE_DONE" && problem "a notice is shown before any download"
    for name in 'facture-42.pdf' 'facture-42 (1).pdf' 'facture-42 (2).pdf'; do
        n=$((n + 1))
        xdotool mousemove --window "$APP_WID" 640 500 click 1
        if wait_until 30 file_there "$folder/$name"; then
            note "ok: click $n gave $name"
        else
            problem "click $n gave no $name (the folder holds: $(visible_files "$folder" | tr '\n' '|'))"
            continue
        fi
        if cmp -s "$folder/$name" "$WORK/invoice-expected"; then
            note "ok: $name is complete ($(stat -c %s "$folder/$name") bytes)"
        else
            problem "$name is not the server's invoice ($(stat -c %s "$folder/$name") bytes)"
        fi
        if POLL=0.5 wait_until 20 notice_changed "$NOTICE_DONE" "$sum"; then
            note "ok: a new notice for $name"
        else
            problem "no new notice for $name"
        fi
        sum=$(notice_sum "$NOTICE_DONE")
        shot "invoice-$n"
        no_work_files "$folder" "click $n"
    done
    expect_eq "$(visible_files "$folder" | tr '\n' '|')" 'facture-42 (1).pdf|facture-42 (2).pdf|facture-42.pdf|' \
        "the download folder holds the three invoices"
    expect_eq "$(window_size)" "$size" "the window kept its size through the notices"
    # Its buttons: "Ouvrir" hands the file to the desktop's program for PDF files (here
    # ImageMagick's, the one installed), "Afficher dans le dossier" to its file manager (none
    # here: nothing opens, and the program goes on), "Fermer" takes the notice away.
    local buttons top bottom left right opener
    buttons=$(notice_buttons "$NOTICE_DONE")
    expect_eq "$(wc -l <<< "$buttons")" 3 "the notice has three buttons"
    read -r top bottom < <(notice_rows "$NOTICE_DONE")
    read -r left right < <(sed -n 1p <<< "$buttons")
    xdotool mousemove --window "$APP_WID" $(( (left + right) / 2 )) $(( (top + bottom) / 2 )) click 1
    if wait_until 20 opened_invoice; then
        opener=$(opened_invoice)
        note "ok: Ouvrir started $(tr '\0' ' ' < "/proc/$opener/cmdline")"
        kill "$opener"
    else
        problem "Ouvrir started no program with facture-42 (2).pdf"
    fi
    timeout 10 xdotool windowactivate --sync "$APP_WID" 2>/dev/null
    for line in 2 3; do
        read -r left right < <(sed -n "${line}p" <<< "$buttons")
        xdotool mousemove --window "$APP_WID" $(( (left + right) / 2 )) $(( (top + bottom) / 2 )) click 1
    done
    POLL=0.5 wait_until 20 notice_gone "$NOTICE_DONE" || problem "the notice stayed after Fermer"
    app_running || problem "the program ended when the notice's buttons were clicked"
    expect_eq "$(window_size)" "$size" "the window kept its size once the notice went"
    stop_app
}

burst_requests() {
    requests "$WORK/shop.log" "$MARK" | awk -F'\t' -v h="rafale.$KALDO_BASE_DOMAIN" '$1 == h && $2 ~ "^/rafale/"' | wc -l
}
# The page's last attempt reached the server.
burst_done() { burst_paths | grep -qx /rafale/25; }
burst_paths() {
    requests "$WORK/shop.log" "$MARK" | awk -F'\t' -v h="rafale.$KALDO_BASE_DOMAIN" '$1 == h && $2 ~ "^/rafale/" {print $2}'
}
# The number of the first file the page asked for: on a loaded machine the engine may drop
# the first click's download, made while the page still loads, and never ask for it.
burst_first() { burst_paths | sed 's|^/rafale/||' | sort -n | head -n 1; }
file_count() { visible_files "$1" | wc -l; }
file_count_is() { [ "$(file_count "$1")" -eq "$2" ]; }

# notice_buttons COLOUR: "left right" of each button of the notice, left to right: the
# long runs of other colours across the notice's middle row (its text makes only short ones).
notice_buttons() {
    local top bottom
    read -r top bottom < <(notice_rows "$1")
    [ -n "$bottom" ] || return 1
    timeout 20 import -window "$APP_WID" -crop "$(window_width)x1+0+$(( (top + bottom) / 2 ))" +repage -depth 8 txt:- \
        2>/dev/null |
        awk -v c="$1" 'BEGIN {start = -1}
            NR > 1 {split($1, p, "[,:]"); x = p[1]
                    if (toupper($0) ~ " " c " ") {if (start >= 0 && x - start > 40) print start, x - 1; start = -1}
                    else if (start < 0) start = x}'
}

# burst_case USER ANSWER: a page that tries 25 downloads on its own, with no one touching
# it: the first is saved, three wait for the user (the others are refused), who answers
# "Enregistrer" (the notice's first button) or "Refuser" (its last).
burst_case() {
    new_user "$1"
    local folder="$USER_DIR/home/Téléchargements"
    MARK=$(log_mark "$WORK/shop.log")
    launch_shop rafale
    wait_until 40 burst_done || problem "[$1] the page asked for $(burst_requests) of its 25 files"
    local first
    first=$(burst_first)
    [ "${first:-1}" == 1 ] || note "[$1] the engine never asked for the page's first $((first - 1)) file(s)"
    wait_until 30 file_there "$folder/rafale-${first:-1}.txt" || problem "[$1] the page's first download was not saved"
    POLL=0.5 wait_until 20 notice_shown "$NOTICE_QUESTION" || fail "[$1] no question about the page's other downloads"
    shot "$1-question"
    expect_eq "$(visible_files "$folder" | tr '\n' '|')" "rafale-${first:-1}.txt|" "[$1] 25 downloads tried: one file, the others wait"
    local left right expected top bottom
    if [ "$2" == Enregistrer ]; then
        read -r left right < <(notice_buttons "$NOTICE_QUESTION" | head -n 1)
        expected=4
    else
        read -r left right < <(notice_buttons "$NOTICE_QUESTION" | tail -n 1)
        expected=1
    fi
    [ -n "$right" ] || fail "[$1] the question has no buttons"
    read -r top bottom < <(notice_rows "$NOTICE_QUESTION")
    xdotool mousemove --window "$APP_WID" $(( (left + right) / 2 )) $(( (top + bottom) / 2 )) click 1
    if [ "$2" == Enregistrer ]; then
        wait_until 20 file_count_is "$folder" 4 || problem "[$1] $2 did not save the three waiting files"
        POLL=0.5 wait_until 20 notice_shown "$NOTICE_DONE" || problem "[$1] no notice once the waiting files are saved"
    else
        POLL=0.5 wait_until 20 notice_gone "$NOTICE_QUESTION" || problem "[$1] the question stayed after $2"
    fi
    shot "$1-answered"
    expect_eq "$(file_count "$folder")" "$expected" "[$1] after $2: $expected file(s) of the page's 25"
    no_work_files "$folder" "$1"
    app_running || problem "[$1] the program ended during the burst"
    stop_app
}

# A download cut off by the server: the notice says so, nothing stays.
broken() {
    new_user coupe
    local folder="$USER_DIR/home/Téléchargements"
    launch_shop coupe
    POLL=0.5 wait_until 30 notice_shown "$NOTICE_FAILED" || problem "no notice of the failed download"
    shot broken
    expect_eq "$(visible_files "$folder" | tr '\n' '|')" '' "the failed download left no file"
    no_work_files "$folder" "failed download"
    stop_app
}

flow() {
    local host
    # The hosts file is the namespace's own: the shop names of this flow.
    for host in $DOWNLOAD_HOSTS; do echo "127.0.0.1 $host.$KALDO_BASE_DOMAIN" >> "$WORK/hosts"; done
    notes_case sans-xdg '' Téléchargements
    # shellcheck disable=SC2016
    notes_case xdg-home 'XDG_DOWNLOAD_DIR="$HOME/"' Téléchargements
    # shellcheck disable=SC2016
    notes_case xdg-propre 'XDG_DOWNLOAD_DIR="$HOME/Reçus"' Reçus
    invoice_clicks
    burst_case refus Refuser
    burst_case accord Enregistrer
    broken
}
