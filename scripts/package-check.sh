#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch prefix and starts what it
# installed from there: the package holds exactly the shipped files, the bench
# finds its library beside it, the library reaches the simulator, and the bench
# comes up under Qt's offscreen platform.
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
rm -f "$build"/zentu-bench_*.deb
(cd "$build" && cpack -G DEB)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/zentu-bench_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "cpack made no $deb"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libqt6widgets6* ]] || fail "Depends lacks the Qt libraries: '$depends'"
echo "package: $deb, $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo "Depends: $depends"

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
dpkg -x "$deb" "$scratch/root"
prefix=$scratch/root/usr
libdir=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
library=$(readlink "$prefix/$libdir/libZentu.so.1") || fail "the package has no libZentu.so.1 link"

# Only the shipped things: no test program, benchmark or internal library.
expected=$(sort <<EOF
/usr/bin/zentu-bench
/usr/bin/zentu-sim
/usr/bin/zentu-run
/usr/$libdir/libZentu.so
/usr/$libdir/libZentu.so.1
/usr/$libdir/zentu/libzentu-dialog.so
/usr/$libdir/$library
/usr/include/Zentu.h
/usr/share/applications/zentu-bench.desktop
/usr/share/icons/hicolor/scalable/apps/zentu-bench.svg
/usr/share/man/man1/zentu-bench.1.gz
/usr/share/man/man1/zentu-sim.1.gz
/usr/share/man/man1/zentu-run.1.gz
EOF
)
found=$(cd "$scratch/root" && find . ! -type d | sed 's/^\.//' | sort)
if [ "$found" != "$expected" ]; then
    echo "not to be shipped:" $(comm -13 <(echo "$expected") <(echo "$found")) >&2
    echo "missing:" $(comm -23 <(echo "$expected") <(echo "$found")) >&2
    fail "the package does not hold exactly the shipped files"
fi

readelf -d "$prefix/$libdir/$library" | grep -q 'SONAME.*\[libZentu\.so\.1\]' ||
    fail "$library has no soname libZentu.so.1"
desktop-file-validate "$prefix/share/applications/zentu-bench.desktop" ||
    fail "zentu-bench.desktop is not a valid desktop entry"
gzip -t "$prefix"/share/man/man1/*.gz || fail "a manual page is not valid gzip"

# The bench must take its library from the prefix it lies in, with no help.
unset LD_LIBRARY_PATH
resolved=$(ldd "$prefix/bin/zentu-bench" | sed -n 's/^\s*libZentu\.so\.1 => \(\/\S*\) .*/\1/p')
[ -n "$resolved" ] || fail "ldd finds no libZentu.so.1 for the installed bench"
[ "$(realpath "$resolved")" = "$(realpath "$prefix/$libdir/libZentu.so.1")" ] ||
    fail "the installed bench takes $resolved, not the library of its own prefix"
if ldd "$prefix/bin/zentu-bench" "$prefix/bin/zentu-sim" | grep 'not found'; then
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
