#!/usr/bin/env bash
# Builds the panel and runs it against the simulated controller, with the WiFi
# daemon on a simulated WiFi module, in a throw-away system root. Ctrl-C ends
# everything. DEMO_SECONDS=n stops the panel after n s. The terminal shows what a
# person watching the panel notices; DEMO_VERBOSE=1 shows all traffic and logs.
set -euo pipefail
cd "$(dirname "$0")"
SRC=$PWD
./scripts/install-deps.sh
BUILD=${TV_DEMO_BUILD:-build-demo}
cmake -S . -B "$BUILD" -G Ninja -DTV_SANITIZE=OFF -DTV_BUILD_TESTS=ON -DTV_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD" --target TvMain TvSimController TvWifi TvSimWifiModule asound_module_ctl_tvmixer

VERBOSE=${DEMO_VERBOSE:-0}
[ "$VERBOSE" = 1 ] && PEER_OPTS=(--verbose) || PEER_OPTS=()
# Of the panel's own output, the lines that tell of a page shown, a
# configuration block sent or an alert raised or cleared.
panel_events() {
    if [ "$VERBOSE" = 1 ]; then cat; else grep --line-buffered -E '^(Page [0-9]+ shown|Sending CFG |Alert [^ ]+ (raised|cleared))'; fi
}
# The daemon's log: the simulated module tells of its joins and access point.
daemon_events() {
    if [ "$VERBOSE" = 1 ]; then cat; else cat >/dev/null; fi
}
verbose_note() { [ "$VERBOSE" != 1 ] || echo "demo: $*"; }

ROOT=$(mktemp -d /tmp/tvdemo.XXXXXX)
SIM_PID=""
PANEL_PID=""
WIFI_SIM_PID=""
WIFI_PID=""
cleanup() {
    trap - EXIT INT TERM
    [ -n "$PANEL_PID" ] && kill "$PANEL_PID" 2>/dev/null && wait "$PANEL_PID" 2>/dev/null || true
    # The truck stops with the panel, not after the daemon's slower goodbye.
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null || true
    [ -n "$WIFI_PID" ] && kill "$WIFI_PID" 2>/dev/null && wait "$WIFI_PID" 2>/dev/null || true
    [ -n "$WIFI_SIM_PID" ] && kill "$WIFI_SIM_PID" 2>/dev/null && wait "$WIFI_SIM_PID" 2>/dev/null || true
    # The panel's exit commands run in the background for a moment longer.
    sleep 0.5
    rm -rf "$ROOT" 2>/dev/null || { sleep 1; rm -rf "$ROOT"; }
}
trap cleanup EXIT
trap 'echo; echo "demo: stopping"; exit 0' INT TERM

cp -a rootfs/. "$ROOT/"
mkdir -p "$ROOT"/{tmp,trelvan/logs,trelvan/tmp,trelvan/config,mnt/usb,dev,proc,sys,etc/zoneinfo,usr/bin,home}
export TV_SYSROOT="$ROOT"
# The panel halts or reboots the board when it ends: stand-ins take those commands.
export PATH="$SRC/testing/stubs:$PATH"
export TV_STUB_LOG="$ROOT/stub.log"
# Qt's own runtime folder, so it need not say it made one up.
export XDG_RUNTIME_DIR="$ROOT/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# Without a working sound card, ALSA plays into its null device instead and
# the volume goes to a stand-in mixer.
if ! aplay -l 2>/dev/null | grep -q "^card "; then
    export HOME="$ROOT/home"
    sed "s|@MIXER@|$(cd "$BUILD" && pwd)/testing/libasound_module_ctl_tvmixer.so|" testing/alsa/asoundrc-null \
        >"$HOME/.asoundrc"
fi

PORT="$ROOT/dev/ttyAPP0"
# The controller's terminal takes the panel's hardware keys (n, p, ...).
if [ -t 0 ]; then
    "$BUILD/testing/TvSimController" --link "$PORT" "${PEER_OPTS[@]}" --keys </dev/tty &
