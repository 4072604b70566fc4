#!/usr/bin/env bash
# Measures the tool against `cat` writing the same number of bytes and against the
# byte-at-a-time yardstick, on two workloads, side by side in one run:
#   realistic  chunks of 1.5 MiB, 64 KiB and 512 KiB, a 3 MiB ROM (a 6,357,008-byte image)
#   large      the same with a 512 MiB chunk 2 and a 1 GiB ROM (sparse files)
#   zip        the realistic workload's ROM zipped with zip -9: the tool on game.zip against
#              unzip -p game.zip plus the tool on the plain ROM, added round by round
#   20 ROMs    the realistic workload with 20 ROMs: one run that makes all 20 DOLs against
#              20 runs of one, added round by round
#   collection a folder of 1,000 ROMs of 256 KiB (the realistic chunks): one run with -d against
#              1,000 runs of one (-o), added round by round; and -d over 10 of them, for the
#              growth of the peak RSS
#   disc       the realistic workload written as a disc image (game.iso) against the DOL
#   patch      a 4 MiB ROM with BPS, IPS and UPS patches of about 200 KiB of changes
#              (bench/makepatch.py): the tool with --patch against the tool on the ROM already
#              patched, and each run's page faults
#   7z         a 4 MiB ROM that compresses as ROMs do (bench/makerom.py) in a .7z at -mx=9: the
#              tool on game.7z against 7z e -so plus the tool on the plain ROM
# Then the instruction count of one realistic run (callgrind) and the lane-checksum
# throughput (Google Benchmark).
#
#   bench/run.sh [ROUNDS]     ROUNDS for the realistic workload, default 101
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
rounds=${1:-101}

cmake --preset default >/dev/null
cmake --build "$build" --parallel --target kovrelinjector kovrel-baseline makeworkload benchtimer \
  $(grep -q lanes_benchmark "$build/Makefile" 2>/dev/null && echo lanes_benchmark) >/dev/null

work="$build/bench-work"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

run_workload() {  # NAME ROUNDS C0 C1 C2 ROMSIZE [SPARSE]
  local name=$1 n=$2 dir="$work/$1"
  shift 2
  mkdir -p "$dir"
  "$build/bench/makeworkload" "$dir" "$@"
  echo tool.dol >"$dir/tool.name"
  echo base.dol >"$dir/base.name"
  (cd "$dir" && "$build/kovrelinjector" game.md <tool.name >/dev/null 2>&1 && mv tool.dol ref.dol)
  echo "== $name: $(stat -c %s "$dir/ref.dol")-byte image, $n rounds =="
  (cd "$dir" && "$build/bench/benchtimer" "$n" \
    cat "cat ref.dol >cat.dol !cat.dol" \
    kovrelinjector "$build/kovrelinjector game.md <tool.name !tool.dol" \
    byte-at-a-time "$build/bench/kovrel-baseline game.md <base.name !base.dol")
  if [ "$name" = realistic ] && command -v valgrind >/dev/null; then
    (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file=/dev/null \
      "$build/kovrelinjector" game.md <tool.name 2>&1 >/dev/null | sed -n 's/.*Collected : /instructions (callgrind, start-up included): /p')
  fi
  rm -rf "$dir"
  echo
}

zip_workload() {  # ROUNDS
  local dir="$work/zip"
  mkdir -p "$dir"
  "$build/bench/makeworkload" "$dir" $((3 * MiB / 2)) $((64 * 1024)) $((512 * 1024)) $((3 * MiB))
  (cd "$dir" && zip -q -9 game.zip game.md)
  echo tool.dol >"$dir/tool.name"
  echo zip.dol >"$dir/zip.name"
  echo "== zip: a $(stat -c %s "$dir/game.md")-byte ROM in a $(stat -c %s "$dir/game.zip")-byte ZIP, $1 rounds =="
  (cd "$dir" && "$build/bench/benchtimer" "$1" \
    unzip "unzip -p game.zip >/dev/null" \
    +kovrelinjector "$build/kovrelinjector game.md <tool.name !tool.dol" \
    "kovrelinjector(zip)" "$build/kovrelinjector game.zip <zip.name !zip.dol")
  rm -rf "$dir"
  echo
}

several_workload() {  # ROUNDS
  local dir="$work/several" i
  local -a separate=() all=() made=()
  mkdir -p "$dir"
  "$build/bench/makeworkload" "$dir" $((3 * MiB / 2)) $((64 * 1024)) $((512 * 1024)) $((3 * MiB))
  : >"$dir/all.names"
  for i in $(seq -w 1 20); do
    cp "$dir/game.md" "$dir/rom$i.md"
    echo "one$i.dol" >"$dir/one$i.name"
    echo "all$i.dol" >>"$dir/all.names"
    separate+=("$([ "$i" = 01 ] && echo "20 runs of one" || echo "+")"
               "$build/kovrelinjector rom$i.md <one$i.name !one$i.dol")
    all+=("rom$i.md")
    made+=("!all$i.dol")
  done
  echo "== 20 ROMs: the realistic workload, $1 rounds =="
  (cd "$dir" && "$build/bench/benchtimer" "$1" "${separate[@]}" \
    "one-run" "$build/kovrelinjector ${all[*]} <all.names ${made[*]}")
  rm -rf "$dir"
  echo
}

