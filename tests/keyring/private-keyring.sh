#!/bin/sh
# Runs a test against a keyring of its own: a private D-Bus session bus (no
# service of this machine is started on it) with gnome-keyring-daemon's
# Secret Service, whose "login" keyring is made and unlocked with the
# password "test", its files in a temporary HOME. The keyring of the person
# running the tests is never reached.
#   private-keyring.sh TEST [ARGS...]
set -eu
if [ -z "${KESTRO_PRIVATE_KEYRING:-}" ]; then
  root=$(mktemp -d "${TMPDIR:-/tmp}/kestro-keyring.XXXXXX")
  trap 'rm -rf "$root"' EXIT INT TERM
  mkdir -p "$root/home" "$root/run"
  chmod 700 "$root/run"
  cat >"$root/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$root/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  # Nothing of the desktop this runs on: no display for a prompt, no desktop
  # that would choose another keyring.
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CURRENT_DESKTOP -u KDE_FULL_SESSION -u DESKTOP_SESSION \
    HOME="$root/home" XDG_DATA_HOME="$root/home/data" XDG_CONFIG_HOME="$root/home/config" \
    XDG_RUNTIME_DIR="$root/run" KESTRO_PRIVATE_KEYRING=1 \
    dbus-run-session --config-file="$root/bus.conf" -- "$0" "$@" || status=$?
  exit $status
fi
# Inside the private session.
printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# The daemon goes to the background before it owns the Secret Service's name:
# the test starts once it does (at most 60 s).
owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true
}
tries=0
until owned; do
  tries=$((tries + 1))
  if [ $tries -gt 600 ]; then
    echo "gnome-keyring-daemon did not take the Secret Service's name within 60 s" >&2
    exit 1
  fi
  sleep 0.1
done
exec "$@"
