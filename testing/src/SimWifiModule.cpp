/*
 * Acts as a serial WiFi module behind a pseudo terminal. The reader thread collects bytes from the
 * line, process() splits them into command lines and ESC frames, and answer() changes the
 * simulated state and replies through send(). Output that must wait, be paced or pause goes
 * through a queue that the writer thread empties. The state is guarded by `m` and the output by
 * `outLock`; code that needs both takes `m` first. Handlers supplied by a test run on the reader
 * thread with `m` released, so they may call back into the module.
 */
#include "SimWifiModule.h"

#include "PtyPair.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace {
const char ESC = 27;
using Clock = std::chrono::steady_clock;

// Delay of the answer being written by the module's reader thread: every
// byte said while one command is handled goes out that late.
thread_local int answerDelayMs = 0;

// The B constants are codes and not necessarily the speeds themselves, so they need a table. A
// speed that is not listed gives 0, which rate() takes as unpaced and send() as a mismatch with
// any non-zero module speed.
int speedToInt(speed_t s)
{
    static const struct {
        speed_t s;
        int v;
    } table[] = {{B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
                 {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B576000, 576000},
                 {B921600, 921600}};
    for (const auto &e : table)
        if (e.s == s)
            return e.v;
    return 0;
}

// A string shorter than the prefix does not match, and an empty prefix matches every string, so a
// rule with an empty prefix applies to all commands.
bool startsWith(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}
} // namespace

// Holds the whole simulation, with the public methods as thin locked wrappers around it. send()
// may be called with or without `m`, because it takes `outLock` itself and the speeds it reads are
// atomic. Nothing that holds `outLock` may go on to take `m`, or the two threads could block each
// other.
struct SimWifiModule::Impl {
    PtyPair pty;
    int slaveFd = -1; // for reading the port speed the driver set
    std::thread reader;
    std::thread writer;
    std::atomic<bool> stop{false};
    std::atomic<bool> readerDone{false};
    std::atomic<bool> writerDone{false};

    std::mutex m; // guards everything below but the output queue
    std::condition_variable cv;

    // Output: bytes go straight to the line while nothing waits, else
    // through a queue that the writer thread empties in order, each piece
    // not before its time and no faster than the line rate.
    struct Piece {
        // Earliest time of writing. Only the front piece is looked at, so a piece that is due
        // sooner still waits behind a delayed one and the order of the bytes is kept.
        Clock::time_point due;
        std::string bytes;
        size_t pauseAt = 0; // a pause on the line after this many bytes
        int pauseMs = 0;
    };
    std::mutex outLock; // guards the output state below
    std::condition_variable outCv;
    std::deque<Piece> outQ;
    // Counts queued bytes and those of the piece being written; tcpSend() waits on it to slow a
    // fast sender.
    size_t outBytes = 0;
    // True while the writer has taken a piece out of the queue and works without `outLock`. An
    // empty queue alone does not mean that the line is idle.
    bool writing = false;
    bool hold = false;
    // PORT_SPEED means that the rate follows the speed set on the port, 0 means unpaced, and other
    // values are bytes a second.
    std::atomic<int> lineRate{PORT_SPEED};
    // The fixed seed gives the same sequence of cuts in every run.
    unsigned rng = 12345;

    bool echo = true;
    bool verbose = true;
    // With 0 the speed comparison is off and bytes pass unharmed at any port speed.
    std::atomic<int> baud{FACTORY_BAUD};
    std::string mac = "00:1d:c9:10:20:30";
    std::string ver = "2.5.1";
    std::vector<Network> nets;
    int chunk = 1024;
    StatusLine statusLine = StatusLine::CODE_ONLY;
    std::map<std::string, std::string> dns;
    int pingReplies = 4;
    int traceHops = 3;

    // Network state
    bool assoc = false;
    int wm = 0;
    int wsec = 1;
    bool dhcpClient = true;
    bool dhcpServer = false;
    std::string psk, pskSsid;
    std::string wepKey;
    // The network of the present or last association.
    std::string ssid, bssid, ip = "0.0.0.0", subnet = "0.0.0.0", gateway = "0.0.0.0";
    // Kept as a positive magnitude; status() puts the minus sign in front.
    int rssi = 0;
    IdleReport idleReport = IdleReport::NAME_EMPTY;
    bool validation = false;
    int httpsRefused = 0;

    // Overrides
    std::map<std::string, std::string> failures;
    std::vector<std::string> silenced;
    std::map<std::string, std::string> raws;
    std::map<std::string, std::string> rawsOnce;
    std::vector<std::string> resetPrefixes;
    int joinDelayMs = 0;
    int resetCount = 0;
    struct DelayRule {
        std::string prefix;
        int ms;
        int times;
    };
    // Sorted by setAnswerDelay() with the longest prefix first, which delayFor() relies on.
    std::vector<DelayRule> delays;

    // HTTP
    HttpHandler httpHandler;
    std::map<int, std::string> headers;
    struct Conn {
        std::string host, port;
        bool ssl = false;
    };
    std::map<char, Conn> httpConns;
    std::vector<HttpRequest> requests;

    // TCP server
    bool tcpRunning = false;
    char serverCid = '0';
    std::string tcpPort;
    // Gathers what was sent to each connection id. It is not emptied on disconnect, so a later
    // client with the same id adds to the same text.
    std::map<char, std::string> tcpIn;
    std::vector<char> tcpClients;
    TcpDataHandler tcpHandler;
    int refusedFrames = 0;

    std::string cert;
    std::string stray;
    std::vector<std::string> cmds;

    // Reader state
    std::string in;
    // Bytes of a pending ESC frame: 'H' body, 'W' certificate.
    long expectBody = -1;
    // Which ESC frame the last command announced. It stays set until the frame's bytes have all
    // arrived, while expectBody is -1 until the frame's head has been seen.
    char expectKind = 0;
    long pendingSize = 0;
    bool discardBody = false; // a POST whose command got an overridden answer
    HttpRequest pendingPost;
    char pendingCid = 0;

