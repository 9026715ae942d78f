#!/bin/sh
# Builds the Debian package with cpack from the build directory into a scratch
# directory, unpacks it there (dpkg-deb -x, -e) and checks what an installation
# would get: the daemon, the unit, the conffile, the maintainer scripts, the
# declared dependencies, the documentation and what lintian says of it. Nothing
# is installed on this machine.
# Usage: package_test.sh CPACK BUILD_DIR
set -eu

cpack=$1
build_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

if ! (cd "$build_dir" && "$cpack" -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    echo "FAIL: cpack -G DEB" >&2
    exit 1
fi
set -- "$scratch"/out/zenk-monitor-agent_*.deb
[ -f "$1" ] || { echo "FAIL: no package in $scratch/out" >&2; ls -l "$scratch/out" >&2; exit 1; }
deb=$1

root=$scratch/root
control=$scratch/control
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$control"
dpkg-deb -I "$deb" >"$scratch/info"
dpkg-deb -c "$deb" >"$scratch/contents"

# The daemon in /usr/sbin, the unit, the configuration and its documentation.
binary=$root/usr/sbin/zenk-monitor-agent
unit=$root/usr/lib/systemd/system/zenk-monitor-agent.service
config=$root/etc/zenk-monitor-agent/config.json
[ -x "$binary" ] || fail "no executable /usr/sbin/zenk-monitor-agent"
[ -f "$unit" ] || fail "no unit /usr/lib/systemd/system/zenk-monitor-agent.service"
[ -f "$config" ] || fail "no /etc/zenk-monitor-agent/config.json"
[ -f "$root/usr/share/doc/zenk-monitor-agent/CONFIGURATION.md" ] || fail "no CONFIGURATION.md"
grep -q ' \./usr/sbin/zenk-monitor-agent$' "$scratch/contents" || fail "dpkg-deb -c does not list the daemon"
if grep -q ' \./usr/local/' "$scratch/contents"; then
    fail "files under /usr/local"
fi

# The configuration is a conffile; the maintainer scripts are there, executable
# and valid shell, and postinst creates the user that the unit runs as.
grep -qx '/etc/zenk-monitor-agent/config.json' "$control/conffiles" || fail "config.json is not a conffile"
for script in postinst prerm postrm; do
    [ -x "$control/$script" ] || fail "no executable $script"
    sh -n "$control/$script" || fail "$script is not valid shell"
    grep -q " $script " "$scratch/info" || fail "dpkg-deb -I does not list $script"
done
grep -q 'adduser --system' "$control/postinst" || fail "postinst creates no system user"
grep -qx 'User=zenk-monitor-agent' "$unit" || fail "the unit does not run as zenk-monitor-agent"

# Declared dependencies: the maintainer scripts' and the shared libraries'.
depends=$(sed -n 's/^ Depends: //p' "$scratch/info")
for package in adduser libc6 libcurl4 libzmq5 libhiredis libsqlite3-0 libjsoncpp libprometheus-cpp-core libsystemd0; do
    case ", $depends" in
    *", $package"*) ;;
    *) fail "Depends lacks $package: $depends" ;;
    esac
done

# The unit: restarted on failure, the pid file and the queue database of the
# shipped configuration lie in its runtime and state directories, and the
# directories it may write are exactly those.
grep -qx 'ExecStart=/usr/sbin/zenk-monitor-agent -c /etc/zenk-monitor-agent/config.json' "$unit" ||
    fail "ExecStart does not run /usr/sbin/zenk-monitor-agent with the conffile"
grep -qx 'Restart=on-failure' "$unit" || fail "no Restart=on-failure"
grep -qx 'Type=notify' "$unit" || fail "no Type=notify"
grep -qx 'WatchdogSec=30' "$unit" || fail "no WatchdogSec=30"
grep -qx 'RuntimeDirectory=zenk-monitor-agent' "$unit" || fail "no RuntimeDirectory"
grep -qx 'StateDirectory=zenk-monitor-agent' "$unit" || fail "no StateDirectory"
grep -qx 'ReadWritePaths=/var/lib/zenk-monitor-agent /run/zenk-monitor-agent' "$unit" || fail "ReadWritePaths"
grep -qx 'ProtectSystem=strict' "$unit" || fail "no ProtectSystem=strict"
grep -q '"queuesdbfile": "/var/lib/zenk-monitor-agent/[^/"]*"' "$config" ||
    fail "the queue database is not in the state directory"
