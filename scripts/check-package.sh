#!/usr/bin/env bash
# Installs Kestro's package on a clean Debian 12 the way a person does, and
# takes it away again:
#   scripts/check-package.sh [PACKAGE.deb]   (default build/package/kestro_*.deb,
#                                             made by scripts/package.sh)
# As root (or through sudo). It makes a Debian 12 root with debootstrap, once,
# and keeps it as a tarball, with the packages that apt downloads, in
# $KESTRO_CHECK_CACHE (default /var/cache/kestro-check) for later runs;
# unpacks a copy; installs the package
# in it with "apt-get install ./kestro_....deb", so that apt pulls the
# dependencies (and the recommended packages); starts the command of the
# desktop entry's Exec= line as a person of that system, on a virtual display
# of this machine; waits until its window is shown and takes a screenshot
# (docs/screenshots/installed-package.png, or $KESTRO_CHECK_SCREENSHOT); ends
# it; purges the package and checks that none of its files remain and that
# apt's autoremove takes away everything the installation pulled in (but what
# the system's own packages recommend or suggest). Every mount is undone on
# exit, however the script ends. The mirror is $DEBIAN_MIRROR (default
# http://deb.debian.org/debian).
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=KESTRO_CHECK_CACHE,KESTRO_CHECK_SCREENSHOT,DEBIAN_MIRROR "$(realpath "$0")" "$@"
fi
[ -z "${1:-}" ] || set -- "$(realpath "$1")"
cd "$(dirname "$0")/.."

deb=${1:-$(ls build/package/kestro_*.deb 2>/dev/null | head -n 1)}
[ -n "$deb" ] && [ -f "$deb" ] || { echo "No package: run scripts/package.sh first, or name the .deb." >&2; exit 2; }
deb=$(realpath "$deb")
cache=${KESTRO_CHECK_CACHE:-/var/cache/kestro-check}
screenshot=${KESTRO_CHECK_SCREENSHOT:-docs/screenshots/installed-package.png}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
# How long the program may take to show its window.
window_limit=120

seconds() { date +%s%N; }
stage() {
  local ms=$((($(seconds) - $2) / 1000000))
  printf '== %-50s %5d.%01d s\n' "$1" $((ms / 1000)) $((ms % 1000 / 100))
}
all_start=$(seconds)

# The tools of this script on the machine that runs it: debootstrap, the
# virtual display, and what finds the window and takes its picture.
tools=(debootstrap xvfb x11-utils x11-apps netpbm)
missing=()
for p in "${tools[@]}"; do
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

# The clean Debian 12: made once, kept as a tarball.
start=$(seconds)
base=$cache/bookworm-minbase.tar
if [ ! -f "$base" ]; then
  mkdir -p "$cache"
  fresh=$(mktemp -d "$cache/debootstrap.XXXXXX")
  debootstrap --variant=minbase bookworm "$fresh" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    { tail -n 20 "$cache/debootstrap.log" >&2; rm -rf "$fresh"; exit 1; }
  tar -C "$fresh" -cf "$base.part" . && mv "$base.part" "$base"
  rm -rf "$fresh"
  stage "debootstrap bookworm (kept in $base)" "$start"
fi

root=$(mktemp -d /var/tmp/kestro-check.XXXXXX)
xvfb_pid=
program_pid=
cleanup() {
  local status=$?
  set +e
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  # Submounts first; a mount that stays busy is detached rather than left.
  for m in tmp/.X11-unix var/cache/apt/archives dev/pts dev sys proc; do
    if mountpoint -q "$root/$m"; then umount "$root/$m" 2>/dev/null || umount -l "$root/$m"; fi
  done
  if findmnt -rn -o TARGET | grep "^$root" >/dev/null; then
    echo "Mounts below $root remain; not deleting it." >&2
    findmnt -rn -o TARGET | grep "^$root" >&2
    exit 1
  fi
  rm -rf "$root"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start=$(seconds)
tar -C "$root" -xf "$base"
chmod 0755 "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
# /dev and /dev/pts of this machine, each bound on its own (no recursive bind,
# whose unmount could reach this machine's own mounts).
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
# The packages that apt downloads are kept for the next run.
mkdir -p "$cache/archives"
mount --bind "$cache/archives" "$root/var/cache/apt/archives"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
EOF
# No service starts inside the root (a package's postinst asks, and is told no).
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 0755 "$root/usr/sbin/policy-rc.d"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }
in_root useradd --create-home --uid 1000 --shell /bin/bash friend
in_root apt-get update -qq
installed() { in_root dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" {print $2}' | sort; }
installed >"$root/tmp/before.txt"
stage "clean root unpacked and apt updated" "$start"

start=$(seconds)
cp "$deb" "$root/tmp/"
in_root apt-get install -y -q "/tmp/$(basename "$deb")" >"$root/tmp/install.log" 2>&1 ||
  { tail -n 30 "$root/tmp/install.log" >&2; exit 1; }
installed >"$root/tmp/after-install.txt"
pulled=$(comm -13 "$root/tmp/before.txt" "$root/tmp/after-install.txt" | wc -l)
stage "apt-get install ./$(basename "$deb") ($pulled packages)" "$start"

start=$(seconds)
desktop=$root/usr/share/applications/org.kestro.Kestro.desktop
[ -f "$desktop" ] || { echo "The package installed no desktop entry" >&2; exit 1; }
# The Exec= command without its field codes (%f, %U, ...), split into words
# as a desktop does for a line without quotes.
exec_line=$(sed -n 's/^Exec=//p' "$desktop" | head -n 1 | sed 's/ %[fFuUdDnNickvm]//g')
read -r -a command <<<"$exec_line"
display=
for n in $(seq 90 120); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=$n; break; }
done
[ -n "$display" ] || { echo "No free display number" >&2; exit 1; }
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
chroot --userspec=1000:1000 "$root" env -i PATH=/usr/bin:/bin HOME=/home/friend USER=friend LANG=C.UTF-8 \
  DISPLAY=":$display" "${command[@]}" >"$root/tmp/program.log" 2>&1 &
