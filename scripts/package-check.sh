#!/usr/bin/env bash
# Builds the Debian packages (zentu-bench, libzentu1, libzentu-dev), checks
# them by Debian's rules (each holds exactly its files, the right Depends,
# lintian without errors), unpacks them into a scratch prefix and starts what
# they installed from there: no search path of theirs is empty or relative, the
# bench finds its library beside it, the library reaches the simulator, and the
# bench comes up under Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
    echo "package-check: FAILED: $*" >&2
    exit 1
}

bash scripts/deps.sh --package

build=build-package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=OFF
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
libdir=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
packages=(zentu-bench libzentu1 libzentu-dev)

# What each package holds besides its copyright and changelog, exactly: no
# test program, benchmark or internal library. A new file joins its package's
# list; LIBRARY stands for the file the link libZentu.so.1 names.
own_files() {
    case $1 in
    zentu-bench)
        cat <<EOF
/usr/bin/zentu-bench
/usr/bin/zentu-run
/usr/bin/zentu-sim
/usr/bin/zentu-station
/usr/libexec/zentu/zentu-report
/usr/libexec/zentu/zentu-worker
/usr/share/applications/zentu-bench.desktop
/usr/share/applications/zentu-station.desktop
/usr/share/icons/hicolor/256x256/apps/zentu-bench.png
/usr/share/icons/hicolor/scalable/apps/zentu-bench.svg
/usr/share/man/man1/zentu-bench.1.gz
/usr/share/man/man1/zentu-run.1.gz
/usr/share/man/man1/zentu-sim.1.gz
/usr/share/man/man1/zentu-station.1.gz
EOF
        ;;
    libzentu1)
        cat <<EOF
/usr/$libdir/libZentu.so.1
/usr/$libdir/LIBRARY
/usr/$libdir/zentu/libzentu-dialog.so
EOF
        ;;
    libzentu-dev)
        cat <<EOF
/usr/$libdir/libZentu.so
/usr/include/Zentu.h
EOF
        ;;
    esac
}

