#!/usr/bin/env python3
"""Writes the starting seeds of every fuzz target into fuzz/corpus/<target>/,
from the project's own samples (rootfs/) and the cases its tests use.
Files already there are kept; run it again only to add these seeds back."""
import io, os, re, sys, tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)


def put(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


def read(path):
    with open(os.path.join(TOP, path), "rb") as f:
        return f.read()


def crc16(data):
    r = 0xFFFF
    for b in data:
        r ^= b << 8
        for _ in range(8):
            r = ((r << 1) ^ 0x1021) if r & 0x8000 else (r << 1)
            r &= 0xFFFF
    return r


def frame(mid, data):
    c = crc16(data)
    return b"TvMB" + bytes([mid, len(data)]) + bytes(data) + bytes([c & 0xFF, c >> 8]) + b"\r\n"


# Controller link: shortest data part of each message the panel decodes.
LENGTHS = {0x14: 0, 0x15: 9, 0x16: 11, 0x22: 27, 0x23: 17, 0x30: 22, 0x31: 33, 0x32: 33, 0x33: 33,
           0x34: 33, 0x35: 28, 0x50: 14, 0x51: 15, 0x52: 11, 0x53: 11, 0x54: 11, 0x60: 5, 0x61: 12,
           0x62: 12, 0x63: 32}
stream = b""
for mid, n in LENGTHS.items():
    data = bytes((mid * 7 + i * 13) & 0xFF for i in range(n))
    put("procbus", "frame-%02x" % mid, frame(mid, data))
    # The message-list reading: id, length, data.
    put("procbus", "msg-%02x" % mid, bytes([mid, n]) + data)
    stream += frame(mid, data)
put("procbus", "frame-controller-info", frame(0x16, bytes([2, 1, 0, 3, 4])))
put("procbus", "stream-all", b"\x00noise" + stream[:-3] + stream)
put("procbus", "frame-bad-crc", frame(0x22, bytes(27))[:-4] + b"\x00\x00\r\n")

# Settings files shipped in the root.
put("hx3cfg", "rootfs", read("rootfs/trelvan/config/hx3.cfg"))
put("hx3cfg", "continued", "a = 1\nb = two\n  more text\n# note\nc=3 # tail\nEndConfigFile\nd=4\n")
put("alertscfg", "rootfs", read("rootfs/trelvan/config/alerts.cfg"))
put("alertscfg", "template", '{"outS": {"disp": "%s output %d short", "snd": "beep.raw", "show": true,'
    ' "cnt": 2, "time": 5}, "dig1": {"disp": "Gate", "img": "gate.png", "clr": true}}')

# Daemon replies as the panel reads them.
for i, m in enumerate(re.findall(r'R"\((.*?)\)"', read("spreader-panel-gui/tests/wifi/RemoteSettingsTest.cpp").decode(), re.S)[:12]):
    put("wifireply", "remote-%02d" % i, m)
put("wifireply", "connection", "00:11:22:33:44:55,Depot,-52,10.0.0.7,255.255.255.0,10.0.0.1,10.0.0.1,0.0.0.0,1")
put("wifireply", "scan", "00:11:22:33:44:55,Depot,-52,4|\n66:77:88:99:aa:bb,Yard,-80,0|\n")
put("wifireply", "status", "Connected,Sending logs,Server reached,")
put("wifireply", "frames", 'get_scan;;a,b,-40,4|;;\x1b\nget_response;;{"server":{"id":"tid","val":"T1"}};;\x1b\n')

# Daemon socket commands.
for i, f in enumerate(["get_mac;;;;\x1b\n", "set_email;;a;b;;\x1b\n", "set_truckid;;trk1;;\x1b\n",
                       "set_mode;;2;;\x1b\n", "set_accesspoints;;Depot,secret,4|Yard,,0|;;\x1b\nget_scan;;;;\x1b\n",
                       "set_diagserver;;diag.example;;\x1b\nget_connection;;;;\x1b\nget_status;;;;\x1b\n",
                       "set_datapoint;;{\"a\":1};;\x1b\nget_response;;;;\x1b\n",
                       "set_datapoint_static;;{};;\x1b\nset_datapoint_dconf;;{};;\x1b\nset_clear;;1;;\x1b\n",
                       "set_tabletkey;;k;;\x1b\ncmd_reconnect;;;;\x1b\ncmd_reset;;;;\x1b\nget_version;;;;\x1b\n"]):
    put("wifidaemon", "frames-%02d" % i, f)

# Module replies: first byte picks the exchange (see the target).
STATUS = ("\r\nMAC=00:1d:c9:00:00:01 WSTATE=CONNECTED  MODE=INFRA\r\nBSSID=00:11:22:33:44:55 SSID=\"Depot\" "
          "CHANNEL=6 RSSI=-52 SECURITY=WPA2\r\nIP addr=10.0.0.7 SubNet=255.255.255.0 Gateway=10.0.0.1\r\n"
          "DNS1=10.0.0.1 DNS2=0.0.0.0\r\nRx Count=0     Tx Count=0\r\n0\r\n")
SCAN = ("\r\n    BSSID              SSID                     Channel  Type  RSSI Security\r\n"
        "00:11:22:33:44:55, Depot                   , 06,  INFRA , -52 , WPA2-PERSONAL\r\n"
        "66:77:88:99:aa:bb, Yard                    , 11,  INFRA , -80 , NONE\r\nNo.Of AP Found:2\r\n0\r\n")
put("wifimodule", "status", "\x00\r\n0\r\n")
put("wifimodule", "status-verbose", "\x00\r\nOK\r\n")
put("wifimodule", "version", "\x01\r\nAPP VERSION=2.5.1\r\nGEPS VERSION=2.5.1\r\n0\r\n")
put("wifimodule", "scan", "\x02" + SCAN)
put("wifimodule", "nstat", "\x03" + STATUS)
put("wifimodule", "dns", "\x04\r\nIP:10.0.0.9\r\n0\r\n")
put("wifimodule", "ping", "\x05\r\nReply from 10.0.0.1: bytes=56 time=3ms TTL=64\r\n0\r\n")
put("wifimodule", "tablet", "\x06\x1bS1{\"id\":\"a\",\"val\":1}\x1bE\r\nCONNECT 1 0 10.0.0.2\r\n\r\nDISCONNECT 1\r\n")
put("wifimodule", "tablet-during-command", "\x07\r\n7 CONNECT 1 0 10.0.0.2\r\n\x1bS1abc\x1bE\r\n0\r\n")
put("wifimodule", "http", "\x08\r\nIP              SubNet         Gateway\r\n0\r\n\r\n1\r\n0\r\n\x1bH1200 OK\r\n{}\x1bE\r\n0\r\n")
put("wifimodule", "reset", "\x09\r\nSerial2WiFi APP Reset-\r\n")

# Intel HEX: first byte picks the memory map and whether line checksums are mended.
def hexline(t, a, data):
    b = bytes([len(data), a >> 8, a & 0xFF, t]) + bytes(data)
    return ":" + b.hex().upper() + "%02X" % ((-sum(b)) & 0xFF) + "\n"

def hexdata(start, end, seed=0):
    s = ""
    for a in range(start, end, 16):
        s += hexline(0, a & 0xFFFF, [((a + k) * 7 + seed) & 0xFF for k in range(min(16, end - a))])
    return s

pic32 = hexline(4, 0, [0x1D, 0x00]) + hexdata(0x0FF0, 0x1030) + hexline(4, 0, [0x1F, 0xC0]) + hexdata(0, 0x40) + hexline(1, 0, [])
pic24 = hexline(4, 0, [0, 0]) + hexdata(0, 0x40) + hexdata(0x200, 0x240) + hexdata(0x7F0, 0x830) + hexline(1, 0, [])
stm = hexline(4, 0, [0x08, 0x00]) + hexdata(0x7F8, 0x818) + hexline(5, 0, [0x08, 0, 0x01, 0x01]) + hexline(1, 0, [])
small = hexdata(0x50, 0x70) + hexdata(0x2F8, 0x308) + hexline(2, 0, [0x10, 0]) + hexdata(0, 0x20) + hexline(1, 0, [])
unordered = hexdata(0x310, 0x320) + hexdata(0x300, 0x310) + hexdata(0x304, 0x30C, 5) + hexline(1, 0, []) + hexdata(0, 16)
for layout, name, text in [(0, "pic32", pic32), (1, "pic24", pic24), (2, "pic24-old", pic24), (3, "stm32", stm),
                           (4, "small-blocks", small), (4, "unordered", unordered)]:
    put("hexpage", name, bytes([layout]) + text.encode())
    put("hexpage", name + "-mended", bytes([layout | 0x80]) + text.encode())
put("hexrecords", "pic32", b"\x00" + pic32.encode())
put("hexrecords", "low", b"\x80" + (hexdata(0, 0x40) + hexline(1, 0, [])).encode())
put("hexrecords", "crlf", b"\x00" + (hexdata(0x100, 0x120) + hexline(1, 0, [])).replace("\n", "\r\n").encode())

# Update manifests and the installed versions.
put("manifest", "update", '{"updater":{"f":"TvUpdater","v":"3.10.0"},\n "kernel":{"f":"uImage","v":"4.1"},\n "gui":{"f":"guipkg","v":"2.0"}}')
put("manifest", "versions", '{"kernel":"4.0","rootfs":"r1","updater":"3.10.0","gui":"1.0","drivers":""}')
put("manifest", "modules", '{"cy1":[{"f":"cy.hex","v":"1.2"}],"ctrl":{"f":"ctrl.hex","v":"5.0","r":true},'
    '"s1":[{"f":"s.hex","v":"2"},{"f":"s2.hex","v":"3"}]}')

# Profile packages: the tar stream itself (the target compresses it).
def tarball(members):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as t:
        for name, kind, data in members:
            info = tarfile.TarInfo(name)
            info.type = kind
            if kind == tarfile.SYMTYPE:
                info.linkname = data
                data = b""
            info.size = len(data) if kind == tarfile.REGTYPE else 0
            t.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
    return buf.getvalue()

good = [("truckprofile.tvc", tarfile.REGTYPE, b'{"name":"T"}'), ("alerts.cfg", tarfile.REGTYPE, b"{}"),
        ("files", tarfile.DIRTYPE, b""), ("files/beep.wav", tarfile.REGTYPE, b"RIFF")]
put("profilearchive", "good", tarball(good))
put("profilearchive", "long-name", tarball([("files/" + "n" * 150, tarfile.REGTYPE, b"x")]))
put("profilearchive", "escape", tarball([("../etc/passwd", tarfile.REGTYPE, b"x")]))
put("profilearchive", "link", tarball([("files/l", tarfile.SYMTYPE, "/etc/shadow")]))
pax = io.BytesIO()
with tarfile.open(fileobj=pax, mode="w", format=tarfile.PAX_FORMAT) as t:
    info = tarfile.TarInfo("files/" + "p" * 120)
    info.size = 1
    t.addfile(info, io.BytesIO(b"x"))
put("profilearchive", "pax", pax.getvalue())

# system.cfg: the documents the configuration tests load (the full saved
# document of a fresh panel is kept in the corpus as seed-saved-*).
for i, m in enumerate(d for d in re.findall(r'R"\((.*?)\)"', read("spreader-panel-gui/tests/config/ConfigFileTest.cpp").decode(), re.S)
                      if d.startswith("{") and len(d) > 12):
    put("systemcfg", "test-%02d" % i, m)
