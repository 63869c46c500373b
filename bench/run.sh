#!/usr/bin/env bash
# Measured speed and memory of the program beside other copy tools, in a
# private mount namespace, printed as markdown.
#
# Every target gets the same rounds: the program's split (source to the
# target) and join (back), and the same two copies made by other tools, in an
# order that turns round by round, each timed to the end of its flush, with
# its peak dirty memory, the share of its file left in the page cache and its
# peak resident memory. The targets:
#   tmpfs  against cat, split -b with cat, and the bare 4096-byte read/write
#          loop (bare_copy); also the cost of one section file, from joins of
#          100 small sections and of one big one.
#   disk   (root) ext4 on a loop device with direct I/O: its writes reach the
#          backing file the way a stick's reach its flash; against cat + sync.
#   ext4, exfat
#          (root) a slow stick: a loop device with direct I/O over a
#          preallocated image, throttled to 40 MiB/s for writes and 80 MiB/s
#          for reads, with ext4, or with exFAT served through FUSE; against
#          the medium's own limit (dd with direct I/O), cat, cp, dd, rsync
#          and tar's multi-volume mode. The program writes to it as drive A:.
#          Also the status line's last rate, under a pseudo-terminal, and the
#          time Ctrl-C (SIGINT) takes to end a split, during the copy and
#          during the final flush.
# A target that cannot run here is skipped, and the report says why.
#
#   bench/run.sh [VORN [BARE_COPY]]     (make bench builds both and runs this)
#
# VORN_BENCH_RUNS sets the timed rounds (default 7, and 5 on the slow sticks,
# where one round takes minutes). VORN_BENCH_QUICK=1 copies 256 MiB in 2
# rounds, to try the script out. VORN_BENCH_TARGETS (default "tmpfs disk ext4
# exfat") picks the targets. VORN_BENCH_DISK (default /var/tmp) is where the
# loop devices' backing files go: a folder on a real disk, not on tmpfs, with
# 3.5 GiB free.
#
# Needs bash 5, coreutils, util-linux (unshare, setsid, mount, losetup,
# findmnt, fincore, script), diffutils (cmp), time (/usr/bin/time), an awk;
# for the disks e2fsprogs (mkfs.ext4), for exFAT exfatprogs (mkfs.exfat) and
# exfat-fuse; rsync and GNU tar where they are installed.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)

if [[ ${VORN_BENCH_IN_NAMESPACE:-} != 1 ]]; then
  vorn=${1:-$here/../build/release/vorn}
  bare=${2:-$here/../build/release/bench/bare_copy}
  for f in "$vorn" "$bare"; do
    [[ -x $f ]] || { echo "bench: $f is not built (make bench builds it)" >&2; exit 1; }
  done
  for t in unshare mount umount setsid split cat cp dd sync cmp stat mkfifo fincore awk \
    /usr/bin/time; do
    command -v "$t" >/dev/null || { echo "bench: $t is needed and not installed" >&2; exit 1; }
  done
  if ((BASH_VERSINFO[0] < 5)); then
    echo "bench: bash 5 or later is needed (EPOCHREALTIME)" >&2
    exit 1
  fi
  # The file systems are mounted in a mount namespace of its own, so that
  # nothing of them is seen outside and they go away with the run, even one
  # that is killed.
  if ((EUID == 0)); then ns=(-m); else ns=(-r -m); fi
  if ! why=$(unshare "${ns[@]}" true 2>&1); then
    echo "bench: cannot run: a private mount namespace is needed to mount the tmpfs," >&2
    echo "bench: and 'unshare ${ns[*]}' is refused here: ${why:-no reason given}" >&2
    if ((EUID != 0)); then
      echo "bench: run it as root, or allow unprivileged user namespaces" \
        "(sysctl user.max_user_namespaces, kernel.unprivileged_userns_clone)" >&2
    fi
    exit 1
  fi
  VORN_BENCH_IN_NAMESPACE=1 exec unshare "${ns[@]}" bash "$0" "$(realpath "$vorn")" \
    "$(realpath "$bare")"
fi

vorn=$1
bare=$2
disk_dir=${VORN_BENCH_DISK:-/var/tmp}
if [[ ${VORN_BENCH_QUICK:-} == 1 ]]; then
  size_mib=256 runs=${VORN_BENCH_RUNS:-2} stick_runs=${VORN_BENCH_RUNS:-2} section_runs=5
else
  size_mib=1024 runs=${VORN_BENCH_RUNS:-7} stick_runs=${VORN_BENCH_RUNS:-5} section_runs=31
fi
read -r -a targets <<<"${VORN_BENCH_TARGETS:-tmpfs disk ext4 exfat}"
size_bytes=$((size_mib * 1024 * 1024))
size_text=$([[ $size_mib -ge 1024 ]] && echo "$((size_mib / 1024)) GiB" || echo "$size_mib MiB")
# The slow stick's throttle, in MiB/s.
stick_write=40 stick_read=80
started=$EPOCHREALTIME
load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)

mount --make-rprivate /
mnt=$(mktemp -d "${TMPDIR:-/tmp}/vorn-bench.XXXXXX")
# What cleanup must undo, set as each is made.
sampler="" watchdog="" debug="" image_dir="" loop_dev="" medium_mnt="" throttled=""

# Undoes all it can, whatever fails; it may run in a signal's trap, where a
# bare "return" would give the status of the command the signal broke into.
cleanup() {
  local status=$?
  set +e
  trap - EXIT INT TERM HUP
  cd /
  local job
  for job in $sampler $watchdog; do
    kill "$job" 2>/dev/null || true
    wait "$job" 2>/dev/null || true
  done
  # The fifo is on the tmpfs, which stays busy while it is open.
  if [[ -n ${tick_fd:-} ]]; then exec {tick_fd}>&-; fi
  remove_medium
  if [[ -n $debug ]]; then umount "$debug" 2>/dev/null || true; fi
  umount "$mnt" 2>/dev/null || true
  rmdir "$mnt" 2>/dev/null || true
  exit "$status"
}
trap cleanup EXIT
# A command that fails ends the run (set -e): say which, so that a long run
# that dies near its end tells where.
trap 'echo "bench: ended by a failed command at line $LINENO: $BASH_COMMAND" >&2' ERR
# A signal ends the run through cleanup, which lifts the throttle, unmounts
# and detaches.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The source, a copy of it on the target, the joined file, and a little room
# for the small sections.
mount -t tmpfs -o size=$((3 * size_mib + 64))m,mode=0755 vorn-bench "$mnt"
mkdir "$mnt/data" "$mnt/sec" "$mnt/back" "$mnt/many" "$mnt/one" "$mnt/debug"
src=$mnt/data/source.bin
log=$mnt/data/console.log
report=$mnt/data/time.txt
run_flag=$mnt/data/sampling
peak_file=$mnt/data/peak
# The sampler and the waits sleep by timing out on a fifo nobody writes: no
# process is started for each pause.
mkfifo "$mnt/data/tick"
exec {tick_fd}<>"$mnt/data/tick"
pause() { read -r -t "$1" -u "$tick_fd" _ || true; }

