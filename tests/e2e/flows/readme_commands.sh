# shellcheck shell=bash
# The README's commands, as a new user runs them: in a fresh clone of the tree (no build
# folder, no node_modules) under /var/tmp, in a folder whose name has a space, the run
# command builds and starts the program up to its painted selection page; the GTK 4
# commands build the GTK 4 program, which starts too; and a flow of the clone's own tests
# passes there, its work folder in /tmp. The commands are read from the README itself, so
# that a change of their wording is a change of what is run here.

# readme_block HEADING N: the N-th indented block (the README's commands) of the section
# under "## HEADING", one command per line.
readme_block() {
    awk -v heading="## $1" -v want="$2" '
        /^## / {inside = ($0 == heading); next}
        !inside {next}
        /^    [^ ]/ {if (!block) {n++; block = 1}; if (n == want) print substr($0, 5); next}
        {block = 0}' "$SOURCE/README.md"
}

# run_readme NAME COMMANDS: runs the README's COMMANDS in the clone as the user would type
# them (sh, from the clone's root), with only what a user's session has, logging to
# $WORK/NAME.log.
run_readme() {
    note "$1: $(tr '\n' ';' <<< "$2")"
    (cd "$CLONE" && env -i PATH=/usr/bin:/bin HOME="$USER_DIR/home" LANG=C.UTF-8 "${BUILD_ENV[@]}" \
        sh -e -c "$2") > "$WORK/$1.log" 2>&1
}

# started_or_gone: the window is shown, or the command that was to show it has ended.
started_or_gone() { find_window || app_gone; }

# painted_and_quit NAME: the program started by launch shows its selection page painted,
# and Ctrl+Q ends it with status 0.
painted_and_quit() {
    if ! app_running; then
        problem "$1: ended before showing a window (log: $APP_LOG)"
        tail -n 20 "$APP_LOG" >&2
        return 1
    fi
    timeout 10 xdotool windowfocus --sync "$APP_WID" 2>/dev/null || fail "$1: cannot focus the window"
    wait_selection_page 60
    shot "$1"
    note "ok: $1: the selection page is painted"
    keys ctrl+q
    wait_until 20 app_gone || fail "$1: still running 20 s after Ctrl+Q"
    local status=0
    wait "$APP_PID" || status=$?
    expect_eq "$status" 0 "$1: exit status after Ctrl+Q"
    forget_app
}

flow() {
    SOURCE=$(realpath "$FIXTURES/../..")
    command -v git > /dev/null || fail "git is needed to clone the tree"
    git -C "$SOURCE" rev-parse --git-dir > /dev/null 2>&1 || fail "$SOURCE is not a git checkout"

    local run_cmd test_cmd gtk4_cmds
    run_cmd=$(readme_block "Two commands (fresh Debian 12)" 1)
    test_cmd=$(readme_block "Two commands (fresh Debian 12)" 2)
    gtk4_cmds=$(readme_block "The GTK 4 backend" 1)
    [ -n "$run_cmd" ] || fail "no run command found in the README"
    [ -n "$gtk4_cmds" ] || fail "no GTK 4 commands found in the README"
    # CI runs the test command through .ci/run: the README's must be that one.
    grep -qxF "exec $test_cmd" "$SOURCE/.ci/run" || problem ".ci/run does not run the README's test command «$test_cmd»"

    # The clone lies under /var/tmp, on a file system of the run's own that goes with it.
    sandbox_private_dir /var/tmp "$WORK" "$PROGRAM" "$PKI" "$FIXTURES" "$SHOTS"
    CLONE="/var/tmp/copie neuve/kaldo-desktop"
    mkdir -p "$(dirname "$CLONE")"
    git clone -q --no-hardlinks "$SOURCE" "$CLONE" || fail "cannot clone $SOURCE"
    # What is not committed yet is what is being tested: tracked files as they are now.
    git -C "$SOURCE" diff --binary HEAD | git -C "$CLONE" apply --allow-empty ||
        fail "cannot carry the uncommitted changes into the clone"
    for f in build build-gtk4 tests/page/node_modules; do
        [ -e "$CLONE/$f" ] && fail "the clone is not fresh: $f exists"
    done

    new_user fresh
    # Every build here goes through a compiler cache, keyed relative to the clone, so that
    # the GTK 4 build and the tests' build reuse what the first compiled (the prefix maps,
    # which name each build folder but map it to the same "build", kept out of the key).
    BUILD_ENV=(CCACHE_DIR="${CCACHE_DIR:-$(dirname "$WORK")/fresh-ccache}" CCACHE_BASEDIR="$CLONE"
               CCACHE_NOHASHDIR=true CCACHE_IGNOREOPTIONS='-ffile-prefix-map=*'
               CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache)

    note "the run command, from the clone: builds, then starts the program"
    cd "$CLONE" || fail "cannot enter the clone"
    # The build comes first: the window may take minutes on a small machine.
    APP_LOG="$WORK/run-command.log"
    program_env
    env -i "${PROGRAM_ENV[@]}" "${BUILD_ENV[@]}" sh -e -c "$run_cmd" > "$APP_LOG" 2>&1 &
    APP_PID=$!
    POLL=1 wait_until 1800 started_or_gone || fail "the run command showed no window within 30 min"
    cd - > /dev/null || fail "cannot leave the clone"
    painted_and_quit "run-command"
    [ -x "$CLONE/build/kaldo-desktop" ] || problem "the run command left no build/kaldo-desktop"
    [ -e "$CLONE/build/tests" ] && problem "the run command configured the tests"

    note "the GTK 4 commands"
    if run_readme gtk4-commands "$gtk4_cmds"; then
        note "ok: the GTK 4 commands built"
    else
        tail -n 20 "$WORK/gtk4-commands.log" >&2
        fail "the README's GTK 4 commands failed (log: $WORK/gtk4-commands.log)"
    fi
    [ -x "$CLONE/build-gtk4/kaldo-desktop" ] || fail "the GTK 4 commands left no build-gtk4/kaldo-desktop"
    new_user fresh-gtk4
    launch gtk4 "$CLONE/build-gtk4/kaldo-desktop"
    painted_and_quit "gtk4-program"

    note "one flow of the clone's own tests, from /var/tmp and a folder with a space"
    cp -a "$SOURCE/tests/page/node_modules" "$CLONE/tests/page/" || fail "no node_modules to copy from $SOURCE"
    run_readme tests-build "cmake -S . -B build -DKALDO_BUILD_TESTS=ON >/dev/null
cmake --build build --target kaldo-desktop-e2e" || fail "the clone's tests do not build (log: $WORK/tests-build.log)"
    local nested="/tmp/travail neuf"
    mkdir -p "$nested"
    if env -u KALDO_SANDBOXED "$CLONE/tests/e2e/run-flow.sh" first_start "$CLONE/build/kaldo-desktop-e2e" \
        "$CLONE/build/e2e-pki" "$CLONE/tests/fixtures" "$nested/shots" "$nested/work" > "$WORK/nested-flow.log" 2>&1; then
        note "ok: first_start passes from the clone"
    else
        tail -n 25 "$WORK/nested-flow.log" >&2
        problem "first_start fails from the clone (log: $WORK/nested-flow.log)"
    fi
}
