#!/bin/sh
# The .deb's unit run for real, with systemd as PID 1: a Debian root of this
# machine's release (debootstrap's minbase with systemd and the .deb's
# dependencies, from Debian's packages) booted in a podman container with its
# own network namespace, the .deb installed in it, and systemd_instance.sh run
# inside against skirmish@1234.
#   sh tests/install/check_systemd.sh DEB BUILD
# The root is kept in BUILD/systemd-root and made again when the packages it
# needs change; the container boots it through an overlay, so a run leaves it
# as it was. Needs root, podman and debootstrap (scripts/install-deps deploy).
set -eu
deb=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$build/systemd-root
work=$(mktemp -d)
name=skirmish-systemd-$$
trap 'podman rm -f "$name" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

fail() { echo "systemd: FAILED: $*"; exit 1; }

# The .deb's dependencies by name ("libc6 (>= 2.34), libpcap0.8 (>= 1.5.1)"),
# so that dpkg -i finds them in a root that has no network to fetch them.
depends=$(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/|[^,]*//g; s/[[:space:]]//g')
. /etc/os-release
suite=$VERSION_CODENAME
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
include="systemd,systemd-sysv,dbus,$depends"
wanted="$suite $mirror $include"
if [ ! -x "$root/sbin/init" ] || [ "$(cat "$root.made" 2>/dev/null)" != "$wanted" ]; then
    rm -rf "$root" "$root.made"
    echo "systemd: debootstrap $suite with $include"
    from=$(date +%s)
    debootstrap --variant=minbase --include="$include" "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
        fail "debootstrap: $(tail -5 "$work/debootstrap.log")"
    echo "$wanted" >"$root.made"
    echo "systemd: root made in $(( $(date +%s) - from )) s ($(du -sh "$root" | cut -f1))"
fi

cp "$deb" "$work/skirmish.deb"
cp "$here/systemd_instance.sh" "$work/"
# Without --privileged the unit's sandboxing fails to set up its namespaces.
podman run -d --name "$name" --network none --privileged --systemd=always \
    -v "$work:/mnt/check:ro" --rootfs "$root:O" /sbin/init >/dev/null
booted=""
for _ in $(seq 120); do
    state=$(podman exec "$name" systemctl is-system-running 2>/dev/null) || true
    case "$state" in running|degraded) booted=$state; break ;; esac
    sleep 1
done
[ -n "$booted" ] || fail "systemd in the container did not finish booting in 120 s (state '$state'): $(podman logs "$name" 2>&1 | tail -20)"
[ "$booted" = running ] || echo "systemd: booted $booted: $(podman exec "$name" systemctl --failed --no-legend --plain | tr '\n' ' ')"
# systemd booted by a kernel makes every mount shared; in a container it keeps
# what the manager set up, and podman's root is private. The folder of a
# unit's credentials is mounted in a namespace of its own and reaches the
# unit only through a shared /, so it is made so, as on a machine.
podman exec "$name" mount --make-rshared /
podman exec "$name" sh /mnt/check/systemd_instance.sh /mnt/check/skirmish.deb