else
    "$BUILD/testing/TvSimController" --link "$PORT" "${PEER_OPTS[@]}" &
fi
SIM_PID=$!
for _ in $(seq 50); do [ -L "$PORT" ] && break; sleep 0.1; done
[ -L "$PORT" ] || { echo "demo: the simulated controller did not start"; exit 1; }

WIFI_PORT="$ROOT/dev/ttyAPP1"
"$BUILD/testing/TvSimWifiModule" --link "$WIFI_PORT" "${PEER_OPTS[@]}" &
WIFI_SIM_PID=$!
for _ in $(seq 50); do [ -L "$WIFI_PORT" ] && break; sleep 0.1; done
[ -L "$WIFI_PORT" ] || { echo "demo: the simulated WiFi module did not start"; exit 1; }

# The shipped sample, pointed at the simulated controller and the throw-away root.
sed -e "s|^up_mbus *=.*|up_mbus = $PORT|" \
    -e "s|^ub_mbus *=.*|ub_mbus = 460800|" \
    -e "s|^up_wifi *=.*|up_wifi = $WIFI_PORT|" \
    -e "s|^ub_wifi *=.*|ub_wifi = 115200|" \
    -e "s|^dir *=.*|dir = $ROOT/trelvan/|" \
    -e "s|^debug *=.*|debug = 1|" \
    rootfs/trelvan/config/hx3.cfg >"$ROOT/trelvan/config/hx3.cfg"
# A configured truck (bodies, named products, functions, hot buttons), so the
# operating screen opens working instead of on the defaults.
cp testing/demo/system.cfg "$ROOT/trelvan/config/system.cfg"
# The daemon installs this on the module at start (it refuses anything shorter
# than a real certificate); the simulated servers never check it.
[ -e "$ROOT/trelvan/config/cacert.pem" ] ||
    printf '%s\n' "-----BEGIN CERTIFICATE-----" "MIIBdemo$(printf 'Q%.0s' $(seq 120))" \
        "-----END CERTIFICATE-----" >"$ROOT/trelvan/config/cacert.pem"

if [ -n "${DISPLAY:-}" ]; then
    PLATFORM=xcb
    echo "demo: opening the panel's window on $DISPLAY; Ctrl-C to stop"
else
    PLATFORM="vnc:size=480x272:port=${DEMO_VNC_PORT:-5900}"
    echo "demo: no DISPLAY; the panel runs on Qt's vnc platform: connect a VNC viewer to localhost:${DEMO_VNC_PORT:-5900}; Ctrl-C to stop"
fi
verbose_note "root $ROOT; controller on $PORT; WiFi module on $WIFI_PORT"

# The WiFi daemon waits for the panel on its socket, so it starts first.
"$BUILD/wifi/TvWifi" > >(daemon_events) 2>&1 &
WIFI_PID=$!
verbose_note "WiFi daemon started (pid $WIFI_PID)"
for _ in $(seq 50); do [ -S "$ROOT/tmp/wifi.sock" ] && break; sleep 0.1; done
[ -S "$ROOT/tmp/wifi.sock" ] || echo "demo: the WiFi daemon's socket is not there yet; the panel will keep trying"

"$BUILD/spreader-panel-gui/TvMain" -qws -platform "$PLATFORM" > >(panel_events) 2>&1 &
PANEL_PID=$!
if [ -n "${DEMO_SECONDS:-}" ]; then
    for _ in $(seq "$DEMO_SECONDS"); do
        kill -0 "$PANEL_PID" 2>/dev/null || break
        sleep 1
    done
    kill -TERM "$PANEL_PID" 2>/dev/null || true
fi
wait "$PANEL_PID" || true
PANEL_PID=""
# No commands, no file: the shell says nothing of it.
EXIT_COMMANDS=$(tr '\n' ';' 2>/dev/null <"$ROOT/stub.log" || true)
echo "demo: panel ended${EXIT_COMMANDS:+; commands it gave on the way out: $EXIT_COMMANDS}"