patch_workload() {  # ROUNDS
  local dir="$work/patch"
  mkdir -p "$dir"
  "$build/bench/makeworkload" "$dir" $((3 * MiB / 2)) $((64 * 1024)) $((512 * 1024)) $((4 * MiB))
  python3 "$root/bench/makepatch.py" "$dir/game.md" "$dir/hack.md" "$dir/hack.bps"
  echo tool.dol >"$dir/tool.name"
  echo patched.dol >"$dir/patched.name"
  echo "== patch: a $(stat -c %s "$dir/game.md")-byte ROM with a $(stat -c %s "$dir/hack.bps")-byte BPS patch, and IPS and UPS patches of the same hack, $1 rounds =="
  (cd "$dir" && "$build/bench/benchtimer" "$1" \
    "patched ROM" "$build/kovrelinjector hack.md <tool.name !tool.dol" \
    "--patch hack.bps" "$build/kovrelinjector --patch hack.bps game.md <patched.name !patched.dol" \
    "--patch hack.ips" "$build/kovrelinjector --patch hack.ips game.md <patched.name !patched.dol" \
    "--patch hack.ups" "$build/kovrelinjector --patch hack.ups game.md <patched.name !patched.dol")
  # The pages each run touches first: a patched ROM that is mapped copies only those it writes.
  if [ -x /usr/bin/time ]; then
    local args
    for args in "hack.md" "--patch hack.bps game.md" "--patch hack.ips game.md" "--patch hack.ups game.md"; do
      (cd "$dir" && /usr/bin/time -f "page faults: %R, peak RSS %M KiB: $args" \
        "$build/kovrelinjector" $args <patched.name 2>&1 >/dev/null | tail -1 && rm -f patched.dol)
    done
  fi
  rm -rf "$dir"
  echo
}

sevenzip_workload() {  # ROUNDS
  local dir="$work/7z"
  mkdir -p "$dir"
  "$build/bench/makeworkload" "$dir" $((3 * MiB / 2)) $((64 * 1024)) $((512 * 1024)) 16
  python3 "$root/bench/makerom.py" "$dir/game.md" $((4 * MiB))
  (cd "$dir" && 7z a -bd -mx=9 game.7z game.md >/dev/null)
  echo tool.dol >"$dir/tool.name"
  echo 7z.dol >"$dir/7z.name"
  echo "== 7z: a $(stat -c %s "$dir/game.md")-byte ROM in a $(stat -c %s "$dir/game.7z")-byte .7z (-mx=9), $1 rounds =="
  (cd "$dir" && "$build/bench/benchtimer" "$1" \
    "7z e -so" "7z e -so game.7z >/dev/null" \
    +kovrelinjector "$build/kovrelinjector game.md <tool.name !tool.dol" \
    "kovrelinjector(7z)" "$build/kovrelinjector game.7z <7z.name !7z.dol")
  rm -rf "$dir"
  echo
}

collection_workload() {  # ROUNDS
  local dir="$work/collection" i name
  local -a separate=() made=() made10=()
  mkdir -p "$dir/roms" "$dir/roms10"
  "$build/bench/makeworkload" "$dir" $((3 * MiB / 2)) $((64 * 1024)) $((512 * 1024)) $((256 * 1024))
  for i in $(seq -w 1 1000); do
    name="rom$i"
    cp "$dir/game.md" "$dir/roms/$name.md"
    separate+=("$([ "$i" = 0001 ] && echo "1000 runs of one" || echo "+")"
               "$build/kovrelinjector -o one/$name.dol roms/$name.md")
    made+=("!out/$name.dol")
    if [ "$i" -le 10 ]; then
      cp "$dir/game.md" "$dir/roms10/$name.md"
      made10+=("!out10/$name.dol")
    fi
  done
  # Both keep their 1,000 DOLs until the round is over, so that both pay alike for the pages
  # they fill; the last run of one removes them all, outside the timing.
  mkdir -p "$dir/one"
  separate[${#separate[@]} - 1]+=" ${made[*]//!out/!one}"
  echo "== collection: 1,000 ROMs of 256 KiB in a folder, $1 rounds =="
  (cd "$dir" && "$build/bench/benchtimer" "$1" "${separate[@]}" \
    "-d out roms" "$build/kovrelinjector -d out roms ${made[*]}" \
    "-d, 10 ROMs" "$build/kovrelinjector -d out10 roms10 ${made10[*]}")
  rm -rf "$dir"
  echo
}

disc_workload() {  # ROUNDS
  local dir="$work/disc"
  mkdir -p "$dir"
  "$build/bench/makeworkload" "$dir" $((3 * MiB / 2)) $((64 * 1024)) $((512 * 1024)) $((3 * MiB))
  echo tool.dol >"$dir/tool.name"
  echo tool.iso >"$dir/disc.name"
  echo "== disc: the realistic workload as a disc image and as a DOL, $1 rounds =="
  (cd "$dir" && "$build/bench/benchtimer" "$1"     DOL "$build/kovrelinjector game.md <tool.name !tool.dol"     "disc image" "$build/kovrelinjector game.md <disc.name !tool.iso")
  rm -rf "$dir"
  echo
}

MiB=$((1024 * 1024))
disc_workload "$rounds"
if command -v python3 >/dev/null; then
  patch_workload "$rounds"
fi
run_workload realistic "$rounds" $((3 * MiB / 2)) $((64 * 1024)) $((512 * 1024)) $((3 * MiB))
if command -v zip >/dev/null && command -v unzip >/dev/null; then
  zip_workload "$rounds"
fi
if command -v 7z >/dev/null && command -v python3 >/dev/null; then
  sevenzip_workload "$rounds"
fi
several_workload $(((rounds + 4) / 5))
collection_workload $(((rounds + 32) / 33))
run_workload large 5 $((3 * MiB / 2)) $((64 * 1024)) $((512 * MiB)) $((1024 * MiB)) $((8 * MiB))

if [ -x "$build/bench/lanes_benchmark" ]; then
  echo "== check lanes =="
  "$build/bench/lanes_benchmark" --benchmark_counters_tabular=true 2>/dev/null
fi
echo "machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1), $(uname -r), $(stat -f -c %T "$build") file system"