scratch=$(mktemp -d)
sim_pid=""
bench_pid=""
cleanup() {
    [ -n "$bench_pid" ] && kill -TERM "$bench_pid" 2>/dev/null
    [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

debs=()
for package in "${packages[@]}"; do
    deb=$build/${package}_${version}_$arch.deb
    [ -f "$deb" ] || fail "cpack made no $deb"
    debs+=("$deb")
    echo "package: $deb, $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
    echo "  Depends: $(dpkg-deb -f "$deb" Depends)"
    dpkg-deb -x "$deb" "$scratch/$package"
    dpkg-deb -x "$deb" "$scratch/root"
done
library=$(readlink "$scratch/libzentu1/usr/$libdir/libZentu.so.1") ||
    fail "libzentu1 has no libZentu.so.1 link"

for package in "${packages[@]}"; do
    expected=$( (own_files "$package" | sed "s|/LIBRARY\$|/$library|"
        echo "/usr/share/doc/$package/changelog.gz"
        echo "/usr/share/doc/$package/copyright") | sort)
    found=$(cd "$scratch/$package" && find . ! -type d | sed 's/^\.//' | sort)
    if [ "$found" != "$expected" ]; then
        echo "not to be shipped in $package:" $(comm -13 <(echo "$expected") <(echo "$found")) >&2
        echo "missing from $package:" $(comm -23 <(echo "$expected") <(echo "$found")) >&2
        fail "$package does not hold exactly its files"
    fi
    changelog=$(zcat "$scratch/$package/usr/share/doc/$package/changelog.gz" | head -1)
    [[ $changelog == "zentu-bench ($version) "* ]] ||
        fail "$package's changelog does not begin with version $version: '$changelog'"
done

# Between the packages: the programs and the header need this very library;
# the library and the programs need Qt, the runner libpq; the bench recommends
# Wayland's plugin.
depends() { dpkg-deb -f "$build/${1}_${version}_$arch.deb" "${2:-Depends}"; }
for package in zentu-bench libzentu-dev; do
    [[ $(depends $package) == *"libzentu1 (= $version)"* ]] ||
        fail "$package does not depend on libzentu1 (= $version): '$(depends $package)'"
done
for package in zentu-bench libzentu1; do
    [[ $(depends $package) == *libqt6widgets6* ]] ||
        fail "$package's Depends lacks the Qt libraries: '$(depends $package)'"
done
# libpq, loaded only when a server is named, is no link dpkg-shlibdeps sees.
[[ $(depends zentu-bench) == *libpq5* ]] || fail "zentu-bench does not depend on libpq5"
[[ $(depends zentu-bench Recommends) == *qt6-wayland* ]] ||
    fail "zentu-bench does not recommend qt6-wayland"
dpkg-deb --ctrl-tarfile "$build/libzentu1_${version}_$arch.deb" | tar -xO ./shlibs |
    grep -qx "libZentu 1 libzentu1 (>= $version)" || fail "libzentu1 has no shlibs entry"

# Debian's rules: no lintian error (the warnings kept are in docs/maintaining.md).
lintian_log=$scratch/lintian.log
status=0
lintian --fail-on error "${debs[@]}" >"$lintian_log" 2>&1 || status=$?
grep -v 'running with root privileges' "$lintian_log" || true
[ "$status" -eq 0 ] || fail "lintian reports errors"
echo "lintian: no errors"

prefix=$scratch/root/usr

# No installed program or library searches the directory it is started in.
bash scripts/runpath-check.sh "$scratch/root" || fail "an installed file has an empty or relative search path"

readelf -d "$prefix/$libdir/$library" | grep -q 'SONAME.*\[libZentu\.so\.1\]' ||
    fail "$library has no soname libZentu.so.1"
for entry in zentu-bench zentu-station; do
    desktop-file-validate "$prefix/share/applications/$entry.desktop" ||
        fail "$entry.desktop is not a valid desktop entry"
done
gzip -t "$prefix"/share/man/man1/*.gz || fail "a manual page is not valid gzip"

# The bench must take its library from the prefix it lies in, with no help.
unset LD_LIBRARY_PATH
resolved=$(ldd "$prefix/bin/zentu-bench" | sed -n 's/^\s*libZentu\.so\.1 => \(\/\S*\) .*/\1/p')
[ -n "$resolved" ] || fail "ldd finds no libZentu.so.1 for the installed bench"
[ "$(realpath "$resolved")" = "$(realpath "$prefix/$libdir/libZentu.so.1")" ] ||
    fail "the installed bench takes $resolved, not the library of its own prefix"
if ldd "$prefix/bin/zentu-bench" "$prefix/bin/zentu-station" "$prefix/bin/zentu-sim" |
    grep 'not found'; then
    fail "a library of the installed programs is missing"
fi
echo "ldd: libZentu.so.1 => $resolved"

# The installed library, through the installed header and link, talks to the
# installed simulator.
export ZENTU_PORT_DIR=$scratch/ports
coproc SIM { exec "$prefix/bin/zentu-sim" --port PKGCHECK --firmware pkgcheck 2>"$scratch/sim.log"; }
sim_pid=$SIM_PID
if ! read -r -t 10 ready <&"${SIM[0]}" || [[ $ready != ready* ]]; then
    cat "$scratch/sim.log" >&2
    fail "the installed zentu-sim did not start"
fi
cat >"$scratch/probe.c" <<'EOF'
#include <Zentu.h>
#include <stdio.h>
#include <string.h>

int main(void)
{
    char text[ZENTU_TEXT_SIZE] = "";
    if (openCom(text, "PKGCHECK") != 0) {
        printf("openCom: %s\n", text);
        return 1;
    }
    if (!checkConnectionStatus() || getVersionInfo(text) <= 0 || strcmp(text, "pkgcheck") != 0) {
        printf("the device did not answer as the simulator does: '%s'\n", text);
        return 1;
    }
    closeCom();
    finalize();
    return 0;
}
EOF
cc -Wall -o "$scratch/probe" "$scratch/probe.c" -I"$prefix/include" -L"$prefix/$libdir" -lZentu \
    -Wl,-rpath,"$prefix/$libdir" || fail "a program against the installed Zentu.h does not build"
"$scratch/probe" || fail "the installed library did not reach the installed simulator"
echo "library: the installed simulator answered"

# Its own options need no display.
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/zentu-bench" --version)" = "zentu-bench $version" ] ||
    fail "the installed zentu-bench --version does not print its version"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/zentu-station" --version)" = "zentu-station $version" ] ||
    fail "the installed zentu-station --version does not print its version"

# The installed bench comes up: no missing library, no crash at start.
QT_QPA_PLATFORM=offscreen "$prefix/bin/zentu-bench" >"$scratch/bench.log" 2>&1 &
bench_pid=$!
sleep 3
if ! kill -0 "$bench_pid" 2>/dev/null; then
    wait "$bench_pid" && status=0 || status=$?
    bench_pid=""
    cat "$scratch/bench.log" >&2
    fail "the installed bench ended within 3 s (exit status $status)"
fi
kill -TERM "$bench_pid"
wait "$bench_pid" 2>/dev/null || true
bench_pid=""
echo "bench: the installed zentu-bench was still running after 3 s"

echo "quit" >&"${SIM[1]}"
wait "$sim_pid" || fail "the installed zentu-sim did not end cleanly on quit"
sim_pid=""
echo "package-check: OK"
