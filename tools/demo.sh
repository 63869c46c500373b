#!/usr/bin/env bash
# A demonstration of vorn's main job, runnable on any Linux machine with bash,
# coreutils and util-linux: split a sample file over four small disks that
# take turns in drive A:, join it back from them and compare the result.
#
# The disks are 64 KiB tmpfs volumes in a private mount namespace (a user
# namespace as well when not run as root), so nothing outside is touched.
# vorn runs on a pseudo-terminal made by script(1): the transcript shown is
# what a user at the terminal sees, and the keys are sent as single key
# presses once each prompt is on the screen. The demo's own actions are the
# lines that start with "[demo]".
#
#   tools/demo.sh [--no-tty] PATH_TO_VORN
#
# --no-tty runs vorn without a terminal instead (setsid; keys on its standard
# input, console lines from its standard error), as it also does when
# script(1) is missing. Exit status: 0 when the rebuilt file equals the
# sample, 1 when it does not or a step failed, 2 when the machine cannot run
# the demo.
set -uo pipefail

readonly Disk_Count=4
readonly Disk_Size=64k
readonly Sample_Bytes=200000
readonly Line_Timeout=10     # seconds to wait for the next console line
readonly Total_Timeout=120   # seconds for the whole run inside the namespace

say() { printf '[demo] %s\n' "$*"; }
die() { say "$*" >&2; exit "${Exit_Code:-1}"; }

# ---------------------------------------------------------------------------
# Inside the namespace: the disks, the two runs and the comparison.