    // Sends bytes as a serial line delivers them. At a port speed other than
    // the module's, the bytes arrive garbled.
    // A pause inside the bytes (pauseMs after pauseAt of them) is a pause on
    // the line: nothing else the module sends comes between the two parts.
    void send(const std::string &bytes, size_t pauseAt = 0, int pauseMs = 0)
    {
        std::string out = bytes;
        // Sets the high four bits and keeps the low four, so "OK" (4F 4B) arrives as FF FB. The
        // speeds are compared when the bytes are handed over, not when a queued piece is written.
        if (baud != 0 && portSpeed() != baud)
            for (char &c : out)
                c = static_cast<char>(0xF0 | (static_cast<unsigned char>(c) & 0x0F));
        std::lock_guard<std::mutex> g(outLock);
        // The short way is open only if nothing could be overtaken and no timing is asked for. The
        // write happens under `outLock`, so no other sender can get between the bytes.
        if (!hold && outQ.empty() && !writing && answerDelayMs <= 0 && rate() == 0 && pauseMs <= 0) {
            writeCut(out);
            return;
        }
        outQ.push_back({Clock::now() + std::chrono::milliseconds(answerDelayMs), out, pauseAt, pauseMs});
        outBytes += out.size();
        outCv.notify_all();
    }

    // In one or two pieces cut at varying places, a short pause apart: a
    // serial line is quick, and the driver's shortest waits are a few
    // milliseconds. The caller holds `outLock` or is the writer thread.
    void writeCut(const std::string &out)
    {
        rng = rng * 1103515245u + 12345u;
        // Roughly one time in three the text goes out whole; otherwise the cut lies between 1 and
        // size - 1, for six bytes at 1 to 5. The size test comes first because a single byte would
        // make the divisor zero.
        size_t cut = out.size() < 2 || (rng >> 20) % 3 == 0 ? out.size() : 1 + (rng >> 8) % (out.size() - 1);
        pty.write(out.substr(0, cut));
        if (cut < out.size()) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            pty.write(out.substr(cut));
        }
    }

    // At the line rate: slices of about 10 ms of the line, each written when
    // the line has carried the ones before.
    void writePaced(const std::string &out, int rate)
    {
        // At 11520 bytes a second a slice is 115 bytes. The lower limit of 1 keeps a rate below
        // 100 from giving an empty slice and a loop that does not advance.
        const size_t slice = std::max(1, rate / 100);
        const auto start = Clock::now();
        for (size_t done = 0; done < out.size() && !stop; done += slice) {
            const std::string part = out.substr(done, slice);
            pty.write(part);
            // Reckoned from the start of the text and not from the last slice, so late wake-ups do
            // not add up. At 11520 bytes a second, 1152 bytes are through after 100 ms.
            const auto next = start + std::chrono::microseconds(
                                          static_cast<long long>(done + part.size()) * 1000000 / rate);
            std::this_thread::sleep_until(next);
        }
    }

    void writerLoop()
    {
        std::unique_lock<std::mutex> lk(outLock);
        while (!stop) {
            if (hold || outQ.empty()) {
                // The waits are limited to 50 ms so that the loop sees `stop` even if it missed
                // the notification.
                outCv.wait_for(lk, std::chrono::milliseconds(50));
                continue;
            }
            const auto now = Clock::now();
            if (outQ.front().due > now) {
                outCv.wait_until(lk, std::min(outQ.front().due, now + std::chrono::milliseconds(50)));
                continue;
            }
            const Piece piece = std::move(outQ.front());
            const std::string &bytes = piece.bytes;
            outQ.pop_front();
            // Must be set before the lock is released, or send() would see an empty queue and
            // write directly into the middle of this piece.
            writing = true;
            const int r = rate();
            // Writing can take long at a slow rate. Without the lock, other threads can go on
            // queueing meanwhile.
            lk.unlock();
            auto write = [&](const std::string &part) {
                if (r > 0)
                    writePaced(part, r);
                else
                    writeCut(part);
            };
            // Nothing else gets into the gap, because `writing` stays true and sends the other
            // output to the queue.
            if (piece.pauseMs > 0 && piece.pauseAt < bytes.size()) {
                write(bytes.substr(0, piece.pauseAt));
                std::this_thread::sleep_for(std::chrono::milliseconds(piece.pauseMs));
                write(bytes.substr(piece.pauseAt));
            } else {
                write(bytes);
            }
            lk.lock();
            // Lowered only now, after the bytes have been written, so that tcpSend() is held back
            // by the line and not merely by the queue.
            outBytes -= bytes.size();
            writing = false;
            outCv.notify_all();
        }
        writerDone = true;
    }

    // Bytes a second the line carries now; 0: unpaced.
    int rate()
    {
        // At a followed port speed a byte counts as ten bits, the usual start bit, eight data bits
        // and stop bit: 115200 gives 11520 bytes a second.
        const int r = lineRate;
        if (r != PORT_SPEED)
            return r;
        const int speed = portSpeed();
        return speed > 0 ? speed / 10 : 0;
    }

    // Factory state; the caller holds `m`.
    void factoryState()
    {
        // Only what the driver configured goes back; the networks, addresses and overrides set by
        // the test stay. The speed returns to the factory value too, so a banner sent afterwards
        // arrives garbled if the port is set to another speed.
        echo = true;
        verbose = true;
        baud = FACTORY_BAUD;
        assoc = false;
        ssid.clear();
        bssid.clear();
        wm = 0;
        wsec = 1;
        psk.clear();
        pskSsid.clear();
        wepKey.clear();
        dhcpClient = true;
        dhcpServer = false;
        tcpRunning = false;
        tcpClients.clear();
        httpConns.clear();
        headers.clear();
        cert.clear();
        validation = false;
        expectBody = -1;
        expectKind = 0;
        discardBody = false;
        pendingCid = 0;
        ++resetCount;
    }
    static std::string banner() { return "\r\nSerial2WiFi APP Reset-\r\n"; }
    std::string closedNotice(char cid) { return std::string(verbose ? "\r\nDISCONNECT " : "\r\n8 ") + cid + "\r\n"; }

    int portSpeed()
    {
        // Asks the terminal for the speed that was last set on it. 0 stands for a failed call as
        // well as for a speed missing from the table.
        termios t{};
        if (slaveFd < 0 || tcgetattr(slaveFd, &t) != 0)
            return 0;
        return speedToInt(cfgetospeed(&t));
    }

    std::string ok() { return verbose ? "\r\nOK\r\n" : "\r\n0\r\n"; }
    std::string err() { return verbose ? "\r\nERROR\r\n" : "\r\n1\r\n"; }
    std::string invalid() { return verbose ? "\r\nERROR: INVALID INPUT\r\n" : "\r\n2\r\n"; }
    // Text reply: the result line's CR LF also ends the text.
    std::string text(const std::string &t) { return "\r\n" + t + (verbose ? "\r\nOK\r\n" : "\r\n0\r\n"); }
    // Result line for a numeric code in the current form.
    std::string result(char code)
    {
        if (!verbose)
            return std::string("\r\n") + code + "\r\n";
        // The worded form knows three results only, so a code other than 0 and 2 reads as ERROR,
        // while the numeric form passes the code on unchanged.
        return code == '0' ? ok() : code == '2' ? invalid() : err();
    }

    void loop()
    {
        while (!stop) {
            std::string got = pty.read(20);
            // An empty read leads back to the loop's test of `stop`.
            if (got.empty())
                continue;
            const int r = rate();
            // The sleep comes before the lock is taken, so a slow line does not keep the test's
            // threads from the state.
            if (r > 0) // the line brought these bytes no faster than its rate
                std::this_thread::sleep_for(
                    std::chrono::microseconds(static_cast<long long>(got.size()) * 1000000 / r));
            std::unique_lock<std::mutex> lk(m);
            in += got;
            process(lk);
        }
        readerDone = true;
    }

    // The lowest connection id that no connection holds; 0 when all sixteen
    // are taken. The caller holds `m`.
    char freeCid()
    {
        // HTTP connections, the TCP server and its clients share one set of ids. With the server
        // on 0 and one client on 1, the next connection of either kind gets 2, and a closed id is
        // handed out again.
        for (char c : std::string("0123456789abcdef"))
            if (!httpConns.count(c) && !(tcpRunning && c == serverCid) &&
                std::find(tcpClients.begin(), tcpClients.end(), c) == tcpClients.end())
                return c;
        return 0;
    }

    // The association is lost: what runs over it ends. The caller holds `m`.
    void lose(bool tell = true)
    {
        // ssid and bssid stay as they are, because status() can report the last network even
        // without an association.
        assoc = false;
        httpConns.clear();
        tcpRunning = false;
        for (char cid : tcpClients)
            if (tell)
                send(closedNotice(cid));
        tcpClients.clear();
        cv.notify_all();
    }

    // Consumes `in` from the front until what is left is incomplete; the rest waits there for the
    // next read. `lk` must be held on entry and is held again on return, but it is released around
    // handlers and the join delay, so state read before those may have changed after them.
    void process(std::unique_lock<std::mutex> &lk)
    {
        for (;;) {
            // Comes before all other tests because a body is raw: an ESC or CR LF inside it must
            // not be taken for a frame or the end of a line.
            if (expectBody >= 0) {
                if (static_cast<long>(in.size()) < expectBody)
                    return;
                std::string body = in.substr(0, expectBody);
                in.erase(0, expectBody);
                expectBody = -1;
                char kind = expectKind;
                expectKind = 0;
                // The command was already answered by an override or an error, so its body is
                // removed without a reply.
                if (discardBody) {
                    discardBody = false;
                } else if (kind == 'W') {
                    cert = body;
                    send("\r\nOK\r\n"); // the same in either result form
                } else {
                    pendingPost.body = body;
                    send(ok());
                    HttpRequest req = pendingPost;
                    answerHttp(req, pendingCid, lk);
                }
                continue;
            }
            if (in.empty())
                return;
            if (in[0] == ESC) {
                if (in.size() < 2)
                    return;
                char kind = in[1];
                if (kind == 'Z') {
                    // The head is seven bytes: ESC, "Z", the connection id and a length of four
                    // digits. ESC "Z10005hello" is 12 bytes, and nothing is taken out until all of
                    // them have arrived.
                    if (in.size() < 7)
                        return;
                    char cid = in[2];
                    long len = std::strtol(in.substr(3, 4).c_str(), nullptr, 10);
                    if (static_cast<long>(in.size()) < 7 + len)
                        return;
                    std::string data = in.substr(7, len);
                    in.erase(0, 7 + len);
                    if (std::find(tcpClients.begin(), tcpClients.end(), cid) == tcpClients.end()) {
                        // No such connection: the data goes nowhere and the
                        // module says the connection is closed.
                        ++refusedFrames;
                        send(closedNotice(cid));
                        continue;
                    }
                    tcpIn[cid] += data;
                    // A copy, because setTcpDataHandler() may replace the member while the lock is
                    // released. The handler must run unlocked: if it called tcpSend(), which takes
                    // `m`, the thread would wait for itself.
                    TcpDataHandler h = tcpHandler;
                    cv.notify_all();
                    if (h) {
                        lk.unlock();
                        h(cid, data);
                        lk.lock();
                    }
                    continue;
                }
                // Accepted only after a POST command has announced a body. The head is removed
                // here and the size given in the command, not one in the frame, says how many
                // bytes follow.
                if (kind == 'H' && expectKind == 'H' && pendingCid) {
                    if (in.size() < 3)
                        return;
                    in.erase(0, 3);
                    expectBody = pendingSize;
                    continue;
                }
                if (kind == 'W' && expectKind == 'W') {
                    in.erase(0, 2);
                    expectBody = pendingSize;
                    continue;
                }
                // An unexpected ESC pair is kept for strayBytes(), and parsing goes on right
                // behind it.
                stray += in.substr(0, 2);
                in.erase(0, 2);
                continue;
            }
            size_t end = in.find("\r\n");
            size_t esc = in.find(ESC);
            // An ESC before the line end starts a frame, so the text in front of it can't be a
            // whole command. It is set aside as stray, and the next round begins at the ESC.
            if (esc != std::string::npos && (end == std::string::npos || esc < end)) {
                stray += in.substr(0, esc);
                in.erase(0, esc);
                continue;
            }
            if (end == std::string::npos)
                return;
            std::string line = in.substr(0, end);
            in.erase(0, end + 2);
            if (line.empty())
                continue;
            // The line is neither recorded nor answered, so the driver sees silence, as it would
            // from a module set to another speed.
            if (baud != 0 && portSpeed() != baud)
                continue; // garbled at the wrong speed
            // Recorded before it is carried out, so waitForCommand() may return before the answer
            // is on the line.
            cmds.push_back(line);
            cv.notify_all();
            command(line, lk);
        }
    }

    // The order decides when several rules match: a reset, silence, a single raw reply, a lasting
    // raw reply, then a failure. Within a map the keys are walked in sorted order, so "AT" is
    // tried before "AT+WA". Returning true means that the command must not be carried out.
    bool overridden(const std::string &line)
    {
        for (auto it = resetPrefixes.begin(); it != resetPrefixes.end(); ++it)
            if (startsWith(line, *it)) {
                // Each entry works once, so the driver can repeat the command after the reset and
                // get a normal answer.
                resetPrefixes.erase(it);
                factoryState();
                cv.notify_all();
                send(banner());
                return true;
            }
        for (const std::string &p : silenced)
            if (startsWith(line, p))
                return true;
        for (auto it = rawsOnce.begin(); it != rawsOnce.end(); ++it)
            if (startsWith(line, it->first)) {
                // The bytes must be copied out first, as erase() destroys the entry they belong
                // to.
                const std::string bytes = it->second;
                rawsOnce.erase(it);
                send(bytes);
                return true;
            }
        for (const auto &r : raws)
            if (startsWith(line, r.first)) {
                send(r.second);
                return true;
            }
        for (const auto &f : failures)
            if (startsWith(line, f.first)) {
                // The code set by the test shows only in the numeric form; in the worded form each
                // failure reads as ERROR.
                send(verbose ? err() : "\r\n" + f.second + "\r\n");
                return true;
            }
        return false;
    }

    std::string status()
    {
        std::string s = "MAC=" + mac + " WSTATE=" + (assoc ? "CONNECTED" : "NOT CONNECTED") +
                        "  MODE=" + (wm == 2 ? "AP" : "INFRA") + "\r\n";
        // Without an association the name line has three forms: the last network's name and
        // address, an empty name with a zero address, or no such line at all.
        const bool named = assoc || idleReport == IdleReport::NAME_KEPT;
        if (assoc || idleReport != IdleReport::NAME_LEFT_OUT)
            s += "BSSID=" + (named ? bssid : std::string("00:00:00:00:00:00")) + " SSID=\"" +
                 (named ? ssid : std::string()) + "\" CHANNEL=6 RSSI=-" + std::to_string(assoc ? rssi : 0) +
                 " SECURITY=" + (assoc ? "WPA2" : "NONE") + "\r\n";
        s += "IP addr=" + (assoc ? ip : std::string("0.0.0.0")) + " SubNet=" +
             (assoc ? subnet : std::string("0.0.0.0")) + " Gateway=" +
             (assoc ? gateway : std::string("0.0.0.0")) + "\r\n";
        s += "DNS1=" + (assoc ? gateway : std::string("0.0.0.0")) + " DNS2=0.0.0.0\r\n";
        s += "Rx Count=0     Tx Count=0";
        return s;
    }

    // A null `only` lists all networks and shows hidden ones with a blank name. Otherwise only
    // networks with that exact name are listed and counted.
    std::string scan(const std::string *only)
    {
        std::string s = "    BSSID              SSID                     Channel  Type  RSSI Security";
        int n = 0;
        for (const Network &net : nets) {
            // A directed scan asks for the name, so a hidden network answers it.
            if (only && net.ssid != *only)
                continue;
            const std::string shown = only || !net.hidden ? net.ssid : std::string();
            char line[200];
            std::snprintf(line, sizeof line, "%s, %-24s, %02d,  INFRA , %d , %s", net.bssid.c_str(),
                          shown.c_str(), net.channel, net.rssi, net.security.c_str());
            s += "\r\n";
            s += line;
            ++n;
        }
        s += "\r\nNo.Of AP Found:" + std::to_string(n);
        return s;
    }

    void join(const std::string &arg, std::unique_lock<std::mutex> &lk)
    {
        if (joinDelayMs > 0) {
            const int ms = joinDelayMs;
            // Unlocked while it waits, so a test can watch or change the state during a slow join.
            lk.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            lk.lock();
        }
        std::string name = arg, hw;
        size_t comma = arg.rfind(',');
        // A hardware address in colon form is 17 characters long. If the text after the last comma
        // has another length, the comma belongs to the network name.
        if (comma != std::string::npos && arg.size() - comma - 1 == 17) {
            name = arg.substr(0, comma);
            hw = arg.substr(comma + 1);
        }
        if (name.empty() || name.size() > 32) {
            send(invalid());
            return;
        }
        // As an access point the module needs no entry in the network list: it takes the name from
        // the command and reports its own address.
        if (wm == 2) {
            if (wsec == 8 && (psk.size() < 8 || psk.size() > 63)) {
                send(err()); // no usable passphrase for a secured access point
                return;
            }
            assoc = true;
            ssid = name;
            bssid = mac;
            ip = "10.0.0.1";
            subnet = "255.255.255.0";
            gateway = "10.0.0.1";
            rssi = 0;
            send(text("    IP              SubNet         Gateway   \r\n 10.0.0.1: 255.255.255.0: 10.0.0.1"));
            return;
        }
        for (const Network &net : nets) {
            // Without its hardware address a hidden network is not found.
            bool match = net.ssid == name && (hw.empty() ? !net.hidden : net.bssid == hw);
            if (!match)
                continue;
            bool keyOk = true;
            // The passphrase must also have been computed for this very network name, since WPA
            // derives its key from both. A listed network with an empty key accepts whatever key
            // is set, but the security mode must still fit.
            if (startsWith(net.security, "WPA"))
                keyOk = (wsec == 0 || wsec == 8) && (net.key.empty() || (psk == net.key && pskSsid == name));
            else if (startsWith(net.security, "WEP"))
                keyOk = wsec == 2 && (net.key.empty() || wepKey == net.key);
            // The first network that matches decides: a wrong key ends in ERROR, without a try at
            // another entry of the same name.
            if (!keyOk)
                break;
            assoc = true;
            ssid = name;
            bssid = net.bssid;
            rssi = net.rssi < 0 ? -net.rssi : net.rssi;
            ip = "192.168.1.50";
            subnet = "255.255.255.0";
            gateway = "192.168.1.1";
            send(text("    IP              SubNet         Gateway   \r\n " + ip + ": " + subnet +
                      ": " + gateway));
            return;
        }
        send(err());
    }

    // Records the request, asks the handler for a reply and cuts that into frames. Without a
    // handler the reply is a 404; a silent reply sends nothing, not even a result line.
    void answerHttp(HttpRequest req, char cid, std::unique_lock<std::mutex> &lk)
    {
        requests.push_back(req);
        cv.notify_all();
        // The handler and the chunk size are copied because both may be changed by a test while
        // the lock is released.
        HttpHandler h = httpHandler;
        int size = chunk;
        HttpReply rep;
        if (h) {
            lk.unlock();
            rep = h(req);
            lk.lock();
        } else {
            rep.status = 404;
            rep.reason = "Not Found";
        }
        if (rep.silent)
            return;
        // A bare status line, then the body: the module passes no header block.
        std::string all = statusLine == StatusLine::WITH_VERSION ? "HTTP/1.1 " : "";
        all += std::to_string(rep.status) + " " + rep.reason + "\r\n" + rep.body;
        std::string out;
        // Each frame is ESC, "H", the id, four digits of length and the data. With a chunk size of
        // 1024, a reply of 2500 bytes becomes frames of 1024, 1024 and 452, the last marked
        // "0452". The status line counts as data of the first frames.
        for (size_t off = 0; off < all.size(); off += size) {
            std::string piece = all.substr(off, size);
            char len[8];
            std::snprintf(len, sizeof len, "%04d", static_cast<int>(piece.size()));
            out += std::string(1, ESC) + "H" + std::string(1, cid) + len + piece;
        }
        if (rep.finalCode)
            out += result(rep.finalCode);
        // All frames and the result line go out in one call, so no other notice can land between
        // them.
        send(out);
    }

    int delayFor(const std::string &line)
    {
        for (auto it = delays.begin(); it != delays.end(); ++it)
            if (startsWith(line, it->prefix)) {
                const int ms = it->ms;
                // Only a positive count runs down; a negative one keeps the rule for good. The
                // delay was copied to `ms` because erase() ends the entry.
                if (it->times > 0 && --it->times == 0)
                    delays.erase(it);
                return ms;
            }
        return 0;
    }

    // A POST's body follows its command line whatever the answer was.
    void skipPostBody(const std::string &line)
    {
        // The fixed part is 12 characters long, so the id is at 12 and the method at 14.
        // "at+httpsend=1,3,20,/x,120" is a POST on id 1 with 120 bytes to throw away. Without this
        // the body would be read as command lines.
        if (startsWith(line, "at+httpsend=") && line.size() > 14 && line[14] == '3') {
            size_t last = line.rfind(',');
            pendingSize = last == std::string::npos ? 0 : std::atol(line.c_str() + last + 1);
            pendingCid = line[12];
            expectKind = 'H';
            discardBody = true;
        }
    }

    void command(const std::string &line, std::unique_lock<std::mutex> &lk)
    {
        // Set only around the answer, so each send() on this thread meanwhile is put off by the
        // same time. The reply to a POST comes later, from process(), and is therefore not covered
        // by the delay of its command line.
        answerDelayMs = delayFor(line);
        answer(line, lk);
        answerDelayMs = 0;
    }

    void answer(const std::string &line, std::unique_lock<std::mutex> &lk)
    {
        // The echo goes out before the overrides are tried, so a silenced command is still echoed.
        if (echo)
            send("\r\n" + line);
        if (overridden(line)) {
            // Runs after overridden() because a reset in there clears the body state, and the
            // driver may still send the body.
            skipPostBody(line);
            return;
        }
        auto arg = [&](const std::string &p) { return line.substr(p.size()); };

        if (line == "AT" || line == "AT+BCHKSTOP" || startsWith(line, "AT+WRXACTIVE=") ||
            startsWith(line, "AT+WST=") || startsWith(line, "AT+NSET=") || startsWith(line, "at+settime=")) {
            send(ok());
        } else if (line == "at+srvvalidationen=0" || line == "at+srvvalidationen=1") {
            validation = line.back() == '1';
            send(ok());
        } else if (startsWith(line, "ATB=")) {
            // The OK must go out before the speed changes: the driver reads it at the old speed
            // and only then switches its port.
            send(ok());
            baud = std::atoi(arg("ATB=").c_str());
        } else if (line == "ATE0" || line == "ATE1") {
            send(ok());
            echo = line == "ATE1";
        } else if (line == "ATV0" || line == "ATV1") {
            // Changed before the reply, so the answer to ATV0 is already the numeric "0".
            verbose = line == "ATV1";
            send(ok());
        } else if (startsWith(line, "AT+DHCPSRVR=")) {
            dhcpServer = arg("AT+DHCPSRVR=") == "1";
            send(ok());
        } else if (line == "AT+NSTAT=?") {
            send(text(status()));
        } else if (line == "AT+VER=?") {
            send(text("S2W APP VERSION=" + ver + "\r\nS2W GEPS VERSION=" + ver +
                      "\r\nS2W WLAN VERSION=" + ver));
        } else if (line == "AT+NCLOSEALL") {
            tcpRunning = false;
            tcpClients.clear();
            httpConns.clear();
            send(ok());
        } else if (startsWith(line, "AT+NCLOSE=")) {
            const std::string id = arg("AT+NCLOSE=");
            if (id.size() != 1) {
                send(invalid());
                return;
            }
            // Closing the server's id ends its clients too, and here without a notice for each.
            if (tcpRunning && id[0] == serverCid) {
                tcpRunning = false;
                tcpClients.clear();
            }
            tcpClients.erase(std::remove(tcpClients.begin(), tcpClients.end(), id[0]), tcpClients.end());
            httpConns.erase(id[0]);
            send(ok());
        } else if (line == "AT+WS") {
            send(text(scan(nullptr)));
        } else if (startsWith(line, "AT+WS=")) {
            std::string only = arg("AT+WS=");
            send(text(scan(&only)));
        } else if (line == "AT+WD") {
            send(ok()); // then the notices of clients it drops
            lose();
        } else if (startsWith(line, "AT+WM=")) {
            wm = std::atoi(arg("AT+WM=").c_str());
            send(ok());
        } else if (startsWith(line, "AT+NDHCP=")) {
            dhcpClient = arg("AT+NDHCP=") == "1";
            send(ok());
        } else if (startsWith(line, "AT+WSEC=")) {
            wsec = std::atoi(arg("AT+WSEC=").c_str());
            send(ok());
        } else if (startsWith(line, "AT+WWEP")) {
            // What stands between "AT+WWEP" and the equals sign is ignored; the last key given is
            // the one join() compares.
            size_t eq = line.find('=');
            wepKey = eq == std::string::npos ? std::string() : line.substr(eq + 1);
            send(ok());
        } else if (startsWith(line, "AT+WPAPSK=")) {
            std::string a = arg("AT+WPAPSK=");
            // Splits at the first comma, so the passphrase may contain commas but the name may
            // not. The name must have 1 to 32 characters.
            size_t comma = a.find(',');
            std::string pass = comma == std::string::npos ? std::string() : a.substr(comma + 1);
            if (comma == std::string::npos || comma == 0 || comma > 32 || pass.size() < 8 || pass.size() > 63) {
                send(invalid()); // WPA passphrases are 8 to 63 characters
                return;
            }
            psk = pass;
            pskSsid = a.substr(0, comma);
            send(text("Computing PSK from SSID and PassPhrase..."));
        } else if (startsWith(line, "AT+WA=")) {
            join(arg("AT+WA="), lk);
        } else if (startsWith(line, "AT+HTTPCONF=")) {
            std::string a = arg("AT+HTTPCONF=");
            size_t comma = a.find(',');
            if (comma == std::string::npos) {
                send(invalid());
                return;
            }
            // Setting a number again replaces its value. The text is cut at the first comma only,
            // so a value may hold further commas.
            headers[std::atoi(a.substr(0, comma).c_str())] = a.substr(comma + 1);
            send(ok());
        } else if (startsWith(line, "AT+HTTPCONFDEL=")) {
            // erase() returns how many entries went, so deleting a header that was not set gives
            // ERROR.
            bool had = headers.erase(std::atoi(arg("AT+HTTPCONFDEL=").c_str())) > 0;
            send(had ? ok() : err());
        } else if (startsWith(line, "at+httpopen=")) {
            std::string a = arg("at+httpopen=");
            size_t c1 = a.find(','), c2 = a.find(',', c1 == std::string::npos ? 0 : c1 + 1);
            if (c1 == std::string::npos || c2 == std::string::npos) {
                send(invalid());
                return;
            }
            Conn c;
            c.host = a.substr(0, c1);
            c.port = a.substr(c1 + 1, c2 - c1 - 1);
            c.ssl = a.compare(c2 + 1, 1, "1") == 0;
            if (!assoc || wm == 2) { // no way to a server
                send(err());
                return;
            }
            // A TLS connection needs both the validation switch and a loaded certificate. Each
            // refusal is counted, so a test can tell it from other errors.
            if (c.ssl && (!validation || cert.empty())) {
                ++httpsRefused;
                send(err());
                return;
            }
            const char cid = freeCid();
            if (!cid) {
                send(err());
                return;
            }
            httpConns[cid] = c;
            send(std::string("\r\n\r") + cid + (verbose ? "\r\nOK\r\n" : "\r\n0\r\n"));
        } else if (startsWith(line, "at+httpsend=")) {
            std::string a = arg("at+httpsend=");
            // cid,method,timeout,uri[,size]
            if (a.size() < 6 || !httpConns.count(a[0])) {
                send(err());
                skipPostBody(line);
                return;
            }
            char cid = a[0];
            // The search starts at the method, so c1 is the comma after it and c2 the one after
            // the timeout. "1,3,20,/x,120" leaves "/x,120", which gives the path "/x" and the size
            // 120.
            size_t c1 = a.find(',', 2), c2 = c1 == std::string::npos ? c1 : a.find(',', c1 + 1);
            if (c1 == std::string::npos || c2 == std::string::npos) {
                send(invalid());
                return;
            }
            HttpRequest req;
            req.method = a[2] == '3' ? "POST" : "GET";
            req.host = httpConns[cid].host;
            req.port = httpConns[cid].port;
            req.ssl = httpConns[cid].ssl;
            // A copy of the headers as they are now; later changes do not touch this request.
            req.headers = headers;
            std::string rest = a.substr(c2 + 1);
            if (req.method == "POST") {
                size_t last = rest.rfind(',');
                long size = last == std::string::npos ? 0 : std::atol(rest.c_str() + last + 1);
                req.path = rest.substr(0, last);
                // A POST gets no reply yet. It waits here until process() has the whole body,
                // which then sends the OK and the answer.
                pendingPost = req;
                pendingSize = size;
                pendingCid = cid;
                expectKind = 'H';
                // The body follows as ESC "H" cid and `size` bytes.
            } else {
                req.path = rest;
                answerHttp(req, cid, lk);
            }
        } else if (startsWith(line, "at+tcertdel=")) {
            // The reply depends on whether a certificate was there, so it must be chosen before
            // the clear.
            send(cert.empty() ? err() : ok());
            cert.clear();
        } else if (startsWith(line, "at+tcertadd=cacert,")) {
            std::string a = arg("at+tcertadd=cacert,");
            size_t c1 = a.find(',');
            long size = c1 == std::string::npos ? 0 : std::atol(a.c_str() + c1 + 1);
            // This OK invites the data; a second one follows from process() once `size` bytes have
            // arrived behind ESC "W".
            send(ok());
            pendingSize = size;
            expectKind = 'W';
        } else if (startsWith(line, "AT+NSTCP=")) {
            if (!assoc) {
                send(err());
                return;
            }
            // There is one server at a time. If one is running, its id still counts as taken, so
            // the new server gets another id and replaces it.
            serverCid = freeCid();
            tcpRunning = serverCid != 0;
            if (!tcpRunning) {
                send(err());
                return;
            }
            tcpPort = arg("AT+NSTCP=");
            tcpClients.clear();
            send(text(std::string(verbose ? "CONNECT " : "7 ") + serverCid));
        } else if (startsWith(line, "AT+DNSLOOKUP=")) {
            auto it = dns.find(arg("AT+DNSLOOKUP="));
            send(it == dns.end() ? err() : text("IP:" + it->second));
        } else if (startsWith(line, "AT+PING=")) {
            std::string a = arg("AT+PING=");
            std::string addr = a.substr(0, a.find(','));
            // The command is answered at once, and the replies and statistics follow in a separate
            // send().
            send(text("Echo requests sent"));
            std::string out;
            for (int i = 0; i < pingReplies; ++i)
                out += "\r\nReply from " + addr + ": bytes=56 time=2ms TTL=64";
            // setPingReplies() keeps the count within 0 to 4, so the number lost can't become
            // negative.
            out += "\r\n\r\nPing Statistics for " + addr + ":\r\n\tPackets: Sent = 4, Received = " +
                   std::to_string(pingReplies) + ", Lost = " + std::to_string(4 - pingReplies) +
                   "\r\nApproximate round trip times in milli-seconds:\r\n\tMinimum = 1ms, "
                   "Maximum = 3ms, Average = 2ms\r\n";
            send(out);
        } else if (startsWith(line, "AT+TRACEROUTE=")) {
            std::string addr = arg("AT+TRACEROUTE=");
            if (traceHops == 0) {
                send(err());
                return;
            }
            std::string out = "\r\nTracing route to " + addr + "\r\n";
            for (int i = 1; i <= traceHops; ++i)
                out += std::to_string(i) + "  2ms  10.1." + std::to_string(i) + ".1\r\n";
            out += "Trace Complete\r\n";
            send(out);
        } else {
            send(invalid());
        }
    }
};

