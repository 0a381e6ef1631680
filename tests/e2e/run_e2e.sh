#!/usr/bin/env bash
# One end-to-end case of the launcher in its own Xvfb server, driven with xdotool.
# Usage: run_e2e.sh CASE BUILD_DIR SOURCE_DIR
set -euo pipefail
case_name=$1 build=$2 source=$3
e2e_name=$case_name
source "$(dirname "$0")/e2e_common.sh"

demo=$work/demo
prepare_demo() { "$source/scripts/run-demo.sh" "$build" --prepare-only "$@" "$demo" >/dev/null; }
export ESL_REGISTRY_ROOT=$demo/registry ESL_RUNTIME_DIR=$demo/runtime

# Starts the launcher in the background; its exit code lands in $work/exit.
start_launcher() {
  rm -f "$work/exit"
  ( set +e; cd "$demo" && ./launcher >"$work/launcher.log" 2>&1; echo $? >"$work/exit" ) &
  pids+=($!)
}
# Waits for the launcher's window to be visible and sets X and Y to its position.
wait_window() {
  local window=""
  for _ in $(seq 200); do
    window=$(visible_windows 'そらねそらねランチャ$' | head -1)
    [[ -n $window ]] && break
    [[ -f $work/exit ]] && fail "the launcher ended before its window showed"
    sleep 0.05
  done
  [[ -n $window ]] || fail "no launcher window on $DISPLAY: $(xwininfo -root -tree 2>&1 | tail -3)"
  WINDOW=$window
  eval "$(xdotool getwindowgeometry --shell "$window")"
}
# Waits until the launcher has ended; fails unless it ended with the given code.
wait_exit() {
  for _ in $(seq 200); do [[ -f $work/exit ]] && break; sleep 0.05; done
  [[ -f $work/exit ]] || fail "the launcher is still running"
  [[ $(cat "$work/exit") == "$1" ]] || fail "exit code $(cat "$work/exit"), expected $1"
}
# Waits until the screen shows the frame with the given button states at the window's place.
expect_frame() {
  local states=$1 result=""
  for _ in $(seq 40); do
    import -window root -depth 8 "$work/shot.ppm"
    if result=$("$build/tests/e2e/e2e_frame" compare "$source/assets/cg" "$states" "$work/shot.ppm" "$X" "$Y"); then
      return 0
    fi
    sleep 0.1
  done
  fail "frame $states not shown at $X,$Y: $result"
}
# Waits for a visible window other than the launcher's (a message box) and gives it the focus.
wait_box() {
  local box=""
  for _ in $(seq 100); do
    box=$(visible_windows "" | grep -v "^$WINDOW\$" | head -1) || true
    [[ -n $box ]] && break
    sleep 0.05
  done
  [[ -n $box ]] || fail "no message box appeared"
  BOX=$box
}
click_client() { xdotool mousemove $((X + $1)) $((Y + $2)) sleep 0.1 click 1; }
# Fails unless the launcher's standard error holds the text.
expect_told() { grep -qF -- "$1" "$work/launcher.log" || fail "nothing on standard error says '$1'"; }
# Checks the window's X names and its icon: the 48 x 48 demo picture "MAIN".
expect_names_and_icon() {
  local names icon
  names=$(xprop -id "$WINDOW" WM_NAME WM_CLASS)
  grep -qxF 'WM_NAME(COMPOUND_TEXT) = "そらねそらねランチャ"' <<<"$names" || fail "WM_NAME: $names"
  grep -qxF 'WM_CLASS(STRING) = "s_ran", "s_ran"' <<<"$names" || fail "WM_CLASS: $names"
  icon=$(xprop -id "$WINDOW" -f _NET_WM_ICON 32c _NET_WM_ICON | sed 's/^[^=]*= //' | tr -d ' ')
  IFS=, read -ra values <<<"$icon"
  # Width, height, then one ARGB word a pixel, top row first: a corner is clear, the sun yellow.
  [[ ${values[0]:-} == 48 && ${values[1]:-} == 48 && ${#values[@]} -eq $((2 + 48 * 48)) ]] ||
    fail "no 48 x 48 icon: ${icon:0:80}"
  [[ $(printf '0x%08x' "${values[2]}") == 0x00000000 ]] || fail "icon corner ${values[2]}"
  [[ $(printf '0x%08x' "${values[$((2 + 12 * 48 + 28))]}") == 0xffffd23f ]] ||
    fail "icon sun $(printf '0x%08x' "${values[$((2 + 12 * 48 + 28))]}")"
}
# A fontconfig setup of our own: only the fonts of the given folders (none: no font at all).
use_fonts() {
  local dirs=""
  for dir in "$@"; do dirs+="<dir>$dir</dir>"; done
  printf '<?xml version="1.0"?>\n<fontconfig>%s<cachedir>%s</cachedir></fontconfig>\n' \
    "$dirs" "$work/fontcache" >"$work/fonts.conf"
  export FONTCONFIG_FILE=$work/fonts.conf
}

# Waits for the stand-in game to record its start; fails unless it started in the game folder
# with no parameters.
expect_game_started() {
  local file=$demo/game/GameSys.exe.started line
  for _ in $(seq 100); do [[ -f $file ]] && break; sleep 0.05; done
  [[ -f $file ]] || fail "GameSys.exe was not started"
  line=$(cat "$file")
  [[ $line == "$demo/game 0" ]] || fail "GameSys.exe started as: $line"
}

case $case_name in
  first_frame)
    prepare_demo
    start_launcher
    wait_window
    expect_frame 000
    expect_names_and_icon
    ;;
  hover)
    prepare_demo
    start_launcher
    wait_window
    xdotool mousemove $((X + 148)) $((Y + 178))
    expect_frame 010
    xdotool mousemove $((X + 400)) $((Y + 450))
    expect_frame 000
    ;;
  drag)
    prepare_demo
    start_launcher
    wait_window
    x0=$X y0=$Y
    xdotool mousemove $((X + 400)) $((Y + 460)) sleep 0.2 mousedown 1
    for step in 1 2 3 4 5 6 7 8 9 10; do
      xdotool mousemove $((x0 + 400 + step * 6)) $((y0 + 460 + step * 4)) sleep 0.05
    done
    sleep 0.3
    xdotool mouseup 1
    sleep 0.3
    eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
    [[ $X -eq $((x0 + 60)) && $Y -eq $((y0 + 40)) ]] ||
      fail "window at $X,$Y after the drag, expected $((x0 + 60)),$((y0 + 40))"
    expect_frame 000
    ;;
  end_confirm)
    prepare_demo
    start_launcher
    wait_window
    click_client 148 378
    wait_box
    names=$(xprop -id "$BOX" WM_NAME)
    [[ $names == 'WM_NAME(COMPOUND_TEXT) = "そらねそらねランチャの終了"' ]] || fail "box $names"
    xdotool key Escape
    sleep 1
    [[ -f $work/exit ]] && fail "Esc in the exit question ended the launcher"
    xdotool mousemove $((X + 400)) $((Y + 450))
    click_client 148 378
    wait_box
    xdotool key Return
    wait_exit 0
    ;;
  sound_device)
    # The sound board opens the device at start and plays the mixing server's silence until the
    # end: SDL's disk driver writes what the device was given, at the pace of its format.
    prepare_demo
    export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$work/audio.raw
    start_launcher
    wait_window
    sleep 0.5
    size() { stat -c %s "$work/audio.raw" 2>/dev/null || echo 0; }
    bytes0=$(size) time0=$(date +%s.%N)
    sleep 2
    bytes1=$(size) time1=$(date +%s.%N)
    click_client 148 378
    wait_box
    xdotool key Return
    wait_exit 0
    bytes=$(size)
    (( bytes > 0 )) || fail "nothing was written to the sound device"
    (( bytes % 4 == 0 )) || fail "$bytes bytes are not whole 16-bit stereo frames"
    [[ -z $(tr -d '\000' <"$work/audio.raw" | head -c 1) ]] || fail "the device played something"
    # 44,100 frames of 4 bytes a second while idle, with room for a loaded machine: far from
    # 22,050 Hz mono 8-bit (22,050 bytes a second) and from 96 kHz stereo.
    rate=$(awk -v b="$((bytes1 - bytes0))" -v s="$time0" -v e="$time1" 'BEGIN { printf "%d", b / (e - s) }')
    (( rate > 120000 && rate < 260000 )) || fail "$rate bytes a second written, expected 176400"
    ;;
  start_game)
    prepare_demo
    start_launcher
    wait_window
    click_client 148 178
    wait_exit 0
    expect_game_started
    ;;
  second_instance)
    prepare_demo
    start_launcher
    wait_window
    first=$WINDOW
    set +e
    timeout 10 "$demo/launcher" >"$work/second.log" 2>&1
    code=$?
    set -e
    [[ $code -eq 0 ]] || fail "the second launcher ended with $code"
    grep -qF "a launcher is already running" "$work/second.log" ||
      fail "the second launcher ended without a word: $(cat "$work/second.log")"
    [[ -f $work/exit ]] && fail "the first launcher ended"
    xdotool getwindowname "$first" >/dev/null || fail "the first window is gone"
    ;;
  missing_picture)
    prepare_demo
    rm "$demo/cg/end_d.bmp"
    start_launcher
    # No loose end_d and no archive: the archive failure is told, then the launcher ends unseen.
    WINDOW=none
    wait_box
    [[ -z $(visible_windows 'そらねそらねランチャ$') ]] || fail "the launcher window showed"
    xdotool key Return
    wait_exit 1
    expect_told "cannot start: the picture \"end_d\" is neither the file $demo/cg/end_d.bmp (missing)"
    expect_told "nor in $demo/cg/mcg.cgp (no archive file there)"
    ;;
  archive_only)
    prepare_demo --archive
    [[ ! -e $demo/cg ]] || fail "the archive demo has loose pictures"
    start_launcher
    wait_window
    expect_frame 000
    expect_names_and_icon
    ;;
  damaged_archive)
    prepare_demo --archive
    truncate -s 100 "$demo/mcg.cgp"
    start_launcher
    WINDOW=none
    wait_box
    xdotool key Return
    wait_exit 1
    expect_told "nor in $demo/mcg.cgp (not a readable archive: truncated or damaged)"
    ;;
  wrong_password)
    prepare_demo --archive
    export SORANE_CG_PASSWORD=not-the-password-7d1
    start_launcher
    wait_exit 1
    expect_told "(its entry cannot be read: damaged, or not the archive's password)"
    grep -q "$SORANE_CG_PASSWORD" "$work/launcher.log" && fail "the password was told"
    [[ -z $(visible_windows 'そらねそらねランチャ$') ]] || fail "the launcher window showed"
    ;;
  no_display)
    prepare_demo
    DISPLAY='' start_launcher
    wait_exit 1
    expect_told "cannot start: the window cannot be created: no X display (DISPLAY is not set)"
    DISPLAY=:987 start_launcher
    wait_exit 1
    expect_told "the X display :987 cannot be opened"
    ;;
  arguments)
    prepare_demo
    unset DISPLAY  # none needed
    "$demo/launcher" --help >"$work/help" || fail "--help ended with $?"
    grep -q '^Usage: launcher \[--help | --version\]' "$work/help" || fail "--help: $(cat "$work/help")"
    [[ $("$demo/launcher" --version) =~ ^esl-launcher\ [0-9]+\.[0-9]+ ]] || fail "--version"
    set +e
    "$demo/launcher" --start 2>"$work/launcher.log"
    code=$?
    set -e
    [[ $code -eq 2 ]] || fail "an unknown argument ended with $code"
    expect_told "unknown argument '--start'"
    set +e
    "$demo/launcher" --version extra 2>"$work/launcher.log"
    code=$?
    set -e
    [[ $code -eq 2 ]] || fail "an argument after --version ended with $code"
    expect_told "unknown argument 'extra'"
    # The demo script without a build folder says how to call it.
    set +e
    "$source/scripts/run-demo.sh" 2>"$work/launcher.log"
    code=$?
    set -e
    [[ $code -eq 1 ]] || fail "run-demo.sh without arguments ended with $code"
    expect_told "usage: scripts/run-demo.sh BUILD_DIR"
    ;;
  no_box)
    # No font at all: neither question can be asked. Uninstall does nothing; End closes.
    use_fonts
    prepare_demo
    start_launcher
    wait_window
    click_client 148 122
    sleep 1
    [[ -f $work/exit ]] && fail "Uninstall without a box ended the launcher"
    [[ -f $demo/game/setup.exe.started ]] && fail "Uninstall without a box ran setup.exe"
    expect_told "the uninstall question cannot be shown (no font found through fontconfig"
    xdotool mousemove $((X + 400)) $((Y + 450))
    click_client 148 378
    wait_exit 0
    expect_told "the exit question cannot be shown (no font found through fontconfig"
    ;;
  font_fallback)
    # No Japanese font: the box still shows, in whatever font there is.
    use_fonts /usr/share/fonts/truetype/dejavu
    prepare_demo
    start_launcher
    wait_window
    click_client 148 378
    wait_box
    xdotool key Return
    wait_exit 0
    ;;
  opaque_background)
    # A background without alpha: the window is its whole rectangle, seen and clickable.
    prepare_demo
    rm "$demo/cg/bg@.bmp"
    start_launcher
    wait_window
    click_client 148 178
    wait_exit 0
    expect_game_started
    ;;
  long_folder)
    # Paths past the 260 bytes of Windows are ordinary here.
    demo=$work/$(printf 'f%.0s' {1..120})/$(printf 'g%.0s' {1..120})/demo
    prepare_demo
    export ESL_REGISTRY_ROOT=$demo/registry ESL_RUNTIME_DIR=$demo/runtime
    start_launcher
    wait_window
    expect_frame 000
    click_client 148 178
    wait_exit 0
    expect_game_started
    ;;
  too_long_folder)
    # A launcher in a folder past the system's path limit: told in a box, nothing left behind.
    prepare_demo
    part=$(printf 'd%.0s' {1..250})
    (
      cd "$work"
      for _ in $(seq 17); do mkdir "$part" && cd "$part"; done
      cp "$demo/launcher" . && cp -r "$demo/cg" .
      set +e
      ./launcher >"$work/launcher.log" 2>&1
      echo $? >"$work/exit"
    ) &
    pids+=($!)
    WINDOW=none
    wait_box
    [[ -z $(visible_windows 'そらねそらねランチャ$') ]] || fail "the launcher window showed"
    xdotool key Return
    wait_exit 1
    expect_told "cannot be made the working folder"
    ;;
  unicode_folder)
    # Installed under a name the system's code page lacks: the registry value, loose pictures,
    # the archive (which here holds the background) and Start must all find their way.
    demo="$work/café/ゲーム 🎮"
    export ESL_REGISTRY_ROOT=$demo/registry ESL_RUNTIME_DIR=$demo/runtime
    prepare_demo
    cp "$source/assets/mcg.cgp" "$demo/cg/mcg.cgp"
    rm "$demo/cg/bg.bmp" "$demo/cg/bg@.bmp"
    [[ $("$build/tools/registry" get 'HKLM\SOFTWARE\tovik\そらねそらね' INSTALLDIR) == "$demo/game" ]] ||
      fail "INSTALLDIR does not name $demo/game"
    start_launcher
    wait_window
    expect_frame 000
    click_client 148 178
    wait_exit 0
    expect_game_started
    ;;
  wine_prefix)
    # INSTALLDIR only in a Wine prefix (as a 32-bit installer leaves it in a 64-bit prefix), and a
    # GameSys.exe that is a Windows program: Start hands it to `wine`, here a stand-in that records
    # how it was called.
    prepare_demo
    rm -f "$demo/registry/machine/registry.hive"
    prefix=$work/prefix
    # The value as Wine writes it (measured), for a folder whose case on disk differs.
    mkdir -p "$prefix/dosdevices" "$prefix/drive_c/Program Files (x86)/Tovik/そらねそらね café" \
      "$work/bin"
    ln -s ../drive_c "$prefix/dosdevices/c:"
    game=$(cd "$prefix/drive_c/Program Files (x86)/Tovik/そらねそらね café" && pwd -P)
    printf 'MZ\x90\x00' >"$game/GameSys.exe"
    cat >"$prefix/system.reg" <<'REG'
