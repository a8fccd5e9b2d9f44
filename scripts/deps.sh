# Sourced by the scripts: installs the Debian packages named in $@ that are
# not installed yet (apt-get, through sudo when not root).
brenvik_install_missing() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq || true
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

# What building and testing need.
BRENVIK_BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config libgtest-dev
    qt6-base-dev libqt6svg6 libgl-dev xvfb xauth fonts-dejavu-core
    fonts-liberation2 fonts-comic-neue fonts-urw-base35 shared-mime-info desktop-file-utils
    qt6-translations-l10n libxcb1-dev libxkbcommon-dev)

# What bench/run needs besides: the benchmark library, SQLite as a library and
# as its command line to measure against, and strace to count the fsyncs.
BRENVIK_BENCH_PACKAGES=(libbenchmark-dev libsqlite3-dev sqlite3 strace)

# What scripts/screenshot needs besides: a virtual X server's tools to find,
# click, type into and capture the windows (and the window manager's list
# below).
BRENVIK_SCREENSHOT_PACKAGES=(xvfb xauth x11-utils xdotool imagemagick)

# What the window-manager pass of .ci/run (tests/wm/run) needs besides: a
# real window manager on the virtual X server, and xprop to see it is up.
BRENVIK_WINDOW_MANAGER_PACKAGES=(openbox x11-utils xvfb xauth)

# What building with clang needs besides (CXX=clang++ scripts/test).
BRENVIK_CLANG_PACKAGES=(clang)

# What scripts/tidy and formatting need besides.
BRENVIK_TIDY_PACKAGES=(clang-tidy clang-format python3)

# What the sanitizer and fuzzing passes of .ci/run need besides: clang with
# its sanitizer and libFuzzer run-time libraries.
BRENVIK_SANITIZER_PACKAGES=(clang libclang-rt-14-dev)

# What CI needs besides, for the tests that are skipped without it:
# LibreOffice Calc without a display (the spreadsheet round trip of
# brenvik-db's CSV) and bash-completion's helpers (brenvik-db's completion).
BRENVIK_CI_PACKAGES=(libreoffice-calc-nogui bash-completion)

# What scripts/package needs besides: Debian's build flags, its package
# checker, and the checkers of the desktop entry and the AppStream metadata.
BRENVIK_PACKAGE_PACKAGES=(dpkg-dev lintian desktop-file-utils appstream)

# What the screen-reader pass of .ci/run (tests/a11y/run) needs besides: the
# accessibility bus and its registry, a D-Bus session, and Python's AT-SPI
# bindings to read the program as a screen reader does.
BRENVIK_ACCESSIBILITY_PACKAGES=(at-spi2-core dbus dbus-x11 python3-gi gir1.2-atspi-2.0 xvfb xauth)

# What the installed program needs at run time besides the libraries it links
# (the package finds those itself): the SVG image plugin, Qt's translations,
# the fonts the windows are drawn in, and the desktop's tools for opening
# files and for the file types. CMakeLists.txt reads this list for the
# package's dependencies.
BRENVIK_RUNTIME_PACKAGES=(libqt6svg6 qt6-translations-l10n fonts-dejavu-core fonts-liberation2
    xdg-utils shared-mime-info desktop-file-utils)

# The faces nearest to those the About box was drawn in, which the package
# recommends: without them the box falls back to Liberation Sans.
BRENVIK_RECOMMENDED_PACKAGES=(fonts-comic-neue fonts-urw-base35)