SimWifiModule::SimWifiModule() : d(new Impl)
{
    // Opened before the threads start, because both read the port speed through it. O_NOCTTY keeps
    // the terminal from becoming the controlling terminal of the test process.
    d->slaveFd = ::open(d->pty.slaveName().c_str(), O_RDWR | O_NOCTTY);
    d->reader = std::thread([this] {
        // A module answers within a millisecond whatever the host is doing,
        // and the driver gives it 10 ms. On a loaded machine the simulation
        // must not lose that time waiting for a processor, so its threads
        // run ahead of ordinary work where the system allows it.
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -15);
        d->loop();
    });
    d->writer = std::thread([this] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -15);
        d->writerLoop();
    });
}

SimWifiModule::~SimWifiModule()
{
    // The threads are not joined right away: a write blocked on a full terminal would not see
    // `stop`. Flushing until both report that they are done frees it. The descriptor is closed
    // last, since the threads use it.
    d->stop = true;
    d->outCv.notify_all();
    // A write may wait for a reader that has gone: drop what the line holds.
    while (!d->readerDone || !d->writerDone) {
        if (d->slaveFd >= 0)
            ::tcflush(d->slaveFd, TCIFLUSH);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    d->reader.join();
    d->writer.join();
    if (d->slaveFd >= 0)
        ::close(d->slaveFd);
}

const std::string &SimWifiModule::device() const { return d->pty.slaveName(); }
bool SimWifiModule::linkAs(const std::string &linkPath) const { return d->pty.linkAs(linkPath); }

void SimWifiModule::setConfigured(bool configured)
{
    // Puts the module into the state a driver leaves it in, with echo off and numeric results;
    // false gives the factory forms.
    std::lock_guard<std::mutex> g(d->m);
    d->echo = !configured;
    d->verbose = !configured;
}

void SimWifiModule::setBaud(int baud)
{
    std::lock_guard<std::mutex> g(d->m);
    d->baud = baud;
}

void SimWifiModule::setMac(const std::string &mac)
{
    std::lock_guard<std::mutex> g(d->m);
    d->mac = mac;
}

void SimWifiModule::setVersion(const std::string &version)
{
    std::lock_guard<std::mutex> g(d->m);
    d->ver = version;
}

void SimWifiModule::setNetworks(const std::vector<Network> &nets)
{
    std::lock_guard<std::mutex> g(d->m);
    d->nets = nets;
}

// Creates an association directly, without a check of name, key or security. A network from the
// list lends its address and signal strength; an unlisted name gets fixed values.
void SimWifiModule::setAssociated(const std::string &ssid, const std::string &ip)
{
    std::lock_guard<std::mutex> g(d->m);
    d->assoc = true;
    d->wm = 0;
    d->ssid = ssid;
    d->ip = ip;
    d->subnet = "255.255.255.0";
    d->gateway = "192.168.1.1";
    d->bssid = "00:00:00:00:00:01";
    d->rssi = 40;
    for (const Network &n : d->nets)
        if (n.ssid == ssid) {
            d->bssid = n.bssid;
            d->rssi = n.rssi < 0 ? -n.rssi : n.rssi;
        }
}

void SimWifiModule::dropAssociation()
{
    std::lock_guard<std::mutex> g(d->m);
    d->lose();
}

void SimWifiModule::dropAssociationQuietly()
{
    std::lock_guard<std::mutex> g(d->m);
    d->lose(false);
}

void SimWifiModule::setIdleReport(IdleReport form)
{
    std::lock_guard<std::mutex> g(d->m);
    d->idleReport = form;
}

void SimWifiModule::setHttpChunkSize(int size)
{
    std::lock_guard<std::mutex> g(d->m);
    // The frame length has four digits, which sets the upper limit. A size of 0 would keep
    // answerHttp() from advancing through the reply.
    d->chunk = size < 1 ? 1 : (size > 9999 ? 9999 : size);
}

void SimWifiModule::setDnsEntry(const std::string &name, const std::string &ip)
{
    std::lock_guard<std::mutex> g(d->m);
    d->dns[name] = ip;
}

void SimWifiModule::setPingReplies(int received)
{
    std::lock_guard<std::mutex> g(d->m);
    d->pingReplies = received < 0 ? 0 : (received > 4 ? 4 : received);
}

void SimWifiModule::setTraceHops(int hops)
{
    std::lock_guard<std::mutex> g(d->m);
    d->traceHops = hops;
}

void SimWifiModule::failCommand(const std::string &prefix, const std::string &code)
{
    std::lock_guard<std::mutex> g(d->m);
    // An empty code removes the rule for this prefix instead of adding one.
    if (code.empty())
        d->failures.erase(prefix);
    else
        d->failures[prefix] = code;
}

void SimWifiModule::silenceCommand(const std::string &prefix)
{
    std::lock_guard<std::mutex> g(d->m);
    d->silenced.push_back(prefix);
}

void SimWifiModule::replyRaw(const std::string &prefix, const std::string &bytes)
{
    std::lock_guard<std::mutex> g(d->m);
    d->raws[prefix] = bytes;
}

void SimWifiModule::replyRawOnce(const std::string &prefix, const std::string &bytes)
{
    std::lock_guard<std::mutex> g(d->m);
    d->rawsOnce[prefix] = bytes;
}

void SimWifiModule::clearOverrides()
{
    // Pending resets, answer delays and the join delay are not touched.
    std::lock_guard<std::mutex> g(d->m);
    d->failures.clear();
    d->silenced.clear();
    d->raws.clear();
    d->rawsOnce.clear();
}

void SimWifiModule::inject(const std::string &bytes) { d->send(bytes); }

void SimWifiModule::reset()
{
    std::lock_guard<std::mutex> g(d->m);
    d->factoryState();
    d->cv.notify_all();
    d->send(Impl::banner());
}

void SimWifiModule::resetOnCommand(const std::string &prefix)
{
    std::lock_guard<std::mutex> g(d->m);
    d->resetPrefixes.push_back(prefix);
}

void SimWifiModule::setJoinDelay(int ms)
{
    std::lock_guard<std::mutex> g(d->m);
    d->joinDelayMs = ms;
}

void SimWifiModule::setAnswerDelay(int ms, const std::string &prefix, int times)
{
    std::lock_guard<std::mutex> g(d->m);
    auto &rules = d->delays;
    // A prefix has at most one rule, so the new one replaces the old. A delay of 0 or less, or a
    // count of 0, only removes it.
    rules.erase(std::remove_if(rules.begin(), rules.end(), [&](const Impl::DelayRule &r) { return r.prefix == prefix; }),
                rules.end());
    if (ms > 0 && times != 0)
        rules.push_back({prefix, ms, times});
    // The longest prefix decides.
    std::stable_sort(rules.begin(), rules.end(), [](const Impl::DelayRule &a, const Impl::DelayRule &b) {
        return a.prefix.size() > b.prefix.size();
    });
}

void SimWifiModule::setLineRate(int bytesPerSecond)
{
    d->lineRate = bytesPerSecond < 0 ? PORT_SPEED : bytesPerSecond;
}

void SimWifiModule::setHttpStatusLine(StatusLine form)
{
    std::lock_guard<std::mutex> g(d->m);
    d->statusLine = form;
}

int SimWifiModule::refusedFrames()
{
    std::lock_guard<std::mutex> g(d->m);
    return d->refusedFrames;
}

void SimWifiModule::holdOutput(bool hold)
{
    std::unique_lock<std::mutex> g(d->outLock);
    // Waits for a piece that is half written, so that held or released bytes can't end up inside
    // it.
    d->outCv.wait(g, [&] { return !d->writing; });
    d->hold = hold;
    if (!hold && !d->outQ.empty()) {
        // On release all waiting pieces go out in a single write, without regard to their due
        // times, pauses or the line rate.
        std::string all;
        for (const Impl::Piece &p : d->outQ)
            all += p.bytes;
        d->outQ.clear();
        d->outBytes = 0;
        d->pty.write(all);
    }
}

void SimWifiModule::setHttpHandler(HttpHandler h)
{
    std::lock_guard<std::mutex> g(d->m);
    d->httpHandler = std::move(h);
}

void SimWifiModule::setTcpDataHandler(TcpDataHandler h)
{
    std::lock_guard<std::mutex> g(d->m);
    d->tcpHandler = std::move(h);
}

// Returns 0 if no client can connect: no server is running, no id is free, or the access point
// gives out no addresses. Otherwise the client is entered before the notice goes out, so the
// driver may answer at once.
char SimWifiModule::tcpConnect(const std::string &ip)
{
    std::string notice;
    char cid = 0;
    {
        std::lock_guard<std::mutex> g(d->m);
        // On the module's own access point a client gets its address from
        // the module's DHCP server, or it cannot talk at all.
        if (!d->tcpRunning || (d->wm == 2 && !d->dhcpServer))
            return 0;
        cid = d->freeCid();
        if (!cid)
            return 0;
        d->tcpClients.push_back(cid);
        notice = std::string(d->verbose ? "\r\nCONNECT " : "\r\n7 ") + d->serverCid + " " + cid + " " + ip +
                 " 49152\r\n";
    }
    d->send(notice);
    return cid;
}

bool SimWifiModule::tcpSend(char cid, const std::string &data, int pauseMs)
{
    {
        std::lock_guard<std::mutex> g(d->m);
        if (std::find(d->tcpClients.begin(), d->tcpClients.end(), cid) == d->tcpClients.end())
            return false;
    }
    {
        // A full line holds the sender back (bounded, so a stopped reader
        // does not hold a test's thread for ever).
        std::unique_lock<std::mutex> g(d->outLock);
        // Once 2048 bytes are waiting, the caller is held for up to two seconds; after that the
        // frame is queued all the same.
        d->outCv.wait_for(g, std::chrono::seconds(2), [&] { return d->outBytes < 2048 || d->stop; });
    }
    const std::string frame = std::string(1, ESC) + "S" + std::string(1, cid) + data + std::string(1, ESC) + "E";
    // The pause falls in the middle of the frame: "hello" makes ten bytes, so five go out before
    // it and five after. With no pause the frame stays one piece.
    d->send(frame, frame.size() / 2, pauseMs);
    return true;
}

void SimWifiModule::tcpDisconnect(char cid)
{
    std::lock_guard<std::mutex> g(d->m);
    auto it = std::find(d->tcpClients.begin(), d->tcpClients.end(), cid);
    if (it == d->tcpClients.end())
        return;
    // Frees the id for the next connection; what the client had received stays readable.
    d->tcpClients.erase(it);
    d->send(d->closedNotice(cid));
}

std::string SimWifiModule::tcpReceived(char cid)
{
    std::lock_guard<std::mutex> g(d->m);
    auto it = d->tcpIn.find(cid);
    return it == d->tcpIn.end() ? std::string() : it->second;
}

bool SimWifiModule::tcpServerRunning()
{
    std::lock_guard<std::mutex> g(d->m);
    return d->tcpRunning;
}

std::vector<std::string> SimWifiModule::commands()
{
    std::lock_guard<std::mutex> g(d->m);
    return d->cmds;
}

void SimWifiModule::clearCommands()
{
    std::lock_guard<std::mutex> g(d->m);
    d->cmds.clear();
}

// Looks through the whole record, so a command sent earlier ends the wait at once. Call
// clearCommands() first to wait for a new one.
bool SimWifiModule::waitForCommand(const std::string &prefix, int timeoutMs)
{
    std::unique_lock<std::mutex> lk(d->m);
    return d->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
        for (const std::string &c : d->cmds)
            if (startsWith(c, prefix))
                return true;
        return false;
    });
}

