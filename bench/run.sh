#!/usr/bin/env bash
# Measured speed and memory, in a private mount namespace, printed as markdown.
#
# On a tmpfs: the split of a 1 GiB file into one section and its join back,
# against the same work done by cat, by split -b with cat, and by the bare
# 4096-byte read/write loop (bare_copy); the program's peak resident memory;
# and the cost of one section file, from joins of 100 small sections and of
# one big one.
#
# As root, also on an ext4 disk on a loop device with direct I/O (its writes
# reach the backing file the way a stick's reach its flash): the same split
# and join against cat and sync, with the peak of dirty and writeback memory
# during each run and how much of the written file is left in the page cache.
# Without root or loop devices that part is skipped, and the report says so.
#
#   bench/run.sh [VORN [BARE_COPY]]     (make bench builds both and runs this)
#
# VORN_BENCH_RUNS (default 7) sets the rounds of the big copies.
# VORN_BENCH_QUICK=1 copies 256 MiB in 2 rounds, to try the script out.
# VORN_BENCH_DISK (default /var/tmp) is where the loop device's backing file
# goes: a folder on a real disk, not on tmpfs, with 3.5 GiB free.
#
# Needs bash 5, coreutils, util-linux (unshare, setsid, mount, losetup,
# findmnt, fincore), diffutils (cmp), time (/usr/bin/time), an awk, and for
# the loop disk e2fsprogs (mkfs.ext4).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)

if [[ ${VORN_BENCH_IN_NAMESPACE:-} != 1 ]]; then
  vorn=${1:-$here/../build/release/vorn}
  bare=${2:-$here/../build/release/bench/bare_copy}
  for f in "$vorn" "$bare"; do
    [[ -x $f ]] || { echo "bench: $f is not built (make bench builds it)" >&2; exit 1; }
  done
  for t in unshare mount umount setsid split cat sync cmp head dd mkfifo fincore awk \
    /usr/bin/time; do
    command -v "$t" >/dev/null || { echo "bench: $t is needed and not installed" >&2; exit 1; }
  done
  if ((BASH_VERSINFO[0] < 5)); then
    echo "bench: bash 5 or later is needed (EPOCHREALTIME)" >&2
    exit 1
  fi

  # Whether the loop disk can be had: the reason it cannot, or nothing.
  disk_dir=${VORN_BENCH_DISK:-/var/tmp}
  no_disk=""
  if ((EUID != 0)); then
    no_disk="it needs root, for loop devices and an ext4 mount"
  elif ! command -v losetup >/dev/null || ! command -v mkfs.ext4 >/dev/null ||
    ! command -v findmnt >/dev/null; then
    no_disk="losetup, findmnt (util-linux) or mkfs.ext4 (e2fsprogs) is not installed"
  elif [[ ! -e /dev/loop-control ]] && ! losetup -f >/dev/null 2>&1; then
    no_disk="this system has no loop devices"
  elif [[ ! -d $disk_dir || ! -w $disk_dir ]]; then
    no_disk="$disk_dir (VORN_BENCH_DISK) is not a writable folder"
  elif [[ $(stat -f -c %T "$disk_dir") == @(tmpfs|ramfs) ]]; then
    # A backing file in memory would make the loop disk as fast as memory.
    no_disk="$disk_dir (VORN_BENCH_DISK) is on $(stat -f -c %T "$disk_dir"), not on a disk"
  elif (($(df --output=avail -B 1M "$disk_dir" | tail -n 1) < 3584)); then
    no_disk="$disk_dir (VORN_BENCH_DISK) has less than 3.5 GiB free"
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
  VORN_BENCH_IN_NAMESPACE=1 VORN_BENCH_NO_DISK=$no_disk VORN_BENCH_DISK=$disk_dir \
    exec unshare "${ns[@]}" bash "$0" "$(realpath "$vorn")" "$(realpath "$bare")"
fi

vorn=$1
bare=$2
no_disk=${VORN_BENCH_NO_DISK:-}
if [[ ${VORN_BENCH_QUICK:-} == 1 ]]; then
  size_mib=256 runs=${VORN_BENCH_RUNS:-2} section_runs=5
else
  size_mib=1024 runs=${VORN_BENCH_RUNS:-7} section_runs=31
fi
size_text=$([[ $size_mib -ge 1024 ]] && echo "$((size_mib / 1024)) GiB" || echo "$size_mib MiB")
started=$EPOCHREALTIME
load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)

