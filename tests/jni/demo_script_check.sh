#!/usr/bin/env bash
# scripts/demo refuses what it cannot show with one line on standard error and a failing status,
# before it installs or builds anything. It runs here as a copy beside stand-ins for the scripts it
# calls: installing does nothing, and building fails with a line of its own, so a refusal that
# comes too late shows.
#
#   demo_script_check.sh <scripts/demo>
#
# Exits with 1 when a check failed, with 77 when ffprobe is missing for the checks that need it.
set -uo pipefail
demo=$1
work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/scripts" "$work/in"
cp "$demo" "$work/root/scripts/demo"
printf '#!/bin/sh\nexit 0\n' >"$work/root/scripts/install-deps"
printf '#!/bin/sh\necho "the build was reached" >&2\nexit 99\n' >"$work/root/scripts/build"
chmod +x "$work/root/scripts/"*

failures=0
# expect <status> <the one line on standard error> <argument>...
expect() {
  local status=$1 line=$2
  shift 2
  local out err got
  out=$("$work/root/scripts/demo" "$@" 2>"$work/err")
  got=$?
  err=$(cat "$work/err")
  if [ "$got" != "$status" ] || [ "$err" != "$line" ] || [ -n "$out" ]; then
    echo "FAILED: scripts/demo $*: status $got, standard error [$err], standard output [$out]"
    failures=$((failures + 1))
  fi
}

cd "$work/in" || exit 1
expect 2 "usage: scripts/demo [picture or video]" a.png b.png
expect 1 "Cannot read missing.png: no such readable file" missing.png
expect 1 "Cannot read : no such readable file" ""
mkdir folder
expect 1 "Cannot read folder: a directory, not a picture or a video" folder

if command -v ffprobe >/dev/null && command -v ffmpeg >/dev/null; then
  echo "not a picture" >notes.txt
  : >empty.png
  ffmpeg -v error -nostdin -f lavfi -i "sine=d=0.5" tone.wav
  for name in notes.txt empty.png tone.wav; do
    expect 1 "Cannot read $work/in/$name: neither a picture nor a video" "$name"
  done
else
  echo "ffprobe is not installed: the checks of what it opens are left out"
  [ "$failures" -eq 0 ] && exit 77
fi

echo "$failures checks failed"
[ "$failures" -eq 0 ]