std::vector<SimWifiModule::HttpRequest> SimWifiModule::httpRequests()
{
    std::lock_guard<std::mutex> g(d->m);
    return d->requests;
}

std::string SimWifiModule::certificate()
{
    std::lock_guard<std::mutex> g(d->m);
    return d->cert;
}

std::string SimWifiModule::strayBytes()
{
    std::lock_guard<std::mutex> g(d->m);
    return d->stray;
}

// The speed the driver has set on the port, whereas moduleBaud() gives the one the module expects.
// The line is readable only when the two agree or the module's is 0.
int SimWifiModule::currentBaud() { return d->portSpeed(); }

int SimWifiModule::moduleBaud()
{
    std::lock_guard<std::mutex> g(d->m);
    return d->baud;
}

bool SimWifiModule::echoOn()
{
    std::lock_guard<std::mutex> g(d->m);
    return d->echo;
}

bool SimWifiModule::verboseOn()
{
    std::lock_guard<std::mutex> g(d->m);
    return d->verbose;
}

int SimWifiModule::resets()
{
    std::lock_guard<std::mutex> g(d->m);
    return d->resetCount;
}

bool SimWifiModule::associated()
{
    std::lock_guard<std::mutex> g(d->m);
    return d->assoc;
}

std::string SimWifiModule::associatedSsid()
{
    std::lock_guard<std::mutex> g(d->m);
    // The name outlives the association inside the module, so it is given out only while
    // associated.
    return d->assoc ? d->ssid : std::string();
}

bool SimWifiModule::dhcpServerOn()
{
    std::lock_guard<std::mutex> g(d->m);
    return d->dhcpServer;
}

bool SimWifiModule::serverValidation()
{
    std::lock_guard<std::mutex> g(d->m);
    return d->validation;
}

int SimWifiModule::httpsRefusals()
{
    std::lock_guard<std::mutex> g(d->m);
    return d->httpsRefused;
}
