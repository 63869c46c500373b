#!/usr/bin/env bash
# Measured speed. On one tmpfs, in a private mount namespace, times the split
# of a 1 GiB file into one section and its join back, against the same work
# done by cat, by split -b with cat, and by the bare 4096-byte read/write
# loop (bare_copy); then the program's peak resident memory, and the cost of
# one section file, from joins of 100 small sections and of one big one.
#
#   bench/run.sh [VORN [BARE_COPY]]     (make bench builds both and runs this)
#
# VORN_BENCH_RUNS (default 7) sets the rounds of the 1 GiB copies.
# The report is printed as markdown.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)

if [[ ${VORN_BENCH_IN_NAMESPACE:-} != 1 ]]; then
  vorn=${1:-$here/../build/release/vorn}
  bare=${2:-$here/../build/release/bench/bare_copy}
  for f in "$vorn" "$bare"; do
    [[ -x $f ]] || { echo "bench: $f is not built (make bench builds it)" >&2; exit 1; }
  done
  for t in unshare mount umount setsid split cat sync cmp head /usr/bin/time; do
    command -v "$t" >/dev/null || { echo "bench: $t is needed and not installed" >&2; exit 1; }
  done
  if ((BASH_VERSINFO[0] < 5)); then
    echo "bench: bash 5 or later is needed (EPOCHREALTIME)" >&2
    exit 1
  fi
  # The tmpfs is mounted in a mount namespace of its own, so that nothing of
  # it is seen outside and it goes away with the run.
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
  VORN_BENCH_IN_NAMESPACE=1 exec unshare "${ns[@]}" bash "$0" \
    "$(realpath "$vorn")" "$(realpath "$bare")"
fi

vorn=$1
bare=$2
runs=${VORN_BENCH_RUNS:-7}
section_runs=31

mount --make-rprivate /
mnt=$(mktemp -d "${TMPDIR:-/tmp}/vorn-bench.XXXXXX")
trap 'cd /; umount "$mnt" 2>/dev/null || true; rmdir "$mnt" 2>/dev/null || true' EXIT
# The source, the one section and the joined file: 3 GiB, and a little room
# for the small sections. The free space seen by the split is over 2 GiB, so
# 1 GiB goes into one section.
mount -t tmpfs -o size=3136m,mode=0755 vorn-bench "$mnt"
mkdir "$mnt/data" "$mnt/sec" "$mnt/back" "$mnt/many" "$mnt/one"
src=$mnt/data/source.bin
out=$mnt/back/joined.bin
log=$mnt/data/console.log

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
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