mount --make-rprivate /
mnt=$(mktemp -d "${TMPDIR:-/tmp}/vorn-bench.XXXXXX")
disk="" dmnt="" debug="" sampler=""

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  cd /
  if [[ -n $sampler ]]; then
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
  fi
  # The fifo is on the tmpfs, which stays busy while it is open.
  if [[ -n ${tick_fd:-} ]]; then exec {tick_fd}>&-; fi
  if [[ -n $dmnt ]]; then
    local dev
    dev=$(findmnt -n -o SOURCE "$dmnt" 2>/dev/null || true)
    umount "$dmnt" 2>/dev/null || true
    # The loop device was attached by mount and goes with the unmount; this
    # is for a kernel that keeps it.
    if [[ -n $dev ]] && losetup "$dev" >/dev/null 2>&1; then losetup -d "$dev" 2>/dev/null || true; fi
  fi
  if [[ -n $debug ]]; then umount "$debug" 2>/dev/null || true; fi
  if [[ -n $disk ]]; then
    rm -f "$disk/disk.img"
    rmdir "$disk/mnt" "$disk/debug" "$disk" 2>/dev/null || true
  fi
  umount "$mnt" 2>/dev/null || true
  rmdir "$mnt" 2>/dev/null || true
  exit "$status"
}
trap cleanup EXIT
# A signal ends the run through cleanup, which unmounts and detaches.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The source, the one section and the joined file, and a little room for the
# small sections. The free space seen by the split is twice the source, so
# the source goes into one section.
mount -t tmpfs -o size=$((3 * size_mib + 64))m,mode=0755 vorn-bench "$mnt"
mkdir "$mnt/data" "$mnt/sec" "$mnt/back" "$mnt/many" "$mnt/one"
src=$mnt/data/source.bin
out=$mnt/back/joined.bin
log=$mnt/data/console.log
report=$mnt/data/time.txt
run_flag=$mnt/data/sampling
peak_file=$mnt/data/peak
# The sampler sleeps by timing out on a fifo nobody writes: no process is
# started for each sample.
mkfifo "$mnt/data/tick"
exec {tick_fd}<>"$mnt/data/tick"

fail() {
  echo "bench: $*" >&2
  [[ -s $log ]] && tail -n 5 "$log" >&2
  exit 1
}

# The loop disk: a sparse image on a real disk, with ext4 on it, mounted
# through a loop device that mount attaches and detaches with the unmount.
# Direct I/O is switched on once it is attached, and the image is unlinked,
# so that even a killed run leaves no device and no image behind, only the
# empty folders.
bdi_stats=""
if [[ -z $no_disk ]]; then
  disk=$(mktemp -d "$VORN_BENCH_DISK/vorn-bench.XXXXXX")
  truncate -s 3G "$disk/disk.img"
  mkfs.ext4 -q -F -E nodiscard "$disk/disk.img" || fail "mkfs.ext4 failed"
  mkdir "$disk/mnt" "$disk/debug"
  if ! why=$(mount -o loop "$disk/disk.img" "$disk/mnt" 2>&1); then
    no_disk="mounting a loop device failed: $why"
  else
    dmnt=$disk/mnt
    rm -f "$disk/disk.img"
    dev=$(findmnt -n -o SOURCE "$dmnt")
    losetup --direct-io=on "$dev" 2>/dev/null || true
    if [[ $(cat "/sys/block/${dev#/dev/}/loop/dio" 2>/dev/null) != 1 ]]; then
      no_disk="losetup --direct-io=on is refused for a backing file in $VORN_BENCH_DISK"
    fi
    # The loop disk's own dirty and writeback figures, free of what other
    # programs on the machine write, where debugfs can be mounted.
    if mount -t debugfs none "$disk/debug" 2>/dev/null; then
      debug=$disk/debug
      numbers=$(cat "/sys/block/${dev#/dev/}/dev")
      if [[ -r $debug/bdi/$numbers/stats ]]; then bdi_stats=$debug/bdi/$numbers/stats; fi
    fi
    mkdir "$dmnt/sec" "$dmnt/back"
  fi
fi

# The microseconds since $1 (an EPOCHREALTIME) in $elapsed.
since() { elapsed=$((${EPOCHREALTIME/./} - ${1/./})); }