grep -q '"pidfile": "/run/zenk-monitor-agent/[^/"]*"' "$config" ||
    fail "the pid file is not in the runtime directory"
if command -v systemd-analyze >/dev/null 2>&1; then
    # Offline, the only complaint may be the daemon's absence from this machine.
    # The manual page that Documentation= names is the package's own.
    MANPATH=$root/usr/share/man systemd-analyze verify "$unit" >"$scratch/verify" 2>&1 || true
    if grep -v 'Command /usr/sbin/zenk-monitor-agent is not executable' "$scratch/verify" | grep -q .; then
        cat "$scratch/verify" >&2
        fail "systemd-analyze verify complains about the unit"
    fi
fi

# The packaged daemon parses the packaged configuration: the check finds only
# the uid, e-mail and password files missing that the operator must write.
if "$binary" -t -c "$config" >"$scratch/check.out" 2>"$scratch/check.err"; then
    fail "the check of the shipped configuration passed although its credential files are missing"
fi
expected="Cannot open file: /etc/zenk-monitor-agent/uid
Cannot open file: /etc/zenk-monitor-agent/email
Cannot open file: /etc/zenk-monitor-agent/password
configuration file $config test failed"
if [ -e /etc/zenk-monitor-agent ]; then
    echo "note: /etc/zenk-monitor-agent exists on this machine; the check's messages are not compared"
elif [ "$(cat "$scratch/check.err")" != "$expected" ]; then
    cat "$scratch/check.err" >&2
    fail "the check of the shipped configuration reported other problems"
fi

# What Debian's policy asks of every package: the copyright file, the
# changelog of a native package, the manual page of the daemon, a real
# maintainer; the maintainer scripts reach systemd through deb-systemd-helper
# and deb-systemd-invoke (systemctl only for daemon-reload).
doc=$root/usr/share/doc/zenk-monitor-agent
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" 2>/dev/null ||
    fail "no machine-readable /usr/share/doc/zenk-monitor-agent/copyright"
gzip -t "$doc/changelog.gz" 2>/dev/null || fail "no changelog.gz"
gzip -t "$root/usr/share/man/man8/zenk-monitor-agent.8.gz" 2>/dev/null || fail "no manual page zenk-monitor-agent(8)"
for file in zenk-monitor-agent.rules.yml zenk-monitor-agent.rules.test.yml; do
    [ -f "$doc/examples/$file" ] || fail "no examples/$file"
done
maintainer=$(sed -n 's/^ Maintainer: //p' "$scratch/info")
case "$maintainer" in
*@localhost* | *root@*) fail "maintainer $maintainer" ;;
esac
for script in postinst prerm postrm; do
    if grep -v '^[[:space:]]*#' "$control/$script" | grep -E '(^|;)[[:space:]]*systemctl\b' | grep -qv daemon-reload; then
        fail "$script calls systemctl directly"
    fi
done
grep -q 'deb-systemd-helper update-state' "$control/postinst" || fail "postinst does not register the unit"
grep -q 'deb-systemd-helper purge' "$control/postrm" || fail "postrm does not purge the unit's state"
grep -q 'init-system-helpers' "$scratch/info" || fail "Depends lacks init-system-helpers"

# The documentation stands on its own: every relative link of the installed
# Markdown files names a file installed beside them.
for markdown in "$doc"/*.md; do
    for target in $(grep -o '](\([^)#:]*\))' "$markdown" | sed 's/^](//; s/)$//'); do
        [ -e "$doc/$target" ] || fail "$(basename "$markdown") links to $target, which is not installed"
    done
done

# The unit repairs the ownership of its directories before the agent starts,
# and keeps the cheap hardening.
grep -q '^ExecStartPre=+/bin/chown -R zenk-monitor-agent:zenk-monitor-agent /var/lib/zenk-monitor-agent' "$unit" ||
    fail "the unit does not give its state directory back to its user"
for directive in RemoveIPC=yes PrivateMounts=yes UMask=0027 PrivateIPC=yes ProtectProc=invisible; do
    grep -qx "$directive" "$unit" || fail "no $directive"
done

# lintian, where it is installed: no error and no warning.
if command -v lintian >/dev/null 2>&1; then
    lintian --fail-on error,warning "$deb" >"$scratch/lintian" 2>&1 || {
        cat "$scratch/lintian" >&2
        fail "lintian reports errors or warnings"
    }
else
    echo "note: lintian is not installed; the package is not linted"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; package contents:" >&2
    cat "$scratch/contents" >&2
    exit 1
fi
echo "package $(basename "$deb") checked"