inside() {
  # Globals: the EXIT trap needs them after this function has returned.
  vorn=$1 work=$2 use_tty=$3
  hd=$work/hd drive=$work/drive-a
  disk_in=0 vorn_pid="" to_vorn="" from_vorn=""

  eject() {
    if [ "$disk_in" -ne 0 ]; then
      umount "$drive" || return 1
      disk_in=0
    fi
  }
  insert() {
    mount --bind "$work/disks/disk$1" "$drive" || return 1
    disk_in=$1
  }
  change_disk() { eject && insert "$1"; }
  stop_vorn() {
    if [ -n "$vorn_pid" ] && kill -0 "$vorn_pid" 2>/dev/null; then
      # Ending script(1) hangs up the pseudo-terminal, which ends vorn.
      kill "$vorn_pid" 2>/dev/null
      for _ in 1 2 3 4 5 6 7 8 9 10; do
        kill -0 "$vorn_pid" 2>/dev/null || break
        sleep 0.2
      done
      kill -KILL "$vorn_pid" 2>/dev/null
    fi
    vorn_pid=""
  }
  cleanup_inside() {
    stop_vorn
    cd / || true
    local point
    for point in "$drive" "$work"/disks/disk* "$hd"; do
      mountpoint -q "$point" 2>/dev/null && umount "$point"
    done
  }
  trap cleanup_inside EXIT
  trap 'say "interrupted"; exit 1' INT TERM HUP

  mount --make-rprivate / || die "cannot make the mount namespace private"
  mkdir "$hd" "$drive" "$work/disks" || die "cannot make the demo's folders"
  if ! err=$(mount -t tmpfs -o size=2m,mode=0755 vorn-demo-hd "$hd" 2>&1); then
    Exit_Code=2 die "this machine does not let the demo mount a tmpfs volume" \
      "in its namespace ($err)"
  fi
  local n
  for ((n = 1; n <= Disk_Count; n++)); do
    if ! { mkdir "$work/disks/disk$n" &&
      mount -t tmpfs -o "size=$Disk_Size,mode=0755" "vorn-demo-disk$n" "$work/disks/disk$n"; }; then
      die "cannot make disk $n"
    fi
  done
  export VORN_DRIVE_A=$drive
  cd "$hd" || die "cannot enter $hd"

  # Runs vorn with the given arguments, shows its console lines as they
  # come and answers its prompts as a user would. Sets Vorn_Status.
  run_vorn() {
    local shown=$1
    shift
    local command
    printf -v command '%q ' "$vorn" "$@"
    echo
    say "\$ $shown"
    if [ "$use_tty" = yes ]; then
      coproc VORN_RUN { SHELL=/bin/sh exec script -q -f -e --echo never -c "$command" /dev/null 2>&1; }
    else
      coproc VORN_RUN { exec setsid -w "$vorn" "$@" 2>&1; }
    fi
    local pid=$VORN_RUN_PID
    vorn_pid=$pid
    exec {to_vorn}>&"${VORN_RUN[1]}" {from_vorn}<&"${VORN_RUN[0]}"

    local line key="" component=0 wanted="" failed=""
    local deadline=$((SECONDS + Total_Timeout))
    while :; do
      IFS= read -r -t "$Line_Timeout" line <&"$from_vorn"
      local got=$?
      if [ "$got" -ne 0 ]; then
        [ "$got" -gt 128 ] || break   # the end of vorn's output
        if [ -n "$key" ] && [ "$use_tty" = yes ]; then
          # Keys that reach vorn before it reads its prompt's answer are
          # dropped, as typed-ahead keys are: press again. A spare key
          # could not answer anything later, for it would be dropped too.
          say "no answer seen; pressing $wanted again"
          printf '%s' "$key" >&"$to_vorn"
          key=""
          continue
        fi
        failed="vorn showed nothing for $Line_Timeout seconds"
        break
      fi
      # A live status line (long copies only) is drawn and erased in place
      # with CR and ESC [ K: what stays on the screen follows the last erase.
      line=${line##*$'\e[K'}
      line=${line//$'\r'/}
      printf '%s\n' "$line"
      key=""
      [ "$SECONDS" -lt "$deadline" ] || { failed="vorn is taking too long"; break; }
      case $line in
        " Press <ENTER> to continue or press 'Q' to quit")
          if [ $((disk_in + 1)) -gt "$Disk_Count" ]; then
            failed="vorn wants more disks than the demo has"
            break
          fi
          local next=$((disk_in + 1))
          sleep 0.4
          say "taking out disk $disk_in; inserting disk $next"
          change_disk "$next" || { failed="cannot change the disk"; break; }
          key=$'\r' wanted=Enter
          ;;
        " The spanned component "*" cannot be found.")
          component=${line#" The spanned component "}
          component=${component%" cannot be found."}
          ;;
        " Please insert the correct disk and press <ENTER> or press 'Q' to quit")
          sleep 0.4
          if [ "$component" -le "$Disk_Count" ]; then
            say "taking out disk $disk_in; inserting disk $component"
            change_disk "$component" || { failed="cannot change the disk"; break; }
            key=$'\r' wanted=Enter
          else
            say "there is no disk $component: disk $disk_in held the last section"
            key=Q wanted=Q
          fi
          ;;
        "ERROR! The disk cannot be accessed"* | "Disk has no free space"*)
          failed="vorn cannot use the disk in the drive"
          break
          ;;
      esac
      if [ -n "$key" ]; then
        say "pressing $wanted"
        printf '%s' "$key" >&"$to_vorn"
      fi
    done
    if [ -n "$failed" ]; then
      say "$failed; stopping it"
      stop_vorn
    fi
    exec {to_vorn}>&-
    wait "$pid"
    Vorn_Status=$?
    exec {from_vorn}<&-
    vorn_pid=""
    if [ -n "$failed" ]; then
      say "vorn was stopped"
    else
      say "vorn ended with exit status $Vorn_Status"
    fi
    [ -z "$failed" ]
  }

  say "drive A: is $drive (VORN_DRIVE_A); $Disk_Count disks of $Disk_Size each"
  if [ "$use_tty" = yes ]; then
    say "vorn runs on a pseudo-terminal: below is what a user at the terminal sees"
  else
    say "vorn runs WITHOUT a terminal here (setsid): its console lines are read from" \
      "its standard error and the keys are written to its standard input"
  fi
  head -c "$Sample_Bytes" /dev/urandom >sample.bin || die "cannot make the sample file"
  say "made sample.bin: $(stat -c %s sample.bin) bytes of random data"

  say "inserting disk 1"
  insert 1 || die "cannot insert disk 1"
  run_vorn "vorn sample.bin A:" sample.bin 'A:' || exit 1
  [ "$Vorn_Status" -eq 0 ] || die "the split did not finish"

  echo
  for ((n = 1; n <= Disk_Count; n++)); do
    say "disk $n holds: $(cd "$work/disks/disk$n" && stat -c '%n (%s bytes)' -- * 2>/dev/null || echo nothing)"
  done
  say "taking out disk $disk_in; inserting disk 1"
  change_disk 1 || die "cannot change the disk"
  run_vorn 'vorn D A: rebuilt.bin' D "A:" rebuilt.bin || exit 1
  [ "$Vorn_Status" -eq 0 ] || die "the join did not finish"
  eject

  echo
  say "comparing the rebuilt file with the sample:"
  sha256sum sample.bin rebuilt.bin | sed 's/^/[demo]   /'
  if cmp sample.bin rebuilt.bin; then
    say "rebuilt.bin is identical to sample.bin"
    return 0
  fi
  say "rebuilt.bin DIFFERS from sample.bin"
  return 1
}