# Runs a command, timed. Every tool is started the same way, through
# setsid -w: without a controlling terminal the program reads its keys from
# standard input, and the end of that input quits the join at the first
# missing section.
timed() {
  local t0=$EPOCHREALTIME
  setsid -w "$@" </dev/null 2>>"$log" || fail "$* ended with exit status $?"
  since "$t0"
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# "median (min–max)" of the numbers after the first two, each divided by $1
# and shown with $2 decimals.
spread() {
  local divisor=$1 decimals=$2
  shift 2
  printf '%s\n' "$@" | sort -g | awk -v d="$divisor" -v p="$decimals" '
    { v[NR] = $1 / d }
    END { f = "%." p "f"; printf f " (" f "–" f ")", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

ms() { awk -v u="$1" 'BEGIN { printf "%.1f", u / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
goal() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g ? "met" : "not met") }'; }

# Dirty plus Writeback in KiB: of the whole machine in $mem_kib, of the loop
# disk alone in $bdi_kib.
read_dirty() {
  local key value _ dirty=0 back=0
  while read -r key value _; do
    case $key in
      Dirty:) dirty=$value ;;
      Writeback:) back=$value && break ;;
    esac
  done </proc/meminfo
  mem_kib=$((dirty + back))
  bdi_kib=0
  if [[ -n $bdi_stats ]]; then
    dirty=0 back=0
    while read -r key value _; do
      case $key in
        BdiWriteback:) back=$value ;;
        BdiReclaimable:) dirty=$value && break ;;
      esac
    done <"$bdi_stats"
    bdi_kib=$((dirty + back))
  fi
}

# A background sampler of read_dirty every 20 ms, from start_sampler to
# stop_sampler, which leaves the peaks above the level just before the start
# in $peak_mem and $peak_bdi (KiB). Other programs' writes show in the
# machine's figure, not in the loop disk's.
start_sampler() {
  read_dirty
  idle_mem=$mem_kib idle_bdi=$bdi_kib
  : >"$run_flag"
  (
    top_mem=$mem_kib top_bdi=$bdi_kib
    # It also stops when the script is gone, so that it cannot hold the
    # namespace and with it the loop disk.
    while [[ -e $run_flag ]] && kill -0 $$ 2>/dev/null; do
      read_dirty
      if ((mem_kib > top_mem)); then top_mem=$mem_kib; fi
      if ((bdi_kib > top_bdi)); then top_bdi=$bdi_kib; fi
      read -r -t 0.02 -u "$tick_fd" _ || true
    done
    echo "$top_mem $top_bdi" >"$peak_file"
  ) &
  sampler=$!
}
stop_sampler() {
  local top_mem top_bdi
  rm -f "$run_flag"
  wait "$sampler" || fail "the memory sampler failed"
  sampler=""
  read -r top_mem top_bdi <"$peak_file"
  peak_mem=$((top_mem > idle_mem ? top_mem - idle_mem : 0))
  peak_bdi=$((top_bdi > idle_bdi ? top_bdi - idle_bdi : 0))
}

# The share of file $1 in the page cache, in percent, in $cached.
read_cached() {
  local resident size
  resident=$(fincore -b -n -o RES "$1") || fail "fincore $1 failed"
  size=$(stat -c %s "$1")
  cached=$(awk -v r="$resident" -v s="$size" 'BEGIN { printf "%.1f", s ? 100 * r / s : 0 }')
}