WINE REGISTRY Version 2
;; All keys relative to \\Machine

#arch=win64

[Software\\Wow6432Node\\tovik\\\x305d\x3089\x306d\x305d\x3089\x306d] 1797130839
#time=1dd8aae21fd9e0c
"INSTALLDIR"="C:\\Program Files (x86)\\tovik\\\x305d\x3089\x306d\x305d\x3089\x306d caf\xe9"
REG
    cat >"$work/bin/wine" <<SCRIPT
#!/bin/sh
printf '%s|%s|%s\n' "\$(pwd)" "\$#" "\$1" >"$work/wine.called"
SCRIPT
    chmod +x "$work/bin/wine"
    before=$(cat "$prefix/system.reg")
    export WINEPREFIX=$prefix PATH=$work/bin:$PATH
    start_launcher
    wait_window
    click_client 148 178
    wait_exit 0
    for _ in $(seq 100); do [[ -f $work/wine.called ]] && break; sleep 0.05; done
    [[ -f $work/wine.called ]] || fail "wine was not called"
    [[ $(cat "$work/wine.called") == "$game|1|$game/GameSys.exe" ]] ||
      fail "wine called as '$(cat "$work/wine.called")', expected '$game|1|$game/GameSys.exe'"
    [[ $(cat "$prefix/system.reg") == "$before" && ! -e $prefix/user.reg ]] ||
      fail "the Wine prefix was written"
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "PASS ($case_name)"