# ---------------------------------------------------------------------------
# Outside: checks, the namespace, and cleaning up.

if [ "${1:-}" = --inside ]; then
  shift
  inside "$@"
  exit
fi

use_tty=yes
if [ "${1:-}" = --no-tty ]; then
  use_tty=no
  shift
fi
if [ $# -ne 1 ]; then
  echo "usage: $0 [--no-tty] PATH_TO_VORN" >&2
  exit 2
fi
if [ ! -f "$1" ] || [ ! -x "$1" ]; then
  Exit_Code=2 die "no program to run at $1"
fi
vorn=$(realpath -- "$1") || exit 2

for tool in unshare mount umount mountpoint setsid timeout sha256sum cmp stat head; do
  command -v "$tool" >/dev/null || Exit_Code=2 die "this demo needs $tool, which is not installed"
done
if [ "$use_tty" = yes ]; then
  if ! command -v script >/dev/null; then
    say "script(1) from util-linux is not installed: running vorn without a terminal"
    use_tty=no
  elif ! script --help 2>&1 | grep -q -- '--echo'; then
    say "this script(1) cannot turn off echo: running vorn without a terminal"
    use_tty=no
  fi
fi

if [ "$(id -u)" -eq 0 ]; then
  ns_flags=(-m)
  if ! err=$(unshare -m true 2>&1); then
    Exit_Code=2 die "cannot make a private mount namespace here, even as root ($err)"
  fi
else
  ns_flags=(-r -m)
  if ! err=$(unshare -r -m true 2>&1); then
    Exit_Code=2 die "this machine does not allow unprivileged user namespaces ($err);" \
      "run as root or enable kernel.unprivileged_userns_clone"
  fi
fi

work=$(mktemp -d -t vorn-demo.XXXXXX) || Exit_Code=2 die "cannot make a temporary folder"
cleanup() {
  # Everything was mounted in the namespace, which is gone by now; a mount
  # seen here would mean otherwise, and then nothing is removed under it.
  if grep -qF " $work/" /proc/self/mountinfo; then
    say "something is still mounted under $work: left in place" >&2
  else
    rm -rf -- "$work"
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

timeout --foreground -k 5 $((Total_Timeout * 2)) \
  unshare "${ns_flags[@]}" bash "${BASH_SOURCE[0]}" --inside "$vorn" "$work" "$use_tty"
status=$?
[ "$status" -eq 124 ] && say "the demo took too long and was stopped"
exit "$status"