fail() {
  echo "bench: $*" >&2
  [[ -s $log ]] && tail -n 5 "$log" >&2
  exit 1
}

# A device's own dirty and writeback figures, free of what other programs on
# the machine write, are in debugfs, where it can be mounted.
if mount -t debugfs none "$mnt/debug" 2>/dev/null; then debug=$mnt/debug; fi

# ---------------------------------------------------------------------------
# Small measures.

# The microseconds since $1 (an EPOCHREALTIME) in $elapsed.
since() { elapsed=$((${EPOCHREALTIME/./} - ${1/./})); }

# These read their numbers from standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
highest() { sort -g | tail -n 1; }
# "median (min–max)", each number divided by $1 and shown with $2 decimals.
spread() {
  sort -g | awk -v d="$1" -v p="$2" '
    { v[NR] = $1 / d }
    END { f = "%." p "f"; printf f " (" f "–" f ")", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

ms() { awk -v u="$1" 'BEGIN { printf "%.1f", u / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f\n", a / b }'; }
round3() { awk -v v="$1" 'BEGIN { printf "%.3f", v }'; }
mib_per_s() { awk -v b="$1" -v u="$2" 'BEGIN { printf "%.1f", b / 1048576 / (u / 1e6) }'; }
goal() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g ? "met" : "not met") }'; }
larger() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }
load_now() { cut -d ' ' -f 1-3 /proc/loadavg; }

# Dirty plus Writeback in KiB: of the whole machine in $mem_kib, of the
# target's device alone (the bdi stats files in $bdi_stats) in $dev_kib.
bdi_stats=()
read_dirty() {
  local key value _ dirty=0 back=0 stats
  while read -r key value _; do
    case $key in
      Dirty:) dirty=$value ;;
      Writeback:) back=$value && break ;;
    esac
  done </proc/meminfo
  mem_kib=$((dirty + back))
  dev_kib=0
  for stats in "${bdi_stats[@]}"; do
    while read -r key value _; do
      case $key in
        BdiWriteback:) dev_kib=$((dev_kib + value)) ;;
        BdiReclaimable:) dev_kib=$((dev_kib + value)) && break ;;
      esac
    done <"$stats"
  done
}

# A background sampler of read_dirty every 20 ms, from start_sampler to
# stop_sampler, which leaves the peaks above the level just before the start
# in $peak_mem and $peak_dev (KiB). Other programs' writes show in the
# machine's figure, not in the device's.
start_sampler() {
  read_dirty
  idle_mem=$mem_kib idle_dev=$dev_kib
  : >"$run_flag"
  (
    top_mem=$mem_kib top_dev=$dev_kib
    # It also stops when the script is gone, so that it cannot hold the
    # namespace and with it the devices.
    while [[ -e $run_flag ]] && kill -0 $$ 2>/dev/null; do
      read_dirty
      if ((mem_kib > top_mem)); then top_mem=$mem_kib; fi
      if ((dev_kib > top_dev)); then top_dev=$dev_kib; fi
      pause 0.02
    done
    echo "$top_mem $top_dev" >"$peak_file"
  ) &
  sampler=$!
}
stop_sampler() {
  local top_mem top_dev
  rm -f "$run_flag"
  wait "$sampler" || fail "the memory sampler failed"
  sampler=""
  read -r top_mem top_dev <"$peak_file"
  peak_mem=$((top_mem > idle_mem ? top_mem - idle_mem : 0))
  peak_dev=$((top_dev > idle_dev ? top_dev - idle_dev : 0))
}

# The share of file $1 in the page cache, in percent, in $cached.
read_cached() {
  local resident size
  resident=$(fincore -b -n -o RES "$1") || fail "fincore $1 failed"
  size=$(stat -c %s "$1")
  cached=$(awk -v r="$resident" -v s="$size" 'BEGIN { printf "%.1f", s ? 100 * r / s : 0 }')
}

# ---------------------------------------------------------------------------
# The tools. Each copies the source to the target (forth_TOOL) or the copy
# back to $out (back_TOOL), and ends with its data on the medium: the program
# and bare_copy fsync the file and its folder themselves, the others are
# followed by sync(1) of both. Every tool is started the same way, through
# setsid -w under GNU time: without a controlling terminal the program reads
# its keys from standard input, and the end of that input quits the join at
# the first missing section.

run() {
  setsid -w /usr/bin/time -v -o "$report" "$@" </dev/null 2>>"$log" ||
    fail "$* ended with exit status $?"
}
run_to() {
  local file=$1
  shift
  run "$@" >"$file"
}
flush() { sync "$@" "$(dirname "$1")" || fail "sync $* failed"; }