ms() { awk -v u="$1" 'BEGIN { printf "%.1f", u / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

fail() {
  echo "bench: $*" >&2
  [[ -s $log ]] && tail -n 5 "$log" >&2
  exit 1
}

echo "bench: writing 1 GiB of random data..." >&2
head -c 1G /dev/urandom >"$src"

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
  setsid -w split -b 1G "$src" "$mnt/sec/part." || fail "split failed"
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
declare -A forth back

# Round -1 is not timed: it checks what each tool made, and it is where the
# tmpfs first takes memory that no process has touched yet, which on a virtual
# machine can cost the first writer twice the time of the later ones.
echo "bench: a checked round, then $runs timed rounds of 1 GiB copies..." >&2
for ((r = -1; r < runs; r++)); do
  # The order turns each round, so that no tool always follows the same one.
  for ((i = 0; i < ${#tools[@]}; i++)); do
    t=${tools[(i + r + 1) % ${#tools[@]}]}
    rm -f "$mnt/sec"/* "$out"
    "forth_$t"
    forth[$t.$r]=$elapsed
    "back_$t"
    back[$t.$r]=$elapsed
    if ((r < 0)); then
      left=$(ls "$mnt/sec")
      [[ $left == "${leaves[$t]}" ]] || fail "$t left '$left' in the section folder"
      cmp -s "$src" "$out" || fail "$t: the joined file differs from the source"
    fi
  done
done
rm -f "$mnt/sec"/* "$out"

# Medians of the times; a ratio is the median of the rounds' own ratios, each
# tool against the bare loop of the same round, which keeps a slow round (a
# busy host) from counting against one tool only.
declare -A forth_med back_med both_med forth_ratio back_ratio both_ratio
vorn_rounds=""
for t in "${tools[@]}"; do
  f=() b=() fb=() rf=() rb=() rfb=()
  for ((r = 0; r < runs; r++)); do
    tf=${forth[$t.$r]} tb=${back[$t.$r]} bf=${forth[bare.$r]} bb=${back[bare.$r]}
    f+=("$tf") b+=("$tb") fb+=($((tf + tb)))
    rf+=("$(ratio "$tf" "$bf")") rb+=("$(ratio "$tb" "$bb")")
    rfb+=("$(ratio $((tf + tb)) $((bf + bb)))")
  done
  forth_med[$t]=$(median "${f[@]}")
  back_med[$t]=$(median "${b[@]}")
  both_med[$t]=$(median "${fb[@]}")
  forth_ratio[$t]=$(median "${rf[@]}")
  back_ratio[$t]=$(median "${rb[@]}")
  both_ratio[$t]=$(median "${rfb[@]}")
  if [[ $t == vorn ]]; then vorn_rounds="${rfb[*]}"; fi
done

# Peak resident memory, one run each under GNU time.
peak_kib() {
  local report=$mnt/data/time.txt
  setsid -w /usr/bin/time -v -o "$report" "$@" </dev/null 2>>"$log" >/dev/null ||
    fail "$1 failed under /usr/bin/time"
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$report"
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
many_med=$(median "${many_times[@]}")
one_med=$(median "${one_times[@]}")
per_section=$(awk -v m="$many_med" -v o="$one_med" 'BEGIN { printf "%.1f", (m - o) / 99 }')

goal() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g ? "met" : "MISSED") }'; }
rss_peak=$((rss_split > rss_join ? rss_split : rss_join))

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo
echo "Machine: $(nproc) CPUs, ${cpu:-unknown CPU}, Linux $(uname -r)."
echo "1 GiB on tmpfs, median of $runs runs; ratio = time / bare 4096-byte loop time"
echo "(median of the per-round ratios). Every tool syncs its output (file and"
echo "folder): the program and bare_copy with fsync, cat and split with sync(1)"
echo "after them. On tmpfs a sync is nearly free, so these times are the copying."
echo
echo "| tool | split (ms) | ratio | join (ms) | ratio | both (ms) | ratio |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for t in "${tools[@]}"; do
  echo "| ${label[$t]} | $(ms "${forth_med[$t]}") | ${forth_ratio[$t]} |" \
    "$(ms "${back_med[$t]}") | ${back_ratio[$t]} |" \
    "$(ms "${both_med[$t]}") | ${both_ratio[$t]} |"
done
echo
echo "vorn / bare loop, split and join, round by round: $vorn_rounds"
echo
echo "Peak resident memory (Maximum resident set size): vorn split ${rss_split} KiB," \
  "vorn join ${rss_join} KiB; bare_copy ${rss_bare} KiB, cat ${rss_cat} KiB."
echo
echo "Section cost: join of 100 sections of 4096 bytes $(ms "$many_med") ms," \
  "of one section of 409600 bytes $(ms "$one_med") ms (medians of $section_runs):" \
  "${per_section} us per extra section."
echo
echo "Goals: vorn within 1.10x of the bare loop: split ${forth_ratio[vorn]}x," \
  "join ${back_ratio[vorn]}x ($(goal "${forth_ratio[vorn]}" 1.10)," \
  "$(goal "${back_ratio[vorn]}" 1.10)); peak memory under 4096 KiB:" \
  "${rss_peak} KiB ($(goal "$rss_peak" 4095))."
