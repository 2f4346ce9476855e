#!/usr/bin/env bash
# Start-up of the shell beside a bare GTK + WebKitGTK window, on a private Xvfb
# without a window manager: time from exec to the start page's background on
# screen, and the peak RSS of the main process at that moment.
#
#   bench/startup/run.sh [rounds]      (default 15 of each; the first is warm-up)
#
# KP_BUILD_DIR picks the build folder (default build-bench, configured with
# -DKP_BENCHMARKS=ON). Rounds alternate which program goes first.
set -euo pipefail

rounds=${1:-15}
here=$(cd "$(dirname "$0")" && pwd)
build=${KP_BUILD_DIR:-$here/../../build-bench}
probe=$build/bench/startup/bench_startup_probe
bare=$build/bench/startup/bench_startup_bare_window
shell_exe=$build/src/main/ketra-palvo-desktop
for f in "$probe" "$bare" "$shell_exe"; do
  [ -x "$f" ] || { echo "missing $f (build the bench targets and ketra-palvo-desktop)" >&2; exit 2; }
done
[ "$rounds" -ge 2 ] || { echo "need at least 2 rounds" >&2; exit 2; }

work=$(mktemp -d /tmp/kp-startup.XXXXXX)
xvfb_pid=""
dbus_pid=""
cleanup() {
  if [ -n "$dbus_pid" ]; then kill "$dbus_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A private copy with no python folder beside it: no backend starts.
mkdir "$work/bin"
ln "$shell_exe" "$work/bin/ketra-palvo-desktop" 2>/dev/null ||
  cp "$shell_exe" "$work/bin/ketra-palvo-desktop"
shell_copy=$work/bin/ketra-palvo-desktop

mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/displayfd" 2>"$work/xvfb.log" &
xvfb_pid=$!
exec {displayfd}<>"$work/displayfd"  # read-write: the open cannot hang if Xvfb never starts
if ! read -r -t 20 -u "$displayfd" display_number; then
  echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2
  exit 1
fi
exec {displayfd}<&-
display=:$display_number

# One session bus for the whole run, as a desktop has: without it GTK would
# autolaunch a bus (and the accessibility bus) inside the first program.
session=$work/session
mkdir -p "$session/home" "$session/run"
chmod 0700 "$session/run"
base_env=(PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 DISPLAY="$display")
dbus_out=$(env -i "${base_env[@]}" HOME="$session/home" XDG_RUNTIME_DIR="$session/run" \
  dbus-daemon --session --fork --print-address=1 --print-pid=1)
dbus_address=$(sed -n 1p <<<"$dbus_out")
dbus_pid=$(sed -n 2p <<<"$dbus_out")
base_env+=(DBUS_SESSION_BUS_ADDRESS="$dbus_address")

echo "display $display, $rounds rounds of each, load before: $(uptime | sed 's/.*load average: //')"

run_one() {  # name program
  local name=$1 program=$2 dir
  dir=$(mktemp -d "$work/$name.XXXXXX")
  mkdir -p "$dir/home" "$dir/data" "$dir/config" "$dir/cache" "$dir/run"
  chmod 0700 "$dir/run"
  local line
  line=$(env -i "${base_env[@]}" HOME="$dir/home" XDG_DATA_HOME="$dir/data" \
    XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$dir/run" \
    "$probe" -- "$program" 2>"$dir/stderr") || true
  rm -rf "$dir"
  echo "$line"
}

for ((i = 1; i <= rounds; i++)); do
  if ((i % 2)); then order=(shell bare); else order=(bare shell); fi
  for name in "${order[@]}"; do
    if [ "$name" = shell ]; then program=$shell_copy; else program=$bare; fi
    line=$(run_one "$name" "$program")
    printf '%-5s %2d %s\n' "$name" "$i" "$line"
    if ((i > 1)); then echo "$i $line" >>"$work/$name.txt"; fi
    case $line in
      ok*window=1150x800+0+0*) ;;
      ok*) echo "  (window not at 0,0 with 1150x800: figures of this round are suspect)" ;;
    esac
  done
done

echo "load after: $(uptime | sed 's/.*load average: //')"

# field name -> one value per successful round
field() { grep '^[0-9]* ok' "$work/$1.txt" | sed -n "s/.* $2=\([0-9.]*\).*/\1/p"; }
# round and value, for rounds where the program came up
round_field() { grep '^[0-9]* ok' "$work/$1.txt" | sed -n "s/^\([0-9]*\) .* $2=\([0-9.]*\).*/\1 \2/p"; }
median() { sort -n | awk '{v[NR]=$1} END{if(NR==0){print "nan"; exit}
  if(NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
p90() { sort -n | awk '{v[NR]=$1} END{if(NR==0){print "nan"; exit}
  r=int(0.9*NR); if(r<0.9*NR) r++; print v[r]}'; }

declare -A runs t50 t90 map cpu hwm helpers
for name in shell bare; do
  runs[$name]="$(grep -c '^[0-9]* ok' "$work/$name.txt" || true)/$(wc -l <"$work/$name.txt")"
  t50[$name]=$(field "$name" visible_ms | median)
  t90[$name]=$(field "$name" visible_ms | p90)
  map[$name]=$(field "$name" mapped_ms | median)
  cpu[$name]=$(field "$name" cpu_ms | median)
  hwm[$name]=$(field "$name" hwm_kib | median)
  helpers[$name]=$(field "$name" helpers_hwm_kib | median)
done

echo
printf '%-6s %5s %13s %10s %13s %13s %15s %22s\n' "" runs "visible p50" p90 "mapped p50" \
  "CPU p50" "VmHWM p50" "web+net VmHWM p50"
for name in shell bare; do
  awk -v n="$name" -v r="${runs[$name]}" -v a="${t50[$name]}" -v b="${t90[$name]}" \
    -v c="${map[$name]}" -v d="${cpu[$name]}" -v e="${hwm[$name]}" -v f="${helpers[$name]}" \
    'BEGIN { printf "%-6s %5s %10.1f ms %7.1f ms %10.1f ms %10.1f ms %11.1f MiB %18.1f MiB\n",
             n, r, a, b, c, d, e / 1024, f / 1024 }'
done

# Shell against the bare window of the same round: the load of the moment
# hits both, so this ratio is steadier than the ratio of the medians.
paired=$(join <(round_field shell visible_ms | sort -k1,1) <(round_field bare visible_ms | sort -k1,1) |
  awk '{print $2 / $3}' | median)

awk -v s50="${t50[shell]}" -v b50="${t50[bare]}" -v s90="${t90[shell]}" -v b90="${t90[bare]}" \
  -v paired="$paired" -v shwm="${hwm[shell]}" -v bhwm="${hwm[bare]}" 'BEGIN {
  dt = (s50 / b50 - 1) * 100
  dm = (shwm - bhwm) / 1024
  printf "\ntime: shell/bare p50 %+.1f %% (p90 %+.1f %%), target <= +5 %%: %s\n", dt,
    (s90 / b90 - 1) * 100, dt <= 5 ? "met" : "MISSED"
  printf "      median of per-round shell/bare: %+.1f %%\n", (paired - 1) * 100
  printf "RSS:  shell-bare p50 %+.1f MiB, target <= 5 MiB: %s\n", dm, dm <= 5 ? "met" : "MISSED"
}'