forth_vorn() { run "$vorn" "$src" "$vorn_to"; }
back_vorn() { run "$vorn" D "$vorn_from" "$out"; }
forth_bare() { run "$bare" "$src" "$dest/copy.bin"; }
back_bare() { run "$bare" "$dest/copy.bin" "$out"; }
forth_cat() { run_to "$dest/copy.bin" cat "$src" && flush "$dest/copy.bin"; }
back_cat() { run_to "$out" cat "$dest/copy.bin" && flush "$out"; }
forth_split() {
  run split -b "${size_mib}M" "$src" "$dest/part."
  sync "$dest"/part.* "$dest" || fail "sync failed"
}
back_split() { run_to "$out" cat "$dest"/part.* && flush "$out"; }
forth_cp() { run cp "$src" "$dest/copy.bin" && flush "$dest/copy.bin"; }
back_cp() { run cp "$dest/copy.bin" "$out" && flush "$out"; }
forth_dd() { run dd if="$src" of="$dest/copy.bin" bs=4M status=none && flush "$dest/copy.bin"; }
back_dd() { run dd if="$dest/copy.bin" of="$out" bs=4M status=none && flush "$out"; }
forth_rsync() { run rsync "$src" "$dest/copy.bin" && flush "$dest/copy.bin"; }
back_rsync() { run rsync "$dest/copy.bin" "$out" && flush "$out"; }
# One volume that holds the whole source, so that no volume is asked for.
forth_tar() {
  run tar -c -M -L $((size_mib * 1024 + 1024)) -f "$dest/copy.tar" -C "$(dirname "$src")" \
    "$(basename "$src")"
  flush "$dest/copy.tar"
}
back_tar() { run_to "$out" tar -x -M -O -f "$dest/copy.tar" && flush "$out"; }
# The medium's limit: 4 MiB at a time with direct I/O, no page cache between
# (in a join that writes to the medium too, on both sides).
forth_limit() {
  run dd if="$src" of="$dest/copy.bin" bs=4M oflag=direct conv=fsync status=none
  flush "$dest/copy.bin"
}
back_limit() {
  local write=()
  if [[ $out_on_medium == 1 ]]; then write=(oflag=direct conv=fsync); fi
  run dd if="$dest/copy.bin" of="$out" bs=4M iflag=direct "${write[@]}" status=none
  flush "$out"
}

declare -A label=([vorn]="vorn" [bare]="bare 4096-byte loop" [cat]="cat"
  [split]="split -b, cat to join" [cp]="cp" [dd]="dd bs=4M" [rsync]="rsync"
  [tar]="tar -M (one volume)" [limit]="limit: dd bs=4M, direct I/O")
# What each tool leaves on the target.
declare -A leaves=([vorn]=VORN1.SUB [split]=part.aa [tar]=copy.tar)
leaf() { echo "${leaves[$1]:-copy.bin}"; }
# And what else it leaves beside that file.
declare -A also_leaves=([vorn]=VORN1.SUM)
all_leaves() { printf '%s\n' "$(leaf "$1")" ${also_leaves[$1]:-} | sort; }

# ---------------------------------------------------------------------------
# The rounds, the same on every target. A target is described by:
#   dest        the folder the split writes to;
#   vorn_to, vorn_from   the program's names for it, to split to and join from;
#   out         the joined file;
#   medium      empty on tmpfs, else the disk: the target's files are
#               dropped from the page cache before they are read back, and
#               the share left cached is measured;
#   out_on_medium   1 when the joined file is written to the disk too (its
#               share left cached is then the one measured in a join);
#   bdi_stats   the device's debugfs stats files.

# Times (us), peak dirty (KiB) of the machine and of the device, share left
# cached (%) and peak resident memory (KiB), by "target.tool.f|b.round".
declare -A t_us d_mem d_dev c_pct r_kib

# Removes what a tool left on the target and writes the removal out, so that
# it is not written during the next run.
clear_target() {
  find "$dest" -maxdepth 1 -type f -delete
  rm -f "$out"
  [[ -n $medium ]] || return 0
  sync -f "$dest"
  if [[ -b $medium ]]; then sync "$medium"; fi
}

# Drops file $1 from the page cache, and the device's own cache, which a
# FUSE server reads through, so that the next read comes from the medium.
drop_cached() {
  [[ -n $medium ]] || return 0
  dd if="$1" iflag=nocache count=0 status=none
  if [[ -b $medium ]]; then dd if="$medium" iflag=nocache count=0 status=none; fi
}

# One timed copy: $1 the target, $2 the tool, $3 f or b, $4 the round, $5 the
# file whose share left in the page cache is measured.
# shellcheck disable=SC2034 # the measures are read through series' nameref
one_copy() {
  local key=$1.$2.$3.$4 t0
  start_sampler
  t0=$EPOCHREALTIME
  "$([[ $3 == f ]] && echo forth || echo back)_$2"
  since "$t0"
  stop_sampler
  t_us[$key]=$elapsed d_mem[$key]=$peak_mem d_dev[$key]=$peak_dev
  r_kib[$key]=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$report")
  c_pct[$key]=""
  if [[ -n $medium ]]; then
    read_cached "$5"
    c_pct[$key]=$cached
  fi
}