program_pid=$!
export DISPLAY=":$display"
# Its window: a top-level window of its class that is mapped and viewable (at
# the first start that is the account dialog; the main window follows it).
window=
deadline=$(($(date +%s) + window_limit))
while [ -z "$window" ]; do
  kill -0 "$program_pid" 2>/dev/null || { cat "$root/tmp/program.log" >&2; echo "kestro ended before its window showed" >&2; exit 1; }
  if [ "$(date +%s)" -ge "$deadline" ]; then
    echo "No window of kestro within ${window_limit} s. Its output, and the windows:" >&2
    cat "$root/tmp/program.log" >&2
    xwininfo -root -tree >&2
    exit 1
  fi
  for id in $(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) "[^"]*": ("kestro" "Kestro").*/\1/p'); do
    # (the answer read whole: grep -q would end xwininfo with SIGPIPE)
    state=$(xwininfo -id "$id")
    [[ $state == *"Map State: IsViewable"* ]] && window=$id
  done
  [ -n "$window" ] || sleep 0.2
done
stage "\"$exec_line\" shows its window" "$start"

# The picture: the screen cut to the program's windows that are shown, once
# two pictures in a row are the same, so that they are painted.
start=$(seconds)
left=100000 top=100000 right=0 bottom=0
while read -r id; do
  info=$(xwininfo -id "$id")
  [[ $info == *"Map State: IsViewable"* ]] || continue
  x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  w=$(sed -n 's/.*Width: *//p' <<<"$info")
  h=$(sed -n 's/.*Height: *//p' <<<"$info")
  left=$((x < left ? x : left)) top=$((y < top ? y : top))
  right=$((x + w > right ? x + w : right)) bottom=$((y + h > bottom ? y + h : bottom))
done < <(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) "[^"]*": ("kestro" "Kestro").*/\1/p')
shot=$root/tmp/screen.xwd
previous=
for _ in $(seq 1 50); do
  xwd -root -silent >"$shot"
  current=$(md5sum <"$shot")
  [ "$current" = "$previous" ] && break
  previous=$current
  sleep 0.2
done
mkdir -p "$(dirname "$screenshot")"
xwdtopnm "$shot" 2>/dev/null | pnmcut -left "$left" -top "$top" -width $((right - left)) -height $((bottom - top)) |
  pnmtopng -compression 9 >"$screenshot"
stage "screenshot $screenshot" "$start"

# Ended as a session's end ends it: offline, saved.
start=$(seconds)
kill -TERM "$program_pid"
wait "$program_pid" || { cat "$root/tmp/program.log" >&2; echo "kestro did not end cleanly" >&2; exit 1; }
program_pid=
stage "kestro ended by SIGTERM" "$start"

start=$(seconds)
in_root dpkg -L kestro >"$root/tmp/package-files.txt"
in_root apt-get purge -y -q kestro >"$root/tmp/purge.log" 2>&1 || { cat "$root/tmp/purge.log" >&2; exit 1; }
in_root apt-get autoremove --purge -y -q >>"$root/tmp/purge.log" 2>&1 || { cat "$root/tmp/purge.log" >&2; exit 1; }
# What remains of the package's files: any file, and any folder that no other
# installed package holds.
left_over=()
while read -r path; do
  [ -e "$root$path" ] || [ -L "$root$path" ] || continue
  if [ -d "$root$path" ] && [ ! -L "$root$path" ] && in_root dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
  left_over+=("$path")
done <"$root/tmp/package-files.txt"
installed >"$root/tmp/after-purge.txt"
# Autoremove keeps a package that one of the system's packages recommends or
# suggests, though nothing had installed it (apt recommends ca-certificates,
# which a minimal root lacks). What stays must be kept for that reason alone:
# the packages that autoremove would take if those did not count.
comm -13 "$root/tmp/before.txt" "$root/tmp/after-purge.txt" >"$root/tmp/stayed.txt"
in_root apt-get -s -o APT::AutoRemove::RecommendsImportant=false -o APT::AutoRemove::SuggestsImportant=false autoremove |
  sed -n 's/^Remv \([^ ]*\) .*/\1/p' | sort >"$root/tmp/recommended-only.txt"
stage "apt-get purge kestro, apt-get autoremove --purge" "$start"

status=0
if [ ${#left_over[@]} -gt 0 ]; then
  echo "Left behind by the purge:" >&2
  printf '  %s\n' "${left_over[@]}" >&2
  status=1
fi
gone=$(comm -23 "$root/tmp/before.txt" "$root/tmp/after-purge.txt")
if [ -n "$gone" ]; then
  echo "Packages of the system before the installation that are gone:" $gone >&2
  status=1
fi
stayed=$(comm -23 "$root/tmp/stayed.txt" "$root/tmp/recommended-only.txt")
if [ -n "$stayed" ]; then
  echo "Packages that the installation pulled in and autoremove left:" $stayed >&2
  status=1
fi
if [ $status -eq 0 ]; then
  echo "== $pulled packages pulled in, all taken away but what the system's own packages recommend or suggest:" \
    $(cat "$root/tmp/stayed.txt"); echo "== no file of kestro left"
fi
stage "everything" "$all_start"
exit $status
