#!/usr/bin/env bash
# Installs what building, testing and running the bench needs on Debian 12.
# Only missing packages are installed; apt needs root, so sudo is used when we are not.
set -euo pipefail

packages=(
    cmake g++ ninja-build
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev
    # Qt Gui's CMake package looks for xkbcommon and, without it, configure
    # prints "Could NOT find XKB"; present, configure is quiet
    libxkbcommon-dev
    fonts-dejavu-core fonts-dejavu-extra
    # GoogleTest for the window's plain rules, which also run on Windows
    libgtest-dev
    # Qt's own texts in Portuguese (the bench and its tests)
    qt6-translations-l10n
    # What reads zentu-run's reports in its tests: prove (perl), junitparser, jq;
    # npm fetches tap-parser (scripts/tap-parser.sh).
    perl jq python3-junitparser
    # RE2 for zentu-run's expressions, found by pkg-config
    libre2-dev pkg-config
    # zentu-run's results database: SQLite, and the sqlite3 client its tests
    # read the file back with
    libsqlite3-dev sqlite3
    # libpq for its central database; the server and psql its tests start and read with
    libpq-dev postgresql
    # Qt Charts and Qt SVG for zentu-run's report (Debian 12's Qt Charts needs the
    # OpenGL development files it does not depend on), and the browser its test opens it in
    qt6-charts-dev qt6-svg-dev libqt6opengl6-dev chromium
    # libmicrohttpd for zentu-board's page and its event stream: it bounds
    # connections, their memory and their time, and holds a stream without a thread
    libmicrohttpd-dev
    # Qt's LinguistTools (lrelease at build time, lupdate) for the report's and
    # the queries' Portuguese
    qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
)
# Node.js and npm from Debian, unless some other Node.js with npm is there.
command -v npm >/dev/null || packages+=(nodejs npm)
for extra in "$@"; do
    case "$extra" in
    # xdotool types into the station under Xvfb as a scanner would.
    --run) packages+=(xvfb xauth xdotool) ;;
    # dpkg-shlibdeps and file for cpack's Debian generator, desktop-file-validate.
    --package) packages+=(dpkg-dev file desktop-file-utils lintian) ;;
    # libFuzzer comes with Clang's runtime; llvm-14 has llvm-cov for scripts/fuzz-coverage.sh.
    --fuzz) packages+=(clang-14 libclang-rt-14-dev llvm-14) ;;
    --format) packages+=(clang-format) ;;
    # bc and valgrind's callgrind for tests/benchmarks/bench_runner.sh.
    --bench) packages+=(bc valgrind) ;;
    # MinGW-w64 (64-bit, and 32-bit for the calling-convention check), Wine,
    # and GoogleTest's sources to build for Windows.
    --windows)
        packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-i686-win32 binutils-mingw-w64-i686
            wine wine64 googletest)
        ;;
    *)
        echo "usage: deps.sh [--run] [--package] [--fuzz] [--format] [--bench] [--windows]" >&2
        exit 2
        ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