# Round -1 is not timed: it checks what each tool made, and on tmpfs it is
# where the file system first takes memory that no process has touched yet,
# which on a virtual machine can cost the first writer twice the time of the
# later ones. $1 the target, $2 the rounds, then the tools.
run_rounds() {
  local tgt=$1 rounds=$2 r i t file left
  shift 2
  local tools=("$@")
  echo "bench: $tgt: a checked round, then $rounds timed rounds of $size_text copies..." >&2
  for ((r = -1; r < rounds; r++)); do
    # The order turns each round, so that no tool always follows the same one.
    for ((i = 0; i < ${#tools[@]}; i++)); do
      t=${tools[(i + r + 1) % ${#tools[@]}]}
      file=$dest/$(leaf "$t")
      clear_target
      one_copy "$tgt" "$t" f "$r" "$file"
      drop_cached "$file"
      one_copy "$tgt" "$t" b "$r" "$([[ $out_on_medium == 1 ]] && echo "$out" || echo "$file")"
      if ((r < 0)); then
        left=$(find "$dest" -maxdepth 1 -type f -printf '%f\n' | sort)
        [[ $left == "$(all_leaves "$t")" ]] || fail "$t left '$left' on $tgt"
        cmp -s "$src" "$out" || fail "$t: the joined file on $tgt differs from the source"
      fi
    done
  done
  clear_target
}

# The values of measure $1 (an array name) for target $2, tool $3, f or b $4,
# over the timed rounds ($5).
series() {
  local -n of=$1
  local r
  for ((r = 0; r < $5; r++)); do echo "${of[$2.$3.$4.$r]}"; done
}
# The ratios of tool $2's times to tool $3's in the same round, on target $1,
# f or b $4, over $5 rounds.
ratios() {
  local r
  for ((r = 0; r < $5; r++)); do ratio "${t_us[$1.$2.$4.$r]}" "${t_us[$1.$3.$4.$r]}"; done
}

# The table of a target: $1 the target, $2 its rounds, $3 its baselines (a
# space-separated list), then the tools.
table() {
  local tgt=$1 rounds=$2 t d b row head rule bases
  read -r -a bases <<<"$3"
  shift 3
  head="| tool | | time (ms) |" rule="|---|---|---:|"
  for b in "${bases[@]}"; do head+=" × $b |" rule+="---:|"; done
  head+=" peak dirty (MiB) |" rule+="---:|"
  if ((${#bdi_stats[@]})); then head+=" of the device (MiB) |" rule+="---:|"; fi
  if [[ -n $medium ]]; then head+=" left cached (%) |" rule+="---:|"; fi
  echo "$head peak RSS (KiB) |"
  echo "$rule---:|"
  for t in "$@"; do
    for d in f b; do
      row="| ${label[$t]} | $([[ $d == f ]] && echo split || echo join) |"
      row+=" $(series t_us "$tgt" "$t" $d "$rounds" | spread 1000 1) |"
      for b in "${bases[@]}"; do
        row+=" $(ratios "$tgt" "$t" "$b" $d "$rounds" | spread 1 3) |"
      done
      row+=" $(series d_mem "$tgt" "$t" $d "$rounds" | spread 1024 0) |"
      if ((${#bdi_stats[@]})); then
        row+=" $(series d_dev "$tgt" "$t" $d "$rounds" | spread 1024 0) |"
      fi
      if [[ -n $medium ]]; then
        row+=" $(series c_pct "$tgt" "$t" $d "$rounds" | spread 1 1) |"
      fi
      row+=" $(series r_kib "$tgt" "$t" $d "$rounds" | highest) |"
      echo "$row"
    done
  done
}

# The median over the rounds of tool $2's ratio to tool $3 on target $1, f or
# b $4, $5 rounds.
median_ratio() { round3 "$(ratios "$@" | median)"; }
# The median of measure $1 for target $2, tool $3, f or b $4, $5 rounds.
median_of() { series "$@" | median; }
# The highest resident memory of the program in every run, over the targets.
rss_peak=0
note_rss() {
  local d peak
  for d in f b; do
    peak=$(series r_kib "$1" vorn $d "$2" | highest)
    if ((peak > rss_peak)); then rss_peak=$peak; fi
  done
}

# What the report prints at the end, collected as the targets are measured.
# A goal's text may go on over lines indented by two blanks; it is printed
# as one line.
sections=() goals=()
section() { sections+=("$(cat)"); }
print_goals() {
  local g
  for g in "$@"; do echo "- ${g//$'\n'  / }"; done
}

# ---------------------------------------------------------------------------
# Loop devices and the slow stick's throttle.

# Why no loop disk can be had here, or nothing.
no_loop_reason() {
  if ((EUID != 0)); then
    echo "it needs root, for loop devices and mounts"
  elif ! command -v losetup >/dev/null || ! command -v findmnt >/dev/null; then
    echo "losetup or findmnt (util-linux) is not installed"
  elif [[ ! -e /dev/loop-control ]] && ! losetup -f >/dev/null 2>&1; then
    echo "this system has no loop devices"
  elif [[ ! -d $disk_dir || ! -w $disk_dir ]]; then
    echo "$disk_dir (VORN_BENCH_DISK) is not a writable folder"
  elif [[ $(stat -f -c %T "$disk_dir") == @(tmpfs|ramfs) ]]; then
    # A backing file in memory would make the loop disk as fast as memory.
    echo "$disk_dir (VORN_BENCH_DISK) is on $(stat -f -c %T "$disk_dir"), not on a disk"
  elif (($(df --output=avail -B 1M "$disk_dir" | tail -n 1) < 3584)); then
    echo "$disk_dir (VORN_BENCH_DISK) has less than 3.5 GiB free"
  fi
}

# Attaches a loop device with direct I/O over an image of $1 MiB in
# $disk_dir, $2 "sparse" or "preallocated", and mounts file system $3 (ext4
# or exfat, the latter through FUSE) on $medium_mnt, after $4 (a function
# run between attaching and making the file system) if one is given. Leaves
# the device in $loop_dev; on failure returns 1 with the reason in $why.
make_medium() {
  local mib=$1 kind=$2 fs=$3 before=${4:-}
  image_dir=$(mktemp -d "$disk_dir/vorn-bench.XXXXXX")
  if [[ $kind == sparse ]]; then
    truncate -s "${mib}M" "$image_dir/disk.img"
  elif ! why=$(fallocate -l "${mib}M" "$image_dir/disk.img" 2>&1); then
    return 1
  fi
  if ! loop_dev=$(losetup -f --show --direct-io=on "$image_dir/disk.img" 2>&1); then
    why="losetup failed: $loop_dev" loop_dev=""
    return 1
  fi
  # The image goes once the device is detached, even by a killed run.
  rm -f "$image_dir/disk.img"
  if [[ $(cat "/sys/block/${loop_dev#/dev/}/loop/dio" 2>/dev/null) != 1 ]]; then
    why="losetup --direct-io=on is refused for a backing file in $disk_dir"
    return 1
  fi
  if [[ -n $before ]]; then "$before" || return 1; fi
  mkdir "$image_dir/mnt"
  case $fs in
    ext4)
      mkfs.ext4 -q -F -E nodiscard "$loop_dev" >>"$log" 2>&1 || { why="mkfs.ext4 failed"; return 1; }
      why=$(mount "$loop_dev" "$image_dir/mnt" 2>&1) || return 1
      ;;
    exfat)
      mkfs.exfat "$loop_dev" >>"$log" 2>&1 || { why="mkfs.exfat failed"; return 1; }
      why=$(mount.exfat-fuse "$loop_dev" "$image_dir/mnt" 2>&1) || return 1
      ;;
  esac
  medium_mnt=$image_dir/mnt
  bdi_stats=()
  local numbers stats
  numbers=$(cat "/sys/block/${loop_dev#/dev/}/dev")
  # A FUSE block file system has a bdi of its own beside the device's.
  for stats in "$debug/bdi/$numbers/stats" "$debug/bdi/$numbers-fuseblk/stats"; do
    if [[ -n $debug && -r $stats ]]; then bdi_stats+=("$stats"); fi
  done
}

remove_medium() {
  unthrottle
  if [[ -n $medium_mnt ]]; then
    umount "$medium_mnt" 2>/dev/null || true
    medium_mnt=""
  fi
  # A device still held by an exiting FUSE server is detached when it lets go.
  if [[ -n $loop_dev ]]; then
    losetup -d "$loop_dev" 2>/dev/null || true
    loop_dev=""
  fi
  if [[ -n $image_dir ]]; then
    rm -f "$image_dir/disk.img"
    rmdir "$image_dir/mnt" "$image_dir" 2>/dev/null || true
    image_dir=""
  fi
  bdi_stats=()
}

# The block I/O controller that can throttle a device: "v2 DIR" (cgroup v2
# with the io controller, and the memory controller, without which the
# writeback of cached writes is not charged to the cgroup), "v1 DIR" (the v1
# blkio controller, set on its root cgroup, where this script and the
# kernel's writeback are), or nothing.
throttle_kind() {
  local dir
  for dir in /sys/fs/cgroup /sys/fs/cgroup/unified; do
    if [[ -r $dir/cgroup.controllers ]] &&
      grep -qw io "$dir/cgroup.controllers" && grep -qw memory "$dir/cgroup.controllers"; then
      echo "v2 $dir"
      return 0
    fi
  done
  dir=$(findmnt -n -t cgroup -O blkio -o TARGET | head -n 1)
  if [[ -n $dir && -w $dir/blkio.throttle.write_bps_device ]]; then echo "v1 $dir"; fi
}

# Throttles $loop_dev to $stick_write MiB/s for writes and $stick_read MiB/s
# for reads. On cgroup v2 this script and all it starts move into a cgroup
# of their own, which unthrottle removes; on v1 the root cgroup's rules for
# the device are set, and unthrottle sets them back to none.
throttle() {
  local kind dir numbers w=$((stick_write * 1048576)) r=$((stick_read * 1048576))
  read -r kind dir <<<"$(throttle_kind)"
  numbers=$(cat "/sys/block/${loop_dev#/dev/}/dev")
  case $kind in
    v2)
      throttled="v2 $dir $numbers $(awk -F: '$1 == "0" { print $3 }' /proc/self/cgroup)"
      echo "+io +memory" >"$dir/cgroup.subtree_control"
      mkdir -p "$dir/vorn-bench.$$"
      echo "$numbers rbps=$r wbps=$w" >"$dir/vorn-bench.$$/io.max"
      echo $$ >"$dir/vorn-bench.$$/cgroup.procs"
      ;;
    v1)
      throttled="v1 $dir $numbers"
      echo "$numbers $w" >"$dir/blkio.throttle.write_bps_device"
      echo "$numbers $r" >"$dir/blkio.throttle.read_bps_device"
      ;;
    *) return 1 ;;
  esac
}
unthrottle() {
  [[ -n $throttled ]] || return 0
  local kind dir numbers home
  read -r kind dir numbers home <<<"$throttled"
  throttled=""
  if [[ $kind == v2 ]]; then
    echo $$ >"$dir${home%/}/cgroup.procs" 2>/dev/null || echo $$ >"$dir/cgroup.procs" || true
    rmdir "$dir/vorn-bench.$$" 2>/dev/null || true
  else
    echo "$numbers 0" >"$dir/blkio.throttle.write_bps_device" || true
    echo "$numbers 0" >"$dir/blkio.throttle.read_bps_device" || true
  fi
}

# Throttles the bare device and checks that the throttle takes, with direct
# writes and reads of $1 MiB: their rates in $raw_write and $raw_read (MiB/s).
throttle_and_check() {
  local mib=$((size_mib < 256 ? size_mib : 256)) t0
  if ! throttle; then
    why="no block I/O controller can throttle a device here (cgroup v2 io, or v1 blkio)"
    return 1
  fi
  t0=$EPOCHREALTIME
  dd if=/dev/zero of="$loop_dev" bs=4M count=$((mib / 4)) oflag=direct status=none
  since "$t0"
  raw_write=$(mib_per_s $((mib * 1048576)) "$elapsed")
  t0=$EPOCHREALTIME
  dd if="$loop_dev" of=/dev/null bs=4M count=$((mib / 4)) iflag=direct status=none
  since "$t0"
  raw_read=$(mib_per_s $((mib * 1048576)) "$elapsed")
  raw_mib=$mib
  if ! awk -v w="$raw_write" -v r="$raw_read" -v W="$stick_write" -v R="$stick_read" \
    'BEGIN { exit !(w <= 1.15 * W && w >= 0.85 * W && r <= 1.15 * R && r >= 0.85 * R) }'; then
    why="the throttle did not take: the device took direct writes at $raw_write MiB/s"
    why+=" and gave direct reads at $raw_read MiB/s"
    return 1
  fi
}

# ---------------------------------------------------------------------------
# tmpfs.

tmpfs_tools=(bare vorn cat split)
measure_tmpfs() {
  dest=$mnt/sec vorn_to=$mnt/sec vorn_from=$mnt/sec/ out=$mnt/back/joined.bin
  medium="" out_on_medium=0 bdi_stats=()
  local load0 many_med one_med per_section n r t0 many=() one=()
  load0=$(load_now)
  run_rounds tmpfs "$runs" "${tmpfs_tools[@]}"

  # The cost of a section: 100 sections of 4096 bytes against one of 409600,
  # the same bytes, joined by the program.
  echo "bench: tmpfs: joins of 100 small sections..." >&2
  for ((n = 1; n <= 100; n++)); do head -c 4096 /dev/urandom >"$mnt/many/VORN$n.SUB"; done
  cat "$mnt/many"/VORN{1..100}.SUB >"$mnt/one/VORN1.SUB"
  for ((r = 0; r < section_runs; r++)); do
    for n in many one; do
      rm -f "$out"
      t0=$EPOCHREALTIME
      run "$vorn" D "$mnt/$n/" "$out"
      since "$t0"
      if [[ $n == many ]]; then many+=("$elapsed"); else one+=("$elapsed"); fi
      cmp -s "$mnt/one/VORN1.SUB" "$out" || fail "the join of the $n section(s) differs"
    done
  done
  rm -f "$out" "$mnt/many"/* "$mnt/one"/*
  many_med=$(printf '%s\n' "${many[@]}" | median) one_med=$(printf '%s\n' "${one[@]}" | median)
  per_section=$(awk -v m="$many_med" -v o="$one_med" 'BEGIN { printf "%.1f", (m - o) / 99 }')

  local rounds=() mine theirs
  for ((r = 0; r < runs; r++)); do
    mine=$((${t_us[tmpfs.vorn.f.$r]} + ${t_us[tmpfs.vorn.b.$r]}))
    theirs=$((${t_us[tmpfs.bare.f.$r]} + ${t_us[tmpfs.bare.b.$r]}))
    rounds+=("$(round3 "$(ratio "$mine" "$theirs")")")
  done
  section <<EOF
### On tmpfs

$size_text, $runs rounds: median (min–max). A ratio is the median of the
per-round ratios against the tool named, in the same round. Every tool
syncs its output (file and folder): the program and bare_copy with fsync,
cat and split with sync(1) after them. On tmpfs a sync is nearly free, so
these times are the copying. A tmpfs file is its own page cache, so no share
left cached is given here; its pages never count as dirty, and the dirty
column shows what other programs wrote meanwhile. Peak RSS is the highest
Maximum resident set size (GNU time) of the tool over the rounds.

$(table tmpfs "$runs" "bare cat" "${tmpfs_tools[@]}")

vorn / bare loop, split and join together, round by round: ${rounds[*]}

Section cost: join of 100 sections of 4096 bytes $(ms "$many_med") ms, of one
section of 409600 bytes $(ms "$one_med") ms (medians of $section_runs): ${per_section} us per
extra section.

Load average (1, 5, 15 min) before this part: $load0; after it: $(load_now).
EOF
  local bs bj cs cj
  bs=$(median_ratio tmpfs vorn bare f "$runs") bj=$(median_ratio tmpfs vorn bare b "$runs")
  cs=$(median_ratio tmpfs vorn cat f "$runs") cj=$(median_ratio tmpfs vorn cat b "$runs")
  goals+=("tmpfs, within 1.10 × the bare loop: split $bs × ($(goal "$bs" 1.10)), join $bj ×
  ($(goal "$bj" 1.10))")
  goals+=("tmpfs, at most 1.5 × cat: split $cs × ($(goal "$cs" 1.5)), join $cj ×
  ($(goal "$cj" 1.5))")
  note_rss tmpfs "$runs"
}

# ---------------------------------------------------------------------------
# The ext4 loop disk. The source stays on the tmpfs, so that only the disk's
# writes are timed in a split; a join reads the section from the disk and
# writes the joined file beside it.

disk_tools=(vorn cat limit)
measure_disk() {
  local skip load0
  skip=$(no_loop_reason)
  if [[ -z $skip ]] && ! command -v mkfs.ext4 >/dev/null; then
    skip="mkfs.ext4 (e2fsprogs) is not installed"
  fi
  if [[ -z $skip ]] && ! make_medium 3072 sparse ext4; then skip=$why; fi
  if [[ -n $skip ]]; then
    remove_medium
    section <<<"### On an ext4 loop disk with direct I/O"$'\n\n'"Skipped: $skip."
    goals+=("loop disk: not measured ($skip)")
    return 0
  fi
  mkdir "$medium_mnt/sec" "$medium_mnt/back"
  dest=$medium_mnt/sec vorn_to=$dest vorn_from=$dest/ out=$medium_mnt/back/joined.bin
  medium=$loop_dev out_on_medium=1
  load0=$(load_now)
  run_rounds disk "$runs" "${disk_tools[@]}"
  local has_bdi=${#bdi_stats[@]}
  section <<EOF
### On an ext4 loop disk with direct I/O

ext4 on a 3 GiB sparse image file (kept on $(findmnt -n -o FSTYPE -T "$disk_dir")), through a loop
device with direct I/O. $size_text, $runs rounds: median (min–max). A split
copies from tmpfs to the disk; a join reads the section, dropped from the
page cache first, and writes the joined file on the same disk. A peer and
the sync(1) of its file and folder are timed together. Peak dirty is Dirty +
Writeback of /proc/meminfo above its level just before the run, sampled
every 20 ms$( ((has_bdi)) && echo "; the device's own is from debugfs (bdi stats)"). Left
cached is the share of the file written (section or joined file) in the
page cache afterwards (fincore). The limit is dd with direct I/O, 4 MiB at
a time (in a join on both sides).

$(table disk "$runs" "cat" "${disk_tools[@]}")

Load average (1, 5, 15 min) before this part: $load0; after it: $(load_now).
EOF
  local split_ratio dirty left pick=d_mem
  if ((has_bdi)); then pick=d_dev; fi
  split_ratio=$(median_ratio disk vorn cat f "$runs")
  dirty=$(larger "$(median_of $pick disk vorn f "$runs")" "$(median_of $pick disk vorn b "$runs")")
  left=$(larger "$(median_of c_pct disk vorn f "$runs")" "$(median_of c_pct disk vorn b "$runs")")
  goals+=("loop disk, peak dirty at most 64 MiB: $((dirty / 1024)) MiB, the higher median
  of split and join ($(goal "$dirty" $((64 * 1024))))")
  goals+=("loop disk, left cached at most 1 %: $left %, the higher median of split and join
  ($(goal "$left" 1))")
  goals+=("loop disk, split at most 1.0 × cat+sync: $split_ratio ×
  ($(goal "$split_ratio" 1.0))")
  note_rss disk "$runs"
  remove_medium
}

# ---------------------------------------------------------------------------
# The slow sticks. The program writes to drive A:, bound to the stick's mount
# point; the source and the joined file are on the tmpfs, so a split is timed
# by the stick's writes and a join by its reads. The stick holds one section
# of the whole source, so no prompt comes but the join's last one.

stick_tools=(limit vorn cat cp dd) peers_note=""
if command -v rsync >/dev/null; then stick_tools+=(rsync); else
  peers_note+=" rsync is not installed, so it is left out."
fi
if tar --version 2>/dev/null | grep -q GNU; then stick_tools+=(tar); else
  peers_note+=" GNU tar is not installed, so tar -M is left out."
fi

no_stick_reason() {
  local fs=$1 reason
  reason=$(no_loop_reason)
  if [[ -n $reason ]]; then
    echo "$reason"
  elif ! command -v script >/dev/null; then
    echo "script (util-linux), for the pseudo-terminal, is not installed"
  elif [[ $fs == ext4 ]] && ! command -v mkfs.ext4 >/dev/null; then
    echo "mkfs.ext4 (e2fsprogs) is not installed"
  elif [[ $fs == exfat ]] && ! command -v mkfs.exfat >/dev/null; then
    echo "mkfs.exfat (exfatprogs) is not installed"
  elif [[ $fs == exfat ]] && ! command -v mount.exfat-fuse >/dev/null; then
    echo "mount.exfat-fuse (exfat-fuse) is not installed"
  elif [[ $fs == exfat && ! -c /dev/fuse ]]; then
    echo "this system has no /dev/fuse"
  elif [[ -z $(throttle_kind) ]]; then
    echo "no block I/O controller can throttle a device here (cgroup v2 io, or v1 blkio)"
  fi
}

# The last status line in console transcript $1 (each is drawn as CR, the
# text, then erase-to-end-of-line) that shows a rate, in $status_text, and
# its MiB/s in $status_rate; both empty if there is none.
last_status() {
  status_text=$(awk 'BEGIN { RS = "\r" }
    { i = index($0, "\033[K")
      if (i > 1) { t = substr($0, 1, i - 1); if (t ~ /MiB\/s/) last = t } }
    END { print last }' "$1")
  status_rate=""
  if [[ $status_text =~ ([0-9.]+)\ MiB/s ]]; then status_rate=${BASH_REMATCH[1]}; fi
}

# Runs the program under a pseudo-terminal of 120 columns with TERM=xterm,
# its console in $1, its standard input fed from fifo $2; $3 is a text that
# ends the timed part when it shows (or nothing: the exit ends it), then the
# program's arguments. The time to that point in $elapsed. The key q is
# typed once the text shows.
on_terminal() {
  local console=$1 keys=$2 until=$3 command pid t0 key_fd
  shift 3
  printf -v command '%q ' "$vorn" "$@"
  mkfifo "$keys"
  exec {key_fd}<>"$keys"
  t0=$EPOCHREALTIME
  TERM=xterm setsid -w script -qfec "stty cols 120 rows 40 && exec $command" /dev/null \
    <"$keys" >"$console" 2>>"$log" &
  pid=$!
  elapsed=""
  while kill -0 "$pid" 2>/dev/null; do
    if [[ -n $until && -z $elapsed ]] && grep -q "$until" "$console"; then
      since "$t0"
      printf q >&"$key_fd"
    fi
    pause 0.01
  done
  wait "$pid" || fail "vorn under a pseudo-terminal ended with exit status $?"
  if [[ -z $elapsed ]]; then since "$t0"; fi
  exec {key_fd}>&-
  rm -f "$keys"
}

# x86-64's numbers of the calls a copy waits in; others are shown as numbers.
declare -A call_name=([0]=read [1]=write [40]=sendfile [74]=fsync [75]=fdatasync
  [277]=sync_file_range [221]=fadvise64 [326]=copy_file_range [7]=poll [271]=ppoll
  [35]=nanosleep [230]=clock_nanosleep [3]=close)
in_call() {
  local call _
  read -r call _ <"/proc/$1/syscall" 2>/dev/null || { echo "?"; return 0; }
  if [[ $call == running ]]; then echo "user space"; else echo "${call_name[$call]:-call $call}"; fi
}

# A split to the stick, sent SIGINT once its section holds $1 of the
# source's bytes: "third", or "all", and then only once it waits in a call
# that flushes (its final flush). Leaves
# the time from the signal to the exit in $stop_us (empty if the split ended
# first), the exit status in $stop_status, the call it was in, and whether
# the completion message and ^C were written.
interrupt_split() {
  local when=$1 pid size call t0 want console=$mnt/data/interrupted.txt
  want=$([[ $when == all ]] && echo "$size_bytes" || echo $((size_bytes / 3)))
  clear_target
  # An asynchronous command of a script starts with SIGINT ignored; the
  # subshell gives the program the default, as a terminal's would.
  (
    trap - INT QUIT
    exec setsid -w "$vorn" "$src" "$vorn_to" </dev/null 2>"$console"
  ) &
  pid=$!
  stop_us="" stop_call="" stop_status=""
  while kill -0 "$pid" 2>/dev/null; do
    size=$(stat -c %s "$dest/VORN1.SUB" 2>/dev/null || echo 0)
    call=$(in_call "$pid")
    if ((size >= want)) && [[ $when == third || $call == @(fsync|fdatasync|sync_file_range) ]]
    then
      t0=$EPOCHREALTIME
      kill -INT "$pid"
      stop_call=$call
      break
    fi
    pause 0.002
  done
  # A program that let the signal pass would be waited for without end.
  (
    pause 120
    kill -KILL "$pid" 2>/dev/null
  ) &
  watchdog=$!
  wait "$pid" && stop_status=0 || stop_status=$?
  if [[ -n $stop_call ]]; then
    since "$t0"
    stop_us=$elapsed
  fi
  kill "$watchdog" 2>/dev/null || true
  wait "$watchdog" 2>/dev/null || true
  watchdog=""
  stop_said_done=$(grep -c "File Successfully VORNned" "$console" || true)
  stop_said_break=$(grep -c '\^C' "$console" || true)
  clear_target
}

# "met" when a Ctrl-C ended the run within 0.3 s with 255 and no completion.
interrupt_goal() {
  if [[ -z $stop_us ]]; then echo "not measured: the split ended before the signal"; return 0; fi
  if ((stop_us <= 300000 && stop_status == 255 && stop_said_done == 0)); then echo met; else
    echo "not met"
  fi
}
interrupt_text() {
  if [[ -z $stop_us ]]; then
    echo "the split ended before it was reached (exit status $stop_status)"
    return 0
  fi
  echo "$(ms "$stop_us") ms from the signal to the exit (sent while in $stop_call);" \
    "exit status $stop_status; completion message" \
    "$( ((stop_said_done)) && echo written || echo "not written");" \
    "^C $( ((stop_said_break)) && echo written || echo "not written")"
}

measure_stick() {
  local fs=$1 tgt=$1 skip load0 title mib
  title=$([[ $fs == ext4 ]] && echo "ext4" || echo "exFAT through FUSE (exfat-fuse)")
  skip=$(no_stick_reason "$fs")
  # Room for the one section, the file system's own blocks, and no more.
  mib=$((size_mib + size_mib / 4 + 64))
  if [[ -z $skip ]] && ! make_medium "$mib" preallocated "$fs" throttle_and_check; then
    skip=$why
  fi
  if [[ -n $skip ]]; then
    remove_medium
    section <<<"### On a slow stick, $title"$'\n\n'"Skipped: $skip."
    goals+=("slow stick, $fs: not measured ($skip)")
    return 0
  fi
  dest=$medium_mnt vorn_to=A: vorn_from=A: out=$mnt/back/joined.bin
  medium=$loop_dev out_on_medium=0
  export VORN_DRIVE_A=$medium_mnt
  load0=$(load_now)
  run_rounds "$tgt" "$stick_runs" "${stick_tools[@]}"

  # The status line, once for the split and once for the join.
  echo "bench: $tgt: the status line and Ctrl-C..." >&2
  local split_status join_status split_real join_real split_line join_line
  clear_target
  on_terminal "$mnt/data/split.txt" "$mnt/data/keys" "" "$src" A:
  split_real=$(mib_per_s "$size_bytes" "$elapsed")
  last_status "$mnt/data/split.txt"
  split_status=$status_rate split_line=$status_text
  drop_cached "$dest/VORN1.SUB"
  on_terminal "$mnt/data/join.txt" "$mnt/data/keys" "press 'Q' to quit" D A: "$out"
  join_real=$(mib_per_s "$size_bytes" "$elapsed")
  last_status "$mnt/data/join.txt"
  join_status=$status_rate join_line=$status_text
  cmp -s "$src" "$out" || fail "the join under a pseudo-terminal differs from the source"

  local copy_text copy_goal flush_text flush_goal
  interrupt_split third
  copy_text=$(interrupt_text) copy_goal=$(interrupt_goal)
  interrupt_split all
  flush_text=$(interrupt_text) flush_goal=$(interrupt_goal)
  unset VORN_DRIVE_A

  local has_bdi=${#bdi_stats[@]}
  section <<EOF
### On a slow stick, $title

A loop device with direct I/O over a preallocated image of $mib MiB (kept on
$(findmnt -n -o FSTYPE -T "$disk_dir")), throttled to $stick_write MiB/s for writes and $stick_read MiB/s for reads
with the block I/O controller ($(throttle_kind | cut -d ' ' -f 1)). Checked on the bare device before
the file system was made: direct writes of $raw_mib MiB went at $raw_write MiB/s, direct
reads at $raw_read MiB/s. The program splits to drive A:, bound to the mount
point, and joins from it; the source and the joined file are on tmpfs, so a
split is timed by the stick's writes and a join by its reads. Before a join
the file and the device are dropped from the page cache. Each peer ends with
its file on the medium: it and the sync(1) of the file and its folder are
timed together; the limit (dd with direct I/O) ends with conv=fsync.$peers_note
$size_text, $stick_runs rounds: median (min–max); a ratio is the median of the
per-round ratios against the tool named, in the same round. Peak dirty is
Dirty + Writeback of /proc/meminfo above its level just before the run,
sampled every 20 ms$( ((has_bdi)) && echo "; the device's own is from debugfs (bdi stats of the
device$([[ $fs == exfat ]] && echo " and of the FUSE file system"))"). Left cached is the share of the stick's
file in the page cache afterwards (fincore).

$(table "$tgt" "$stick_runs" "limit cat" "${stick_tools[@]}")

The status line's last rate, under a pseudo-terminal (TERM=xterm, 120
columns), one run each, against the medium's (the direct writes or reads on
the bare device above), and the run's own (bytes ÷ the time to the exit, or
to the join's prompt for the next disk; a split's includes its read-back):
- split: $(status_text "$split_status" "$split_line") against $raw_write MiB/s (the run's own $split_real MiB/s)
- join: $(status_text "$join_status" "$join_line") against $raw_read MiB/s (the run's own $join_real MiB/s)

Ctrl-C (SIGINT, without a terminal), one run each:
- during the copy, at a third of the section: $copy_text
- during the final flush, once the section held every byte and the program
  waited in a flush: $flush_text

Load average (1, 5, 15 min) before this part: $load0; after it: $(load_now).
EOF
  local split_limit join_limit dirty pick=d_mem sgoal jgoal
  if ((has_bdi)); then pick=d_dev; fi
  split_limit=$(median_ratio "$tgt" vorn limit f "$stick_runs")
  join_limit=$(median_ratio "$tgt" vorn limit b "$stick_runs")
  dirty=$(larger "$(median_of $pick "$tgt" vorn f "$stick_runs")" \
    "$(median_of $pick "$tgt" vorn b "$stick_runs")")
  goals+=("slow stick, $fs, peak dirty at most 64 MiB: $((dirty / 1024)) MiB, the higher
  median of split and join ($(goal "$dirty" $((64 * 1024))))")
  sgoal=$(status_goal "$split_status" "$raw_write") jgoal=$(status_goal "$join_status" "$raw_read")
  goals+=("slow stick, $fs, the status line's rate within 10 % of the medium's: split
  ${split_status:-(none)} against $raw_write MiB/s ($sgoal), join ${join_status:-(none)}
  against $raw_read MiB/s ($jgoal)")
  goals+=("slow stick, $fs, Ctrl-C ends the run within 0.3 s (exit status 255, no
  completion message): during the copy ($copy_goal), during the final flush ($flush_goal)")
  goals+=("slow stick, $fs, split at most 1.55 × bytes ÷ the write rate (the
  limit): $split_limit × ($(goal "$split_limit" 1.55))")
  goals+=("slow stick, $fs, join at most 1.02 × bytes ÷ the read rate (the limit):
  $join_limit × ($(goal "$join_limit" 1.02))")
  note_rss "$tgt" "$stick_runs"
  remove_medium
}

# Status line rate $1 and its text $2, for the report.
status_text() {
  if [[ -z $1 ]]; then echo "no status line"; else echo "$1 MiB/s (\"${2# }\")"; fi
}
# "met" when the status line's rate $1 is within 10 % of the real $2.
status_goal() {
  if [[ -z $1 ]]; then echo "not met: no status line"; return 0; fi
  awk -v s="$1" -v r="$2" 'BEGIN { d = s / r - 1; print (d <= 0.10 && d >= -0.10 ? "met" : "not met") }'
}

# ---------------------------------------------------------------------------
# The run.

echo "bench: writing $size_text of random data..." >&2
head -c "${size_mib}M" /dev/urandom >"$src"
for tgt in "${targets[@]}"; do
  case $tgt in
    tmpfs) measure_tmpfs ;;
    disk) measure_disk ;;
    ext4 | exfat) measure_stick "$tgt" ;;
    *) fail "unknown target '$tgt' in VORN_BENCH_TARGETS (tmpfs, disk, ext4, exfat)" ;;
  esac
done

since "$started"
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo
echo "Machine: $(nproc) CPUs, ${cpu:-unknown CPU}, Linux $(uname -r)."
echo "The run took $((elapsed / 1000000)) s. Load average (1, 5, 15 min) before it:" \
  "$load_before; after it: $(load_now)."
for s in "${sections[@]}"; do
  echo
  echo "$s"
done
echo
echo "### Goals"
echo
print_goals "${goals[@]}"
echo "- resident memory under 8 MiB: $rss_peak KiB, the highest of all measured runs" \
  "($(goal "$rss_peak" 8191))"