# The peak resident memory of the last command run under GNU time, in KiB.
read_rss() { rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$report"); }

echo "bench: writing $size_text of random data..." >&2
head -c "${size_mib}M" /dev/urandom >"$src"

# ---------------------------------------------------------------------------
# On tmpfs.

# Each tool in both directions: forth (source to the section folder) and
# back (section folder to the joined file). cat and split end with a sync of
# the file and its folder, as the program and bare_copy fsync both.
forth_vorn() { timed "$vorn" "$src" "$mnt/sec"; }
back_vorn() { timed "$vorn" D "$mnt/sec/" "$out"; }
forth_bare() { timed "$bare" "$src" "$mnt/sec/copy.bin"; }
back_bare() { timed "$bare" "$mnt/sec/copy.bin" "$out"; }
forth_cat() {
  local t0=$EPOCHREALTIME
  setsid -w cat "$src" >"$mnt/sec/copy.bin" || fail "cat failed"
  sync "$mnt/sec/copy.bin" "$mnt/sec" || fail "sync failed"
  since "$t0"
}
back_cat() {
  local t0=$EPOCHREALTIME
  setsid -w cat "$mnt/sec/copy.bin" >"$out" || fail "cat failed"
  sync "$out" "$mnt/back" || fail "sync failed"
  since "$t0"
}
forth_split() {
  local t0=$EPOCHREALTIME
  setsid -w split -b "${size_mib}M" "$src" "$mnt/sec/part." || fail "split failed"
  sync "$mnt/sec"/part.* "$mnt/sec" || fail "sync failed"
  since "$t0"
}
back_split() {
  local t0=$EPOCHREALTIME
  setsid -w cat "$mnt/sec"/part.* >"$out" || fail "cat failed"
  sync "$out" "$mnt/back" || fail "sync failed"
  since "$t0"
}

# What each tool leaves in the section folder, checked in the first round.
declare -A leaves=([vorn]=VORN1.SUB [bare]=copy.bin [cat]=copy.bin [split]=part.aa)

tools=(bare vorn cat split)
declare -A label=([bare]="bare 4096-byte loop" [vorn]="vorn" [cat]="cat"
  [split]="split -b, cat to join")
declare -A forth back forth_dirty back_dirty

# Round -1 is not timed: it checks what each tool made, and it is where the
# tmpfs first takes memory that no process has touched yet, which on a virtual
# machine can cost the first writer twice the time of the later ones.
echo "bench: tmpfs: a checked round, then $runs timed rounds of $size_text copies..." >&2
for ((r = -1; r < runs; r++)); do
  # The order turns each round, so that no tool always follows the same one.
  for ((i = 0; i < ${#tools[@]}; i++)); do
    t=${tools[(i + r + 1) % ${#tools[@]}]}
    rm -f "$mnt/sec"/* "$out"
    start_sampler
    "forth_$t"
    stop_sampler
    forth[$t.$r]=$elapsed forth_dirty[$t.$r]=$peak_mem
    start_sampler
    "back_$t"
    stop_sampler
    back[$t.$r]=$elapsed back_dirty[$t.$r]=$peak_mem
    if ((r < 0)); then
      left=$(ls "$mnt/sec")
      [[ $left == "${leaves[$t]}" ]] || fail "$t left '$left' in the section folder"
      cmp -s "$src" "$out" || fail "$t: the joined file differs from the source"
    fi
  done
done
rm -f "$mnt/sec"/* "$out"

# A ratio is the median of the rounds' own ratios, each tool against the bare
# loop or cat of the same round, which keeps a slow round (a busy host) from
# counting against one tool only.
declare -A tmpfs_row
vorn_rounds=""
for t in "${tools[@]}"; do
  f=() b=() fd=() bd=() rf=() rb=() rfb=() cf=() cb=()
  for ((r = 0; r < runs; r++)); do
    tf=${forth[$t.$r]} tb=${back[$t.$r]} bf=${forth[bare.$r]} bb=${back[bare.$r]}
    f+=("$tf") b+=("$tb") fd+=("${forth_dirty[$t.$r]}") bd+=("${back_dirty[$t.$r]}")
    rf+=("$(ratio "$tf" "$bf")") rb+=("$(ratio "$tb" "$bb")")
    rfb+=("$(ratio $((tf + tb)) $((bf + bb)))")
    cf+=("$(ratio "$tf" "${forth[cat.$r]}")") cb+=("$(ratio "$tb" "${back[cat.$r]}")")
  done
  tmpfs_row[$t]="| ${label[$t]} | $(spread 1000 1 "${f[@]}") | $(spread 1 2 "${rf[@]}") |"
  tmpfs_row[$t]+=" $(spread 1 2 "${cf[@]}") | $(spread 1000 1 "${b[@]}") |"
  tmpfs_row[$t]+=" $(spread 1 2 "${rb[@]}") | $(spread 1 2 "${cb[@]}") |"
  tmpfs_row[$t]+=" $(spread 1024 0 "${fd[@]}") | $(spread 1024 0 "${bd[@]}") |"
  if [[ $t == vorn ]]; then
    vorn_rounds="${rfb[*]}"
    tmpfs_cat_split=$(median "${cf[@]}") tmpfs_cat_join=$(median "${cb[@]}")
    tmpfs_bare_split=$(median "${rf[@]}") tmpfs_bare_join=$(median "${rb[@]}")
  fi
done

# Peak resident memory, one run each under GNU time.
peak_kib() {
  setsid -w /usr/bin/time -v -o "$report" "$@" </dev/null 2>>"$log" >/dev/null ||
    fail "$1 failed under /usr/bin/time"
  read_rss
  echo "$rss"
}
rm -f "$mnt/sec"/* "$out"
rss_split=$(peak_kib "$vorn" "$src" "$mnt/sec")
rss_join=$(peak_kib "$vorn" D "$mnt/sec/" "$out")
rm -f "$mnt/sec"/* "$out"
rss_bare=$(peak_kib "$bare" "$src" "$mnt/sec/copy.bin")
rm -f "$mnt/sec"/* "$out"
rss_cat=$(peak_kib cat "$src")

# The cost of a section: 100 sections of 4096 bytes against one of 409600,
# the same bytes, joined by the program.
echo "bench: joins of 100 small sections..." >&2
for ((n = 1; n <= 100; n++)); do head -c 4096 /dev/urandom >"$mnt/many/VORN$n.SUB"; done
cat "$mnt/many"/VORN{1..100}.SUB >"$mnt/one/VORN1.SUB"
many_times=() one_times=()
for ((r = 0; r < section_runs; r++)); do
  rm -f "$out"
  timed "$vorn" D "$mnt/many/" "$out"
  many_times+=("$elapsed")
  rm -f "$out"
  timed "$vorn" D "$mnt/one/" "$out"
  one_times+=("$elapsed")
done
cmp -s "$mnt/one/VORN1.SUB" "$out" || fail "the join of one section differs"
timed "$vorn" D "$mnt/many/" "$out"
cmp -s "$mnt/one/VORN1.SUB" "$out" || fail "the join of 100 sections differs"
rm -f "$out"
many_med=$(median "${many_times[@]}")
one_med=$(median "${one_times[@]}")
per_section=$(awk -v m="$many_med" -v o="$one_med" 'BEGIN { printf "%.1f", (m - o) / 99 }')

# ---------------------------------------------------------------------------
# On the loop disk. The source stays on the tmpfs, so that only the disk's
# writes are timed in a split; a join reads the section from the disk and
# writes the joined file beside it.

# Runs a command timed and under GNU time, with the sampler on from before
# it starts to after finish_run.
measured() {
  setsid -w /usr/bin/time -v -o "$report" "$@" </dev/null 2>>"$log" ||
    fail "$* ended with exit status $?"
}
begin_run() {
  start_sampler
  run_t0=$EPOCHREALTIME
}
# $1 is the file written, whose share left in the page cache is read.
finish_run() {
  since "$run_t0"
  stop_sampler
  read_cached "$1"
  read_rss
}

dsec=${dmnt:+$dmnt/sec} dout=${dmnt:+$dmnt/back/joined.bin}
disk_forth_vorn() {
  begin_run
  measured "$vorn" "$src" "$dsec"
  finish_run "$dsec/VORN1.SUB"
}
disk_back_vorn() {
  begin_run
  measured "$vorn" D "$dsec/" "$dout"
  finish_run "$dout"
}
disk_forth_cat() {
  begin_run
  measured cat "$src" >"$dsec/copy.bin"
  sync "$dsec/copy.bin" "$dsec" || fail "sync failed"
  finish_run "$dsec/copy.bin"
}
disk_back_cat() {
  begin_run
  measured cat "$dsec/copy.bin" >"$dout"
  sync "$dout" "$dmnt/back" || fail "sync failed"
  finish_run "$dout"
}
declare -A disk_leaves=([vorn]=VORN1.SUB [cat]=copy.bin)
declare -A disk_label=([vorn]="vorn" [cat]="cat, then sync")

disk_tools=(vorn cat)
declare -A dt dm db dc drss
if [[ -z $no_disk ]]; then
  echo "bench: loop disk: a checked round, then $runs timed rounds of $size_text copies..." >&2
  # What the disk itself takes, for reading the times: direct writes of 8 MiB,
  # one at a time, so no page cache is in between.
  t0=$EPOCHREALTIME
  dd if="$src" of="$dsec/raw.bin" bs=8M oflag=direct conv=fsync status=none ||
    fail "dd to the loop disk failed"
  since "$t0"
  raw_rate=$(awk -v m="$size_mib" -v u="$elapsed" 'BEGIN { printf "%.0f", m / (u / 1e6) }')
  for ((r = -1; r < runs; r++)); do
    # Alternating: the program, then cat, in every round.
    for t in "${disk_tools[@]}"; do
      rm -f "$dsec"/* "$dout"
      # The deletions are written out now, not during the next run.
      sync -f "$dmnt"
      "disk_forth_$t"
      dt[$t.f.$r]=$elapsed dm[$t.f.$r]=$peak_mem db[$t.f.$r]=$peak_bdi
      dc[$t.f.$r]=$cached drss[$t.f.$r]=$rss
      # The section is read back from the disk, as from a stick just put in.
      dd if="$dsec/${disk_leaves[$t]}" iflag=nocache count=0 status=none
      "disk_back_$t"
      dt[$t.b.$r]=$elapsed dm[$t.b.$r]=$peak_mem db[$t.b.$r]=$peak_bdi
      dc[$t.b.$r]=$cached drss[$t.b.$r]=$rss
      if ((r < 0)); then
        left=$(ls "$dsec")
        [[ $left == "${disk_leaves[$t]}" ]] || fail "$t left '$left' in the section folder"
        cmp -s "$src" "$dout" || fail "$t: the joined file differs from the source"
      fi
    done
  done
  rm -f "$dsec"/* "$dout"

  declare -A disk_row disk_ratio disk_mem disk_cached
  disk_rss_max=0
  for t in "${disk_tools[@]}"; do
    for d in f b; do
      times=() ratios=() mem=() bdi=() cache=()
      for ((r = 0; r < runs; r++)); do
        times+=("${dt[$t.$d.$r]}")
        ratios+=("$(ratio "${dt[$t.$d.$r]}" "${dt[cat.$d.$r]}")")
        mem+=("${dm[$t.$d.$r]}") bdi+=("${db[$t.$d.$r]}") cache+=("${dc[$t.$d.$r]}")
        if [[ $t == vorn ]] && ((${drss[$t.$d.$r]} > disk_rss_max)); then
          disk_rss_max=${drss[$t.$d.$r]}
        fi
      done
      what=$([[ $d == f ]] && echo split || echo join)
      row="| ${disk_label[$t]} | $what | $(spread 1000 1 "${times[@]}") |"
      row+=" $(spread 1 2 "${ratios[@]}") | $(spread 1024 0 "${mem[@]}") |"
      if [[ -n $bdi_stats ]]; then row+=" $(spread 1024 0 "${bdi[@]}") |"; fi
      row+=" $(spread 1 1 "${cache[@]}") |"
      disk_row[$t.$d]=$row
      disk_ratio[$t.$d]=$(median "${ratios[@]}")
      disk_mem[$t.$d]=$(median "${mem[@]}")
      disk_cached[$t.$d]=$(median "${cache[@]}")
    done
  done
fi

# ---------------------------------------------------------------------------
# The report.

rss_peak=$((rss_split > rss_join ? rss_split : rss_join))
if [[ -z $no_disk ]] && ((disk_rss_max > rss_peak)); then rss_peak=$disk_rss_max; fi
since "$started"
took=$((elapsed / 1000000))
load_after=$(cut -d ' ' -f 1-3 /proc/loadavg)

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo
echo "Machine: $(nproc) CPUs, ${cpu:-unknown CPU}, Linux $(uname -r)."
echo "The run took $took s. Load average (1, 5, 15 min) before it: $load_before;" \
  "after it: $load_after."
if awk -v l="${load_before%% *}" 'BEGIN { exit !(l >= 1.0) }'; then
  echo "Other work was running on the machine before the run began (load ${load_before%% *})."
fi
echo
echo "### On tmpfs"
echo
echo "$size_text, $runs rounds: median (min–max). A ratio is the median of the"
echo "per-round ratios against the bare 4096-byte loop or cat of the same round."
echo "Every tool syncs its output (file and folder): the program and bare_copy"
echo "with fsync, cat and split with sync(1) after them. On tmpfs a sync is"
echo "nearly free, so these times are the copying. A tmpfs file is its own page"
echo "cache, so no share left cached is given here; its pages never count as"
echo "dirty, and the dirty column shows what other programs wrote meanwhile."
echo
echo "| tool | split (ms) | × bare | × cat | join (ms) | × bare | × cat |" \
  "peak dirty, split (MiB) | peak dirty, join (MiB) |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for t in "${tools[@]}"; do echo "${tmpfs_row[$t]}"; done
echo
echo "vorn / bare loop, split and join together, round by round: $vorn_rounds"
echo
echo "Peak resident memory (Maximum resident set size): vorn split ${rss_split} KiB," \
  "vorn join ${rss_join} KiB; bare_copy ${rss_bare} KiB, cat ${rss_cat} KiB."
echo
echo "Section cost: join of 100 sections of 4096 bytes $(ms "$many_med") ms," \
  "of one section of 409600 bytes $(ms "$one_med") ms (medians of $section_runs):" \
  "${per_section} us per extra section."
echo
echo "### On an ext4 loop disk with direct I/O"
echo
if [[ -n $no_disk ]]; then
  echo "Skipped: $no_disk."
else
  echo "ext4 on a 3 GiB sparse image file (kept on $(findmnt -n -o FSTYPE -T "$VORN_BENCH_DISK")),"
  echo "through a loop device with direct I/O. $size_text, $runs rounds, each the"
  echo "program's split and join, then cat's: median (min–max). A split copies"
  echo "from tmpfs to the disk; a join reads the section, dropped from the page"
  echo "cache first, and writes the joined file on the same disk. cat and the"
  echo "sync(1) of the file and its folder are timed together. Peak dirty is"
  echo "Dirty + Writeback of /proc/meminfo above its level just before the run,"
  echo "sampled every 20 ms$([[ -n $bdi_stats ]] && echo "; the loop disk's own is from debugfs (bdi stats)")."
  echo "Left cached is the share of the file written (section or joined file)"
  echo "in the page cache afterwards (fincore). The disk took direct writes of"
  echo "8 MiB, one at a time (dd oflag=direct), at $raw_rate MiB/s."
  echo
  if [[ -n $bdi_stats ]]; then
    echo "| tool | | time (ms) | × cat+sync | peak dirty (MiB) | of the loop disk (MiB) | left cached (%) |"
    echo "|---|---|---:|---:|---:|---:|---:|"
  else
    echo "| tool | | time (ms) | × cat+sync | peak dirty (MiB) | left cached (%) |"
    echo "|---|---|---:|---:|---:|---:|"
  fi
  for t in "${disk_tools[@]}"; do
    echo "${disk_row[$t.f]}"
    echo "${disk_row[$t.b]}"
  done
  echo
  echo "Peak resident memory of vorn on the loop disk: ${disk_rss_max} KiB (highest of all runs)."
fi
echo
echo "### Goals"
echo
if [[ -z $no_disk ]]; then
  peak_dirty=$((${disk_mem[vorn.f]} > ${disk_mem[vorn.b]} ? ${disk_mem[vorn.f]} : ${disk_mem[vorn.b]}))
  left=$(awk -v a="${disk_cached[vorn.f]}" -v b="${disk_cached[vorn.b]}" \
    'BEGIN { print (a > b ? a : b) }')
  echo "- loop disk, at most 0.80 × cat+sync: split ${disk_ratio[vorn.f]} ×" \
    "($(goal "${disk_ratio[vorn.f]}" 0.80)), join ${disk_ratio[vorn.b]} ×" \
    "($(goal "${disk_ratio[vorn.b]}" 0.80))"
  echo "- peak dirty at most 64 MiB: $((peak_dirty / 1024)) MiB, the higher median of" \
    "split and join ($(goal "$peak_dirty" $((64 * 1024))))"
  echo "- left cached at most 1 %: ${left} %, the higher median of split and join" \
    "($(goal "$left" 1))"
else
  echo "- loop disk: not measured ($no_disk)"
fi
echo "- tmpfs, within 1.10 × the bare loop: split ${tmpfs_bare_split} ×" \
  "($(goal "$tmpfs_bare_split" 1.10)), join ${tmpfs_bare_join} × ($(goal "$tmpfs_bare_join" 1.10))"
echo "- tmpfs, at most 1.0 × cat: split ${tmpfs_cat_split} × ($(goal "$tmpfs_cat_split" 1.0))," \
  "join ${tmpfs_cat_join} × ($(goal "$tmpfs_cat_join" 1.0))"
echo "- peak resident memory under 4 MiB: ${rss_peak} KiB, the highest of all" \
  "measured runs ($(goal "$rss_peak" 4095))"
