#include "gs1000.h"

#include "FrameText.h"
#include "SsidText.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <random>

namespace {
const char ESC = 27;
const char RESET_BANNER[] = "APP Reset-";
const int HTTP_BUF = 1024;
const int TCP_BUF = 1024;
const int MAX_FRAME = 1400;
const size_t MAX_FILLER_RUNS = 10;
// How long after its time-out a command's answer is still waited for.
const uint32_t LATE_ANSWER_MS = 1500;
// The port's read timer: a read returns nothing only after this much silence.
const uint32_t READ_TIMER_MS = 100;

// A command's wait ends past its time-out at a read that brought nothing (a
// silent module). An answer that has begun to arrive is read on for up to one
// read timer more: a module that answers a few milliseconds past a short
// time-out delivers its result line a byte at a time, as the line carries it.
bool commandWaitOver(uint32_t elapsed, unsigned timeout, int lastRead)
{
    return elapsed > timeout && (lastRead <= 0 || elapsed > timeout + READ_TIMER_MS);
}

// A full HTTP reply ("HTTP/" status line, "Name: value" lines up to an
// empty line) carries header lines that are not the server's answer: drop
// them, keeping a status line other than "200 OK" in front. After the
// module's bare "200 OK" status line everything is the body.
void dropHeaders(std::string &text)
{
    size_t from = 0;
    if (text.compare(0, 5, "HTTP/") == 0) {
        from = text.find("\r\n");
        if (from == std::string::npos)
            return;
        // The status line of a successful request goes as well.
        if (from >= 6 && text.compare(from - 6, 6, "200 OK") == 0) {
            text.erase(0, from + 2);
            from = 0;
        } else {
            from += 2;
        }
    } else if (text.compare(0, 8, "200 OK\r\n") == 0) {
        text.erase(0, 8);
        return;
    } else {
        return; // no status line: all of it is the server's text
    }
    if (text.compare(from, 2, "\r\n") == 0) {
        text.erase(from, 2); // no header lines at all
        return;
    }
    const size_t end = text.find("\r\n\r\n", from);
    if (end == std::string::npos)
        return;
    for (size_t line = from; line < end;) {
        size_t eol = text.find("\r\n", line);
        const size_t colon = text.find(':', line);
        if (colon == std::string::npos || colon >= eol || colon == line ||
            text.find(' ', line) < colon)
            return; // not a header block
        line = eol + 2;
    }
    text.erase(from, end + 4 - from);
}

bool endsWith(const char *buf, int len, const char *tail)
{
    int n = static_cast<int>(std::strlen(tail));
    return len >= n && std::memcmp(buf + len - n, tail, n) == 0;
}

// CR LF, one byte from '0' upward, CR LF at the end of buf[0..len).
bool endsWithResultLine(const char *buf, int len)
{
    return len >= 5 && buf[len - 5] == '\r' && buf[len - 4] == '\n' && buf[len - 3] >= '0' &&
           buf[len - 2] == '\r' && buf[len - 1] == '\n';
}
// Outside text (names, keys, paths) must not end the command line early and
// smuggle a second command or a data frame to the module.
bool lineSafe(const std::string &s)
{
    return s.find_first_of("\r\n\x1b") == std::string::npos;
}

// The lines of a module reply that hold nothing of the command sent: a
// module that still echoes would otherwise hand back the passphrase, whole
// or, where its reply buffer wrapped, in pieces.
std::string withoutCommand(const std::string &reply, const std::string &command)
{
    std::string out, line;
    auto keep = [&]() {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        bool shares = line.size() < 3;
        for (size_t i = 0; !shares && i + 3 <= line.size(); ++i)
            shares = command.find(line.substr(i, 3)) != std::string::npos;
        if (!shares)
            out += (out.empty() ? "" : " ") + line;
        line.clear();
    };
    for (char c : reply) {
        if (c == '\n')
            keep();
        else
            line += c;
    }
    keep();
    return out;
}

// A received line (its CR still on) as a word result: 0 for "OK", 1 for an
// "ERROR" text, -1 for any other line.
int wordResult(const std::string &line)
{
    if (line == "OK\r")
        return 0;
    if (line.compare(0, 5, "ERROR") == 0 && line.back() == '\r')
        return 1;
    return -1;
}

// The module's result line (numeric or verbose) somewhere in `text`: 0 for
// success, another code for failure, -1 when none has come yet.
int resultIn(const std::string &text)
{
    size_t at = 0;
    while ((at = text.find("\r\n", at)) != std::string::npos) {
        size_t end = text.find("\r\n", at + 2);
        if (end == std::string::npos)
            return -1;
        const std::string line = text.substr(at + 2, end - at - 2);
        if (line == "OK")
            return 0;
        if (line.compare(0, 5, "ERROR") == 0)
            return 1;
        if (!line.empty() && line.size() <= 2 && line[0] >= '0' && line[0] <= '9')
            return line[0] - '0';
        at = end;
    }
    return -1;
}
} // namespace

bool gs1000::atFieldSafe(const std::string &s)
{
    return lineSafe(s) && s.find(',') == std::string::npos;
}

bool gs1000::passphraseUsable(const std::string &key)
{
    return key.size() >= 8 && key.size() <= 63 && lineSafe(key);
}

bool gs1000::ssidUsable(const std::string &ssid)
{
    return SsidText::usable(ssid);
}

bool gs1000::bannerSeen(char c)
{
    tail += c;
    if (tail.size() > 10)
        tail.erase(0, tail.size() - 10);
    return tail == RESET_BANNER;
}

gs1000::gs1000(logger *&l) : log(l)
{
    rx.rawBuff = new char[10];
    std::memset(rx.rawBuff, 0, 10);
}

gs1000::~gs1000()
{
    delete[] rx.rawBuff;
}

uint32_t gs1000::nowMs()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint32_t>(tv.tv_sec) * 1000u + static_cast<uint32_t>(tv.tv_usec / 1000);
}

void gs1000::logLine(const std::string &msg, int type)
{
    if (log)
        log->log_item(msg, type);
}

int gs1000::readSome(int len)
{
    int n = com.uart_read(rx.rawBuff, len);
    if (n < 0) {
        // No port or a failing one: count as silence without spinning.
        usleep(1000);
        return 0;
    }
    return n;
}

void gs1000::clearConnection()
{
    currentConnection.connected = false;
    currentConnection.rssi = 0;
    currentConnection.ssid.clear();
    currentConnection.bssid.clear();
    currentConnection.ip.clear();
    currentConnection.subnet.clear();
    currentConnection.gateway.clear();
    currentConnection.dns1.clear();
    currentConnection.dns2.clear();
    currentConnection.dhcpServerEnabled = false;
    currentConnection.key.clear();
}

// ---------------------------------------------------------------- command channel

int gs1000::statusCommand(const std::string &command, unsigned timeout)
{
    if (!lineSafe(command)) {
        logLine("Refused module command holding line control characters", logger::LOG_ERROR);
        return 1;
    }
    awaitLateAnswer();
    uint32_t start = nowMs();
    com.uart_write(command + "\r\n");
    int code = 0;
    rx.ptr = 0;
    rx.mode = 0;
    tail.clear();
    const char first = command.empty() ? '\0' : command[0];
    // While the TCP server runs, tablet notices and data frames may come
    // before the result; they are kept for the next poll.
    // A poll that ended inside a frame (or on its ESC) goes on with it here.
    framesHeard = 0;
    FrameDivert d = divertCarried();
    std::string notice;
    // An ESC read last may begin a tablet's frame: the poll gets it.
    auto keepEsc = [&](int result) {
        tcpStash += notice;
        if (d.frame == 1)
            tcpStash += ESC;
        return result;
    };
    for (;;) {
        int n = readSome(5);
        for (int i = 0; i < n; ++i) {
            char c = rx.rawBuff[i];
            if (tcpServer.connected) {
                if (divertByte(c, d))
                    continue;
                if (!notice.empty()) {
                    notice += c;
                    if (c == '\n') {
                        tcpStash += notice;
                        notice.clear();
                        rx.mode = 2;
                    }
                    continue;
                }
                if (rx.mode == 3 && c == ' ' && (code == 7 || code == 8)) {
                    notice = std::string("\r\n") + static_cast<char>('0' + code) + " ";
                    code = 0;
                    continue;
                }
            }
            if (bannerSeen(c)) {
                if (tcpServer.connected) {
                    // Tablet data may pose as the banner: the poll weighs it
                    // where it came, among the frames.
                    tcpStash += RESET_BANNER;
                    continue;
                }
                reInit = true;
                return keepEsc(1);
            }
            rx.buff[rx.ptr] = c;
            rx.ptr = (rx.ptr + 1) % 10;
            switch (rx.mode) {
            case 0:
                if (c == '\r')
                    rx.mode = 1;
                break;
            case 1:
                if (c == '\n')
                    rx.mode = 2;
                break;
            case 2:
                if (c >= '0' && c <= '9') {
                    code = c - '0';
                    rx.verboseIsOn = false;
                    rx.mode = 3;
                } else if (c == 'O') {
                    code = 0;
                    rx.verboseIsOn = true;
                    rx.mode = 3;
                } else if (c == 'E') {
                    code = 1;
                    rx.verboseIsOn = true;
                    rx.mode = 3;
                } else if (c == first) {
                    rx.mode = 0;
                }
                break;
            case 3:
                if (c == '\r')
                    rx.mode = 4;
                break;
            case 4:
                if (c == '\n') {
                    const int result = keepEsc(code);
                    // What came behind the result in the same read (a tablet's
                    // frame or notice, on a busy line) is the poll's.
                    if (tcpServer.connected)
                        tcpStash.append(rx.rawBuff + i + 1, static_cast<size_t>(n - i - 1));
                    return result;
                }
                break;
            }
        }
        uint32_t elapsed = nowMs() - start;
        if (commandWaitOver(elapsed, timeout, n)) {
            std::printf("Timeout at %lu ms\n", static_cast<unsigned long>(elapsed));
            owesAnswer();
            // A notice cut by the timeout goes on in the next command.
            if (tcpServer.connected && notice.empty() && d.frame == 0) {
                const char last = rx.buff[(rx.ptr + 9) % 10];
                if (rx.mode == 1)
                    tcpStash += "\r";
                else if (rx.mode == 2)
                    tcpStash += "\r\n";
                else if (rx.mode == 3 && !rx.verboseIsOn && (code == 7 || code == 8) && last == '0' + code)
                    tcpStash += std::string("\r\n") + last;
            }
            return keepEsc(-1);
        }
    }
}

gs1000::FrameDivert gs1000::divertCarried()
{
    FrameDivert d;
    if (!tcpServer.connected)
        return d;
    // What the last command kept goes through the poll first, so this one
    // goes on where those bytes end: inside a frame, a notice or on an ESC.
    takeStash();
    tail.clear();
    const char *b = tcpPoll.buf.data();
    const int p = tcpPoll.ptr;
    const int begun = noticeBegun();
    if (tcpPoll.mode == 2) {
        d.frame = 2;
        d.before = p > 0 ? b[p - 1] : 0;
    } else if (tcpPoll.mode == 0 && p >= 2 && b[p - 2] == ESC && b[p - 1] == 'S') {
        // The poll takes the next byte as the frame's id.
        d.frame = 2;
        d.before = 'S';
    } else if (tcpPoll.mode == 1 || begun >= 4) {
        d.frame = 3;
    } else if (p > 0 && b[p - 1] == ESC) {
        d.frame = 1;
    } else if (begun > 0) {
        d.frame = 4;
        d.before = static_cast<char>(begun);
    }
    return d;
}

int gs1000::noticeBegun() const
{
    // How much of a notice's "\r\n7 " or "\r\n8 " the poll holds last:
    // 1 to 3 for its beginning, 4 once it is whole and the rest not yet read.
    const char *b = tcpPoll.buf.data();
    const int p = tcpPoll.ptr;
    for (int k = 2; k <= 5 && k + 2 <= p; ++k)
        if (b[p - k - 2] == '\r' && b[p - k - 1] == '\n' && (b[p - k] == '7' || b[p - k] == '8') &&
            b[p - k + 1] == ' ')
            return 4;
    for (int len = 3; len >= 1; --len)
        if (p >= len && noticeMark(b + p - len, len))
            return len;
    return 0;
}

bool gs1000::noticeMark(const char *s, int len)
{
    static const char mark[] = "\r\n7 ";
    for (int i = 0; i < len; ++i)
        if (s[i] != mark[i] && !(i == 2 && s[i] == '8'))
            return false;
    return true;
}

void gs1000::takeStash()
{
    if (tcpPoll.buf.size() != static_cast<size_t>(TCP_BUF))
        tcpPoll.buf.assign(TCP_BUF, 0);
    std::string stashed;
    stashed.swap(tcpStash);
    for (char c : stashed)
        tcpPollByte(c);
}

bool gs1000::divertByte(char c, FrameDivert &d)
{
    if (d.frame == 4) {
        // A notice's beginning was carried: its next byte goes on with it;
        // any other byte (an answer begins with "\r") is the command's.
        char got[4];
        const int len = d.before;
        for (int i = 0; i < len; ++i)
            got[i] = i == 2 ? '7' : "\r\n7 "[i];
        got[len] = c;
        if (noticeMark(got, len + 1)) {
            tcpStash += c;
            d.frame = len + 1 == 4 ? 3 : 4;
            d.before = static_cast<char>(len + 1);
            return true;
        }
        d.frame = 0;
    }
    if (d.frame == 3) {
        tcpStash += c;
        if (c == '\n')
            d.frame = 0;
        return true;
    }
    if (d.frame == 2) {
        tcpStash += c;
        if (c == 'E' && d.before == ESC) {
            d.frame = 0;
            ++framesHeard;
        }
        d.before = c;
        return true;
    }
    if (d.frame == 1) {
        d.frame = c == 'S' ? 2 : 0;
        d.before = c;
        // A frame's end outside a frame goes to the poll too,
        // which learns from it that a tablet's data held ESC.
        if (d.frame == 2 || c == 'E') {
            tcpStash += ESC;
            tcpStash += c;
            return true;
        }
        return false;
    }
    if (c == ESC) {
        d.frame = 1;
        return true;
    }
    return false;
}

int gs1000::responseCommand(const std::string &command, unsigned timeout, char *buffer, int max,
                            int startMode)
{
    // Tablet data that comes before the answer is the poll's, not the answer's.
    framesHeard = 0;
    FrameDivert d = divertCarried();
    const int r = responseText(command, timeout, buffer, max, startMode, d);
    if (d.frame == 1)
        tcpStash += ESC;
    return r;
}

int gs1000::responseText(const std::string &command, unsigned timeout, char *buffer, int max, int startMode,
                         FrameDivert &d)
{
    if (!lineSafe(command)) {
        logLine("Refused module command holding line control characters", logger::LOG_ERROR);
        return 1;
    }
    awaitLateAnswer();
    uint32_t start = nowMs();
    com.uart_write(command + "\r\n");
    rx.ptr = 0;
    rx.mode = 0;
    int j = 0;
    if (max <= 0)
        return -1;
    // The line being received, for the word results of a module that has
    // reset and answers "OK" or "ERROR" again.
    std::string line;
    // What came behind the result in the same read is the poll's.
    auto after = [&](int result, int i, int n) {
        if (tcpServer.connected)
            tcpStash.append(rx.rawBuff + i + 1, static_cast<size_t>(n - i - 1));
        return result;
    };
    for (;;) {
        int n = readSome(5);
        for (int i = 0; i < n; ++i) {
            char c = rx.rawBuff[i];
            if (tcpServer.connected && divertByte(c, d))
                continue;
            if (c == '\n') {
                const int code = wordResult(line);
                if (code >= 0) {
                    if (rx.mode == 2) {
                        // The text ends where the result line began.
                        buffer[j] = c;
                        for (int k = std::max(0, j - static_cast<int>(line.size()) - 2); k <= j; ++k)
                            buffer[k] = '\0';
                    }
                    return after(code, i, n);
                }
                line.clear();
            } else if (line.size() < 32) {
                line += c;
            }
            char *b = rx.buff;
            int p = rx.ptr;
            b[p] = c;
            // A code line seen in the window, without looking back across its start.
            if (p >= 4 && c == '\n' && b[p - 1] == '\r') {
                if (b[p - 2] >= '1' && b[p - 2] <= '9' && b[p - 3] == '\n' && b[p - 4] == '\r')
                    return after(b[p - 2] - '0', i, n);
                if (p >= 5 && b[p - 2] >= '0' && b[p - 2] <= '9' && b[p - 3] >= '1' &&
                    b[p - 3] <= '9' && b[p - 4] == '\n' && b[p - 5] == '\r')
                    return after((b[p - 3] - '0') * 10 + (b[p - 2] - '0'), i, n);
            }
            switch (rx.mode) {
            case 0:
                if (startMode == 0 && c == '\r')
                    rx.mode = 1;
                else if (startMode == 1 && c == '\n')
                    rx.mode = 2;
                else if (startMode == 2 && c == '\n')
                    rx.mode = 1;
                break;
            case 1:
                if (startMode == 0 && c == '\n')
                    rx.mode = 2;
                else if (startMode == 2 && c == '\r')
                    rx.mode = 2;
                break;
            case 2:
                buffer[j] = c;
                if (j >= 9 && c == '-' && buffer[j - 8] == 'P' && buffer[j - 6] == ' ' &&
                    buffer[j - 5] == 'R' && buffer[j - 3] == 's' && buffer[j - 2] == 'e' &&
                    buffer[j - 1] == 't') {
                    reInit = true;
                    return 1;
                }
                if (j >= 5 && c == '\n' && buffer[j - 1] == '\r' && buffer[j - 2] > '/' &&
                    buffer[j - 3] == '\n' && buffer[j - 4] == '\r') {
                    int code = buffer[j - 2] - 48;
                    std::memset(buffer + j - 4, 0, 5);
                    return after(code, i, n);
                }
                if (++j >= max)
                    j = 0;
                break;
            }
            rx.ptr = (p + 1) % 10;
        }
        uint32_t elapsed = nowMs() - start;
        if (commandWaitOver(elapsed, timeout, n)) {
            std::printf("Timeout at %lu ms\n", static_cast<unsigned long>(elapsed));
            owesAnswer();
            return -1;
        }
    }
}

bool gs1000::currentStatus()
{
    char buf[400];
    std::memset(buf, 0, sizeof buf);
    int r = responseCommand("AT+NSTAT=?", 500, buf, sizeof buf, 1);
    if (r != 0) {
        char msg[80];
        std::snprintf(msg, sizeof msg, "Could not run AT+NSTAT command (%d)!", r);
        logLine(msg, logger::LOG_ERROR);
        return false;
    }
    // The last byte may be the wrapped-over reply; keep the text terminated.
    buf[sizeof buf - 1] = '\0';
    std::string text(buf);

    enum Key { NONE, MAC, WSTATE, MODE, BSSID, SSID, RSSI, IP, SUBNET, GATEWAY, DNS1, DNS2 };
    Key key = NONE;
    std::string value;
    int quotes = 0;
    auto ends = [&](size_t pos, const char *name) {
        size_t n = std::strlen(name);
        return pos >= n && text.compare(pos - n, n, name) == 0;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (key == NONE) {
            if (c != '=' || i < 3)
                continue;
            if (ends(i, "BSSID"))
                key = BSSID;
            else if (ends(i, "SSID"))
                key = SSID;
            else if (ends(i, "WSTATE"))
                key = WSTATE;
            else if (ends(i, "MAC"))
                key = MAC;
            else if (ends(i, "MODE"))
                key = MODE;
            else if (ends(i, "RSSI"))
                key = RSSI;
            else if (ends(i, "IP addr"))
                key = IP;
            else if (ends(i, "SubNet"))
                key = SUBNET;
            else if (ends(i, "Gateway"))
                key = GATEWAY;
            else if (ends(i, "DNS1"))
                key = DNS1;
            else if (ends(i, "DNS2"))
                key = DNS2;
            value.clear();
            quotes = 0;
            continue;
        }
        bool done = false;
        switch (key) {
        case WSTATE:
            if (c == ' ' && !value.empty() && value.back() == ' ') {
                fnts.trim(value);
                currentConnection.connected = (value == "CONNECTED");
                done = true;
            } else {
                value += c;
            }
            break;
        case SSID:
            if (c == '"') {
                if (++quotes == 2) {
                    currentConnection.ssid = value;
                    done = true;
                }
            } else {
                value += c;
            }
            break;
        case RSSI:
            if (c == ' ') {
                currentConnection.rssi = std::atoi(value.c_str());
                done = true;
            } else if (c != '-') {
                value += c;
            }
            break;
        default:
            if (c == '\r' || c == '\n' || c == ' ') {
                if (key == MAC)
                    mac = value;
                else if (key == BSSID)
                    currentConnection.bssid = value;
                else if (key == IP)
                    currentConnection.ip = value;
                else if (key == SUBNET)
                    currentConnection.subnet = value;
                else if (key == GATEWAY)
                    currentConnection.gateway = value;
                else if (key == DNS1)
                    currentConnection.dns1 = value;
                else if (key == DNS2)
                    currentConnection.dns2 = value;
                done = true;
            } else {
                value += c;
            }
            break;
        }
        if (done)
            key = NONE;
    }
    return true;
}

void gs1000::owesAnswer()
{
    lateAnswer = true;
    lateSince = nowMs();
}

void gs1000::awaitLateAnswer()
{
    if (!lateAnswer)
        return;
    lateAnswer = false;
    // Tablet data waits in the port meanwhile; it must not be read away.
    if (tcpServer.connected)
        return;
    // The answer of a command that timed out may still come: read it away
    // so that it is not taken for the result of the next command.
    std::string got;
    while (resultIn(got) < 0 && got.find(RESET_BANNER) == std::string::npos &&
           nowMs() - lateSince <= LATE_ANSWER_MS) {
        const int n = readSome(5);
        got.append(rx.rawBuff, n > 0 ? n : 0);
        if (got.size() > 4096)
            got.erase(0, got.size() - 64);
    }
    if (got.find(RESET_BANNER) != std::string::npos)
        reInit = true;
}

bool gs1000::checkRx(bool s)
{
    awaitLateAnswer();
    if (!reInit) {
        com.uart_write(s ? std::string("a\r\n") : std::string(101, 'a') + "\r\n");
        // The answer may come in pieces: read until a result line or a pause.
        std::string got;
        const uint32_t start = nowMs();
        for (;;) {
            int n = readSome(5);
            got.append(rx.rawBuff, n > 0 ? n : 0);
            if (got.find(RESET_BANNER) != std::string::npos || resultIn(got) >= 0)
                break;
            const uint32_t elapsed = nowMs() - start;
            if ((n <= 0 && elapsed > 100) || elapsed > 400)
                break;
        }
        if (got.find(RESET_BANNER) != std::string::npos) {
            reInit = true;
        } else if (got.find("\r\n2\r\n") != std::string::npos) {
            silentProbes = 0;
            return true;
        } else if (got.find("ERROR") == std::string::npos && got.find("OK") == std::string::npos &&
                   got.find("\r\na") == std::string::npos) {
            // Silence or garbage: after a reset at another baud rate the
            // module hears nothing of ours. Look for it after a few probes.
            if (++silentProbes < 5)
                return false;
        }
        // Words or our own line echoed: the module lost its settings.
    }
    return reinitialise();
}

bool gs1000::reinitialise()
{
    silentProbes = 0;
    lateAnswer = false;
    std::cout << "Re-initing for some reason???" << std::endl;
    http.cid = 0;
    http.init = false;
    http.wasPost = false;
    http.server.clear();
    tcpServer.cid = 0;
    tcpServer.connected = false;
    tcpStash.clear();
    clearTcpPoll();
    cert.installed = false;
    clearConnection();
    readUntilPause();
    statusCommand("AT", 10);
    if (statusCommand("AT", 10) != 0 && !autoBaud(config.baud)) {
        // Back to our speed: the module may only have been busy.
        if (config.baud > 0)
            com.uart_set_options(config.baud, 0, 1, false);
        logLine("Module does not answer after a reset", logger::LOG_ERROR);
        return false;
    }
    for (const char *cmd : {"ATE0", "ATV0", "AT+BCHKSTOP", "AT+WRXACTIVE=1", "AT+WST=150,500",
                            "AT+DHCPSRVR=0"})
        statusCommand(cmd, 10);
    reInit = false;
    if (!cert.path.empty() && !installCertificate())
        logLine("Could not install the CA certificate again after a module reset", logger::LOG_ERROR);
    currentStatus();
    reInit = false;
    reinitialised = true;
    return true;
}

void gs1000::readUntilPause()
{
    // The rest of the banner and the answer to what was sent around the
    // restart may still be on the line; read as the next command's result,
    // every answer of the set-up would be its predecessor's.
    const uint32_t start = nowMs();
    while (readSome(5) > 0 && nowMs() - start <= LATE_ANSWER_MS) {
    }
}

bool gs1000::moduleAnswers()
{
    const int r = statusCommand("AT", 300);
    // Tablet frames still coming: the module runs, its answer only waits
    // behind them on a busy line.
    if ((r == 0 && !rx.verboseIsOn) || (r == -1 && framesHeard > 0)) {
        silentProbes = 0;
        return true;
    }
    if ((r == 0 && rx.verboseIsOn) || (r == -1 && ++silentProbes >= 3)) {
        silentProbes = 0;
        reInit = true;
    }
    return false;
}

bool gs1000::takeReinitialised()
{
    const bool was = reinitialised;
    reinitialised = false;
    return was;
}

bool gs1000::autoBaud(int fbaud)
{
    char cmd[32];
    std::snprintf(cmd, sizeof cmd, "ATB=%d", fbaud);
    if (!com.uart_set_options(FACTORY_BAUD, 0, 1, false)) {
        logLine("Could not set baud rate", logger::LOG_ERROR);
        return false;
    }
    statusCommand("AT", 10);
    if (statusCommand("AT", 10) != 0) {
        logLine("No baud rate found for interface", logger::LOG_ERROR);
        return false;
    }
    statusCommand(cmd, 10);
    if (!com.uart_set_options(fbaud, 0, 1, false)) {
        logLine("Could not set baud rate", logger::LOG_ERROR);
        return false;
    }
    statusCommand("AT", 10);
    statusCommand("AT", 10);
    return true;
}

void gs1000::flushBuffer()
{
    com.uart_flush();
}

void gs1000::closeAllConnections()
{
    tcpServer.connected = false;
    statusCommand("AT+NCLOSEALL", 1000);
}

std::string gs1000::getMACAddress()
{
    return mac;
}

std::string gs1000::getSoftwareVersion()
{
    return version;
}

bool gs1000::isConnected()
{
    return currentConnection.connected;
}

bool gs1000::gotReset()
{
    return reInit;
}

int gs1000::cidCharToInt(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void gs1000::resetConnection() {}

// ---------------------------------------------------------------- initialisation

bool gs1000::init(const std::string &port, int baud)
{
    config.port = port;
    config.baud = baud;
    if (!com.uart_open(port.c_str())) {
        logLine("Could not open serial port", logger::LOG_ERROR);
        return false;
    }
    if (!com.uart_set_options(baud, 0, 1, false)) {
        logLine("Could not set baud rate", logger::LOG_ERROR);
        return false;
    }
    statusCommand("AT", 10);
    int r = statusCommand("AT", 10);
    bool setup = true;
    if (r == 0 && !rx.verboseIsOn) {
        setup = false;
    } else if (r != 0) {
        std::cout << "Baud not ok" << std::endl;
        if (!autoBaud(baud)) {
            logLine("Auto Baud could not find baud rate", logger::LOG_ERROR);
            return false;
        }
    }
    if (setup) {
        for (const char *cmd : {"ATE0", "ATV0", "AT+BCHKSTOP", "AT+WRXACTIVE=1", "AT+WST=150,500"})
            statusCommand(cmd, 10);
    }
    statusCommand("AT+DHCPSRVR=0", 10);
    if (!currentStatus()) {
        logLine("Could not check status!", logger::LOG_ERROR);
        return false;
    }

    char buf[100];
    std::memset(buf, 0, sizeof buf);
    if (responseCommand("AT+VER=?", 500, buf, sizeof buf, 0) != 0)
        logLine("No SW Version", logger::LOG_WARNING);
    buf[sizeof buf - 1] = '\0';
    std::string text(buf);
    size_t eq = text.find('=');
    size_t from = (eq == std::string::npos) ? 0 : eq + 1;
    size_t lf = text.find('\n');
    std::string v;
    if (lf == std::string::npos || lf < from)
        v = text.substr(from);
    else
        v = text.substr(from, lf - from);
    fnts.trim(v);
    version = v;
    logLine("GS1000 chipset found with MAC: " + mac + " and version " + version,
            logger::LOG_NOTICE);

    if (!wifiScan()) {
        logLine("Could not run scan!", logger::LOG_ERROR);
        return false;
    }
    if (currentConnection.connected)
        logLine("Resuming connection to " + currentConnection.ssid, logger::LOG_NOTICE);
    return true;
}

// ---------------------------------------------------------------- scan and join

namespace {
// Drops everything up to and including the first CR LF whose LF is at position 2 or later.
size_t afterFirstLine(const std::string &text)
{
    for (size_t i = 2; i < text.size(); ++i)
        if (text[i] == '\n' && text[i - 1] == '\r')
            return i + 1;
    return text.size();
}
} // namespace

bool gs1000::wifiScan(std::string *scanCopy)
{
    std::vector<char> buf(10240, 0);
    int r = responseCommand("AT+WS", 15000, buf.data(), static_cast<int>(buf.size()), 0);
    if (r != 0) {
        char msg[80];
        std::snprintf(msg, sizeof msg, "Could not run AT+WS command (%d)!", r);
        logLine(msg, logger::LOG_ERROR);
        return false;
    }
    buf.back() = '\0';
    std::string text(buf.data());
    currentScan.clear();
    currentScanContains.clear();

    std::string out;
    AP ap;
    int field = 0;
    std::string cur;
    for (size_t i = afterFirstLine(text); i < text.size(); ++i) {
        char c = text[i];
        if (field < 5) {
            if (c != ',') {
                if (field == 0 || field == 4) {
                    if (c == ' ' || (field == 4 && c == '-'))
                        continue;
                }
                cur += c;
                continue;
            }
            fnts.trim(cur);
            if (field == 0) {
                ap = AP();
                ap.bssid = cur;
            } else if (field == 1) {
                ap.ssid = cur;
                ap.hidden = cur.empty();
            } else if (field == 4) {
                ap.rssi = std::atoi(cur.c_str());
            }
            cur.clear();
            ++field;
            continue;
        }
        // Security field, up to the line's CR LF.
        if (c == '\n' && !cur.empty() && cur.back() == '\r') {
            cur.pop_back();
            fnts.trim(cur);
            if (cur.compare(0, 3, "WPA") == 0)
                ap.sec = 4;
            else if (cur.compare(0, 3, "WEP") == 0)
                ap.sec = 1;
            else
                ap.sec = 0;
            if (ap.ssid.size() < 2)
                ap.ssid = "HIDDEN";
            bool known = false;
            for (const std::string &s : currentScanContains)
                if (s == ap.ssid)
                    known = true;
            // A name that would cut the panel's reply or its list is left
            // out of the text; the network stays in the scan list.
            if (!known && ap.ssid.find_first_of("|\r\n") == std::string::npos &&
                FrameText::carries(ap.ssid + ",")) {
                currentScanContains.push_back(ap.ssid);
                out += ap.bssid + "," + ap.ssid + "," + std::to_string(ap.rssi) + "," +
                       std::to_string(ap.sec) + "|\n";
            }
            currentScan.push_back(ap);
            cur.clear();
            field = 0;
            continue;
        }
        if (c != ' ')
            cur += c;
    }
    if (scanCopy)
        *scanCopy = out;
    return true;
}

std::string gs1000::ssidToBSSID(const std::string &ssid)
{
    if (!ssidUsable(ssid)) {
        logLine("Refused network name: " + SsidText::refusal(ssid), logger::LOG_ERROR);
        return std::string();
    }
    std::vector<char> buf(1024, 0);
    if (responseCommand("AT+WS=" + ssid, 15000, buf.data(), static_cast<int>(buf.size()), 0) !=
        0) {
        logLine("Could not run AT+WS command!", logger::LOG_ERROR);
        return std::string();
    }
    buf.back() = '\0';
    std::string text(buf.data());
    std::string out;
    for (size_t i = afterFirstLine(text); i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ')
            continue;
        if (c == 'N' && i + 1 < text.size() && text[i + 1] == 'o')
            return out;
        if (c == ',') {
            fnts.trim(out);
            return out;
        }
        out += c;
    }
    return out;
}

bool gs1000::connectToInfastructureNetwork(const AP &accessPoint)
{
    char buf[100];
    std::memset(buf, 0, sizeof buf);
    // Only an association the module reports now counts: the record may be
    // left from before a failed set-up.
    const std::string joinKey = std::to_string(accessPoint.sec) + ":" + accessPoint.key;
    if (associatedAs(accessPoint.ssid, joinKey, false)) {
        logLine("Already connected to network...skipping...", logger::LOG_NOTICE);
        return true;
    }
    if (!ssidUsable(accessPoint.ssid) || (accessPoint.bssid.size() > 3 && !atFieldSafe(accessPoint.bssid))) {
        logLine("Refused network name: " +
                    (ssidUsable(accessPoint.ssid) ? std::string("its hardware address holds \",\" or line ends")
                                                  : SsidText::refusal(accessPoint.ssid)),
                logger::LOG_ERROR);
        return false;
    }
    logLine("Attempting to connect to AP with SSID " + accessPoint.ssid, logger::LOG_NOTICE);
    currentConnection.key.clear(); // until the join succeeds
    if (currentConnection.dhcpServerEnabled) {
        if (statusCommand("AT+DHCPSRVR=0", 10) != 0) {
            logLine("Could not disable DHCP Server", logger::LOG_ERROR);
            return false;
        }
        currentConnection.dhcpServerEnabled = false;
    }
    closeAllConnections();
    static const struct {
        const char *cmd;
        const char *err;
    } steps[] = {{"AT+WD", "Could not dissociate from network"},
                 {"AT+WM=0", "Could not set wireless mode to Infastructure"},
                 {"AT+NDHCP=1", "Could not enable DHCP client"}};
    for (const auto &s : steps) {
        if (statusCommand(s.cmd, 10) != 0) {
            logLine(s.err, logger::LOG_ERROR);
            return false;
        }
    }

    int sec = accessPoint.sec;
    const char *secCmd = "AT+WSEC=1";
    if (sec >= 1 && sec <= 3)
        secCmd = "AT+WSEC=2";
    else if (sec == 4)
        secCmd = "AT+WSEC=0";
    if (statusCommand(secCmd, 10) != 0) {
        logLine("Could not set security mode", logger::LOG_ERROR);
        return false;
    }
    if (sec >= 1 && sec <= 3) {
        std::string keyCmd;
        if (sec == 1)
            keyCmd = "AT+WWEP" + std::to_string(accessPoint.index) + "=" +
                     asciiToHex(accessPoint.key);
        else if (sec == 2)
            keyCmd = "AT+WWEP1=" + wepKeyFromPass64(accessPoint.key, 0);
        else
            keyCmd = "AT+WWEP1=" + wepKeyFromPass128(accessPoint.key);
        if (statusCommand(keyCmd, 10) != 0) {
            logLine("Could not set WEP key", logger::LOG_ERROR);
            return false;
        }
    } else if (sec == 4) {
        const std::string pskCmd = "AT+WPAPSK=" + accessPoint.ssid + "," + accessPoint.key;
        if (responseCommand(pskCmd, 10000, buf, 50, 1) != 0) {
            std::cout << withoutCommand(buf, pskCmd) << std::endl;
            logLine("Could not set WPA key", logger::LOG_ERROR);
            return false;
        }
    }

    std::string join = "AT+WA=" + accessPoint.ssid;
    if (accessPoint.bssid.size() > 3)
        join += "," + accessPoint.bssid;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::memset(buf, 0, sizeof buf);
        int r = responseCommand(join, 15000, buf, sizeof buf, 1);
        if (r == 0) {
            logLine("Connected to access point: " + accessPoint.ssid, logger::LOG_NOTICE);
            currentStatus();
            currentConnection.key = joinKey;
            return true;
        }
        char msg[40];
        std::snprintf(msg, sizeof msg, "AP+WA Failed (%d)", r);
        logLine(msg, logger::LOG_ERROR);
    }
    logLine("Could not connect to access point: " + accessPoint.ssid, logger::LOG_ERROR);
    return false;
}

std::string gs1000::getCurrentConnection()
{
    const auto &c = currentConnection;
    return c.bssid + "," + c.ssid + "," + std::to_string(c.rssi) + "," + c.ip + "," + c.subnet +
           "," + c.gateway + "," + c.dns1 + "," + c.dns2;
}

bool gs1000::isIpAddress(const std::string &check)
{
    if (check.size() < 8)
        return false;
    size_t from = 0;
    for (int dot = 0; dot < 3; ++dot) {
        bool found = false;
        for (size_t k = from + 1; k <= from + 3; ++k) {
            if (k < check.size() && check[k] == '.') {
                from = k + 1;
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

std::string gs1000::asciiToHex(const std::string &ascii)
{
    std::string out;
    char b[4];
    for (unsigned char c : ascii) {
        std::snprintf(b, sizeof b, "%x", c);
        out += b;
    }
    return out;
}

std::string gs1000::wepKeyFromPass64(const std::string &pass, int index)
{
    if (index < 0 || index > 3)
        return std::string();
    uint8_t seed[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < pass.size(); ++i)
        seed[i % 4] ^= static_cast<uint8_t>(pass[i]);
    uint32_t x = seed[0] | (uint32_t(seed[1]) << 8) | (uint32_t(seed[2]) << 16) |
                 (uint32_t(seed[3]) << 24);
    uint8_t keys[20];
    for (int i = 0; i < 20; ++i) {
        x = x * 214013u + 2531011u;
        keys[i] = static_cast<uint8_t>((x >> 16) & 0xff);
    }
    std::string out;
    char b[4];
    for (int i = 0; i < 5; ++i) {
        std::snprintf(b, sizeof b, "%02x", keys[index * 5 + i]);
        out += b;
    }
    return out;
}

std::string gs1000::wepKeyFromPass128(const std::string &pass)
{
    // An empty passphrase has no repetition; derive from the empty text.
    std::string rep;
    if (!pass.empty()) {
        size_t times = 64 / pass.size() + 1;
        for (size_t i = 0; i < times; ++i)
            rep += pass;
        rep.resize(64);
    }
    return cr.md5(rep).substr(0, 26);
}

// ---------------------------------------------------------------- soft access point

bool gs1000::associatedAs(const std::string &ssid, const std::string &key, bool accessPoint)
{
    // Our own access point runs with the DHCP server we switched on; a join
    // as a client switches it off.
    if (!currentConnection.connected || currentConnection.dhcpServerEnabled != accessPoint ||
        ssid != currentConnection.ssid || key != currentConnection.key)
        return false;
    return currentStatus() && currentConnection.connected && ssid == currentConnection.ssid;
}

bool gs1000::setupSoftAp(const std::string &ssid, const std::string &key)
{
    char buf[100];
    std::memset(buf, 0, sizeof buf);
    if (associatedAs(ssid, key, true)) {
        statusCommand("AT+DHCPSRVR=1", 10);
        logLine("Already setup AP mode....skipping...", logger::LOG_NOTICE);
        return true;
    }
    if (!ssidUsable(ssid)) {
        logLine("Refused access point name: " + SsidText::refusal(ssid), logger::LOG_ERROR);
        return false;
    }
    if (!passphraseUsable(key)) {
        logLine("Refused access point passphrase: WPA2 takes 8 to 63 characters", logger::LOG_ERROR);
        return false;
    }
    logLine("Setting up AP Mode", logger::LOG_NOTICE);
    currentConnection.key.clear(); // until the access point runs
    closeAllConnections();
    statusCommand("AT+NDHCP=0", 25);
    static const struct {
        const char *cmd;
        const char *err;
    } steps[] = {{"AT+WD", "Could not dissociate from network"},
                 {"AT+WM=2", "Could not set wireless mode to soft AP"},
                 {"AT+NSET=10.0.0.1,255.255.255.0,10.0.0.1", "Could not set IP address"},
                 {"AT+WSEC=8", "Could not set wireless security"}};
    for (const auto &s : steps) {
        if (statusCommand(s.cmd, 10) != 0) {
            logLine(s.err, logger::LOG_ERROR);
            return false;
        }
    }
    const std::string pskCmd = "AT+WPAPSK=" + ssid + "," + key;
    if (responseCommand(pskCmd, 5000, buf, 50, 1) != 0) {
        std::cout << withoutCommand(buf, pskCmd) << std::endl;
        logLine("Could not set WPA key", logger::LOG_ERROR);
        return false;
    }
    if (statusCommand("AT+DHCPSRVR=1", 10) != 0) {
        logLine("Could not enable DHCP server", logger::LOG_ERROR);
        return false;
    }
    currentConnection.dhcpServerEnabled = true;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::memset(buf, 0, sizeof buf);
        if (responseCommand("AT+WA=" + ssid, 5000, buf, sizeof buf, 1) == 0) {
            logLine("Started soft AP: " + ssid, logger::LOG_NOTICE);
            currentStatus();
            currentConnection.key = key;
            return true;
        }
    }
    logLine("Could not setup soft AP: " + ssid, logger::LOG_ERROR);
    return false;
}

// ---------------------------------------------------------------- HTTP client

bool gs1000::setSSLVerification(bool off)
{
    return statusCommand(std::string("at+srvvalidationen=") + (off ? "0" : "1"), 500) == 0;
}

bool gs1000::setSSLCertificate(const std::string &path, bool bin)
{
    cert.path = path;
    cert.bin = bin;
    cert.installed = false;
    return installCertificate();
}

bool gs1000::installCertificate()
{
    for (int attempt = 0; attempt < 3 && !cert.installed; ++attempt) {
        time_t now = time(nullptr);
        struct tm t;
        gmtime_r(&now, &t);
        char cmd[80];
        std::snprintf(cmd, sizeof cmd, "at+settime=%d/%d/%d,%d:%d:%d", t.tm_mday, t.tm_mon + 1,
                      t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
        if (statusCommand(cmd, 500) != 0)
            continue;
        statusCommand("at+tcertdel=cacert", 500);
        std::string text;
        if (!fnts.getFileContentsBounded(cert.path, MAX_CERT_BYTES, text) || text.size() < 100)
            return false; // no use trying again
        std::string add = std::string("at+tcertadd=cacert,") + (cert.bin ? "0," : "1,") +
                          std::to_string(text.size()) + ",1";
        if (statusCommand(add, 1000) != 0)
            continue;

        // The module answers the certificate's bytes with its usual result
        // line, numeric or in words as its mode is.
        uint32_t start = nowMs();
        com.uart_write(std::string(1, ESC) + "W" + text);
        std::string got;
        int code = -1;
        while (code < 0 && nowMs() - start <= 2000) {
            int n = readSome(5);
            got.append(rx.rawBuff, n > 0 ? n : 0);
            code = resultIn(got);
        }
        cert.installed = code == 0;
    }
    return cert.installed;
}

bool gs1000::httpHeader(int header, const std::string &value, bool reset)
{
    if (reset) {
        std::string cmd = "AT+HTTPCONFDEL=" + std::to_string(header);
        int r = statusCommand(cmd, 10);
        if (r == 0 || r == 1 || r == -1)
            return true;
        logLine("Could not reset header: " + cmd, logger::LOG_ERROR);
        return false;
    }
    std::string cmd = "AT+HTTPCONF=" + std::to_string(header) + "," + value;
    if (statusCommand(cmd, 10) == 0)
        return true;
    logLine("Could not set header: " + cmd, logger::LOG_ERROR);
    return false;
}

namespace {
void splitServer(const std::string &server, bool ssl, std::string &host, std::string &port)
{
    size_t colon = server.find(':');
    if (colon != std::string::npos) {
        host = server.substr(0, colon);
        port = server.substr(colon + 1);
    } else {
        host = server;
        port = ssl ? "443" : "80";
    }
}
} // namespace

bool gs1000::sendHttpData(const std::string &server, const std::string &uri,
                          const std::string *data, std::string *response, bool post, bool ssl,
                          unsigned timeout)
{
    std::string host, port;
    splitServer(server, ssl, host, port);
    if (!http.init) {
        if (!httpHeader(20, "GS1k", false) || !httpHeader(5, "", true) ||
            !httpHeader(7, "", true) || !httpHeader(3, "keep-alive", false))
            return false;
        http.init = true;
    }
    if (host != http.server) {
        if (!httpHeader(11, host, false))
            return false;
        http.server = host;
    }
    static const std::string empty;
    const std::string &body = data ? *data : empty;
    if (post) {
        if (!httpHeader(5, std::to_string(body.size()), false))
            return false;
        if (!http.wasPost && !httpHeader(7, "application/x-www-form-urlencoded", false))
            return false;
        http.wasPost = true;
    } else if (http.wasPost) {
        http.wasPost = false;
        if (!httpHeader(5, "", true) || !httpHeader(7, "", true))
            return false;
    }
    return httpSend(host, uri, &body, response, post, port, ssl, timeout);
}

bool gs1000::sendHttpFile(const std::string &server, const std::string &uri,
                          const std::string &fname, const std::string *data,
                          std::string *response, bool ssl, unsigned timeout)
{
    std::random_device rd;
    char tag[16];
    std::snprintf(tag, sizeof tag, "%x", static_cast<unsigned>(rd()));
    std::string boundary = std::string("----ZIDavover") + tag;
    std::string body = "--" + boundary + "\r\n" +
                       "Content-Disposition: form-data; name=\"file\"; filename=\"" + fname +
                       "\"\r\n" + "Content-Type: text/plain\r\n\r\n" + (data ? *data : "") +
                       "\r\n--" + boundary + "--";

    std::string host, port;
    splitServer(server, ssl, host, port);
    if (!http.init) {
        if (!httpHeader(20, "GS1k", false) || !httpHeader(5, "", true) ||
            !httpHeader(7, "", true) || !httpHeader(3, "keep-alive", false))
            return false;
        http.init = true;
    }
    if (host != http.server) {
        if (!httpHeader(11, host, false))
            return false;
        http.server = host;
    }
    if (!httpHeader(5, std::to_string(body.size()), false) ||
        !httpHeader(7, "multipart/form-data; boundary=" + boundary, false))
        return false;
    return httpSend(host, uri, &body, response, true, port, ssl, timeout);
}

bool gs1000::httpSend(const std::string &server, const std::string &uri, const std::string *data,
                      std::string *response, bool post, const std::string &port, bool ssl,
                      unsigned timeout)
{
    static const std::string empty;
    const std::string &body = data ? *data : empty;
    // A "," in the host or port would move the module's own fields (port,
    // TLS switch) under the caller's text.
    if (server.empty() || !atFieldSafe(server) || port.empty() ||
        port.find_first_not_of("0123456789") != std::string::npos || !atFieldSafe(uri)) {
        logLine("Refused server, port or path holding characters the module reads as field ends",
                logger::LOG_ERROR);
        return false;
    }
    char buf[HTTP_BUF];
    std::memset(buf, 0, sizeof buf);
    std::string open = "at+httpopen=" + server + "," + port + "," + (ssl ? "1,," : "0,,") + ",5,,";
    if (responseCommand(open, 16000, buf, 10, 2) != 0) {
        logLine("Could not open connection to server: " + server, logger::LOG_ERROR);
        return false;
    }
    http.cid = buf[0];
    std::memset(buf, 0, sizeof buf);
    if (!lineSafe(uri)) {
        logLine("Refused request path holding line control characters", logger::LOG_ERROR);
        closeAllConnections();
        return false;
    }

    std::string req = "at+httpsend=" + std::string(1, http.cid) + "," + (post ? "3" : "1") + "," +
                      std::to_string(timeout) + "," + uri;
    if (post)
        req += "," + std::to_string(body.size());
    req += "\r\n";
    if (post)
        req += std::string(1, ESC) + "H" + std::string(1, http.cid) + body;
    com.uart_write(req);
    rx.mode = post ? -1 : 0;
    rx.ptr = 0;
    if (response)
        response->clear();

    const uint32_t limit = (timeout + 1) * 1000u;
    const uint32_t start = nowMs();
    bool result = false;
    bool stopped = false;
    long chunkLeft = 0;
    tail.clear();
    while (true) {
        int n = readSome(5);
        for (int i = 0; i < n && !stopped; ++i) {
            // A result line that ends exactly at the buffer's end leaves no
            // room behind it: start over, as outside a chunk.
            if (rx.ptr >= HTTP_BUF)
                rx.ptr = 0;
            buf[rx.ptr++] = rx.rawBuff[i];
            int p = rx.ptr;
            // The module reports a reset between its own lines, never inside
            // the server's reply chunks.
            if (rx.mode != 1 && bannerSeen(rx.rawBuff[i])) {
                reInit = true;
                return false;
            }
            if (rx.mode == 0) {
                if (p >= 7 && buf[p - 7] == ESC && buf[p - 6] == 'H' && buf[p - 5] == http.cid) {
                    char len[5] = {buf[p - 4], buf[p - 3], buf[p - 2], buf[p - 1], 0};
                    chunkLeft = std::strtol(len, nullptr, 10);
                    rx.mode = 1;
                    rx.ptr = 0;
                    if (chunkLeft <= 0) {
                        rx.mode = 0;
                        chunkLeft = 0;
                    }
                } else if (endsWithResultLine(buf, p)) {
                    result = buf[p - 3] == '0';
                    stopped = true;
                } else if (p >= HTTP_BUF) {
                    rx.ptr = 0;
                }
            } else if (rx.mode == 1) {
                --chunkLeft;
                if (p >= HTTP_BUF) {
                    if (response)
                        response->append(buf, p);
                    rx.ptr = 0;
                }
                if (chunkLeft <= 0) {
                    if (response)
                        response->append(buf, rx.ptr);
                    rx.ptr = 0;
                    rx.mode = 0;
                }
            } else { // -1: waiting for the module to take the body
                if (endsWithResultLine(buf, p)) {
                    if (buf[p - 3] == '0') {
                        rx.mode = 0;
                    } else {
                        stopped = true;
                    }
                } else if (p >= HTTP_BUF) {
                    rx.ptr = 0;
                }
            }
        }
        if (nowMs() - start > limit) {
            std::cout << "------------flush buffer?---------------" << std::endl;
            // Enough to end a line the module still reads; more only costs
            // time on the serial line.
            std::string filler(160, 'a');
            for (size_t k = 0; k < body.size() / 40 && k < MAX_FILLER_RUNS; ++k)
                com.uart_write(filler);
            com.uart_write(std::string("\r\n\r\n\r\n"));
            char junk[100];
            com.uart_read(junk, sizeof junk);
            closeAllConnections();
            if (response)
                dropHeaders(*response);
            return result;
        }
        if (stopped) {
            closeAllConnections();
            if (response)
                dropHeaders(*response);
            return result;
        }
    }
}

// ---------------------------------------------------------------- TCP server

bool gs1000::tcpServerStart(const std::string &port)
{
    if (tcpServer.connected)
        return true;
    closeAllConnections();
    logLine("Starting TCP Server on port: " + port, logger::LOG_NOTICE);
    char buf[100];
    std::memset(buf, 0, sizeof buf);
    int r = responseCommand("AT+NSTCP=" + port, 5000, buf, sizeof buf, 1);
    if (r != 0 || buf[0] != '7') {
        logLine("Could not start TCP Server on port: " + port, logger::LOG_ERROR);
        return false;
    }
    tcpServer.cid = buf[2];
    tcpServer.connected = true;
    tcpServer.clients.clear();
    tcpServer.earlier.clear();
    tcpStash.clear();
    clearTcpPoll();
    return true;
}

bool gs1000::tcpServerStatus()
{
    return tcpServer.connected;
}

void gs1000::tcpServerPoll(unsigned pollTime)
{
    const uint32_t start = nowMs();
    tail.clear();
    // A departed tablet's text stays until it has been taken.
    for (auto it = tcpServer.departed.begin(); it != tcpServer.departed.end();) {
        auto entry = tcpServer.clients.find(*it);
        if (entry == tcpServer.clients.end() || entry->second.empty()) {
            if (entry != tcpServer.clients.end())
                tcpServer.clients.erase(entry);
            it = tcpServer.departed.erase(it);
        } else {
            ++it;
        }
    }
    takeStash();
    // Bounded in time even while a tablet keeps sending: what is left waits
    // in the port for the next poll, and a frame cut by the end goes on there.
    for (;;) {
        if (clientTextFull())
            break; // taken first; the rest waits in the port
        int n = readSome(5);
        for (int i = 0; i < n; ++i)
            tcpPollByte(rx.rawBuff[i]);
        if (n <= 0)
            applyHeld(tcpPoll.mode == 2); // inside a frame: set aside at its start
        if (nowMs() - start > pollTime)
            break;
    }
    if (tcpPoll.banner) {
        // Only a module that answers as after a restart (in words, or not at
        // all) has reset; the banner may have come from a tablet's data.
        tcpPoll.banner = false;
        if (!moduleStillSetUp()) {
            reInit = true;
            tcpServer.connected = false;
        }
    }
}

bool gs1000::clientTextFull() const
{
    // A frame buffer's worth of room is left: that much may be added at once.
    // What was set aside for an id is still held for it.
    std::map<char, size_t> held;
    for (const auto &entry : tcpServer.clients)
        held[entry.first] += entry.second.size();
    for (const auto &entry : tcpServer.earlier)
        for (const EarlierText &e : entry.second)
            held[entry.first] += e.text.size();
    for (const auto &entry : held)
        if (entry.second + TCP_BUF > MAX_CLIENT_TEXT)
            return true;
    return false;
}

void gs1000::clearTcpPoll()
{
    tcpPoll.ptr = 0;
    tcpPoll.mode = 0;
    tcpPoll.client = 0;
    tcpPoll.banner = false;
    tcpPoll.dropFrame = false;
    tcpPoll.held.clear();
    tcpServer.departed.clear();
}

bool gs1000::moduleStillSetUp()
{
    // A restarted module answers "AT" with the word OK, or (at another baud
    // rate) not at all; "AT" never fails, so an ERROR line is tablet text
    // read in passing. A busy line may hold the answer back a little.
    for (int probe = 0; probe < 3; ++probe) {
        const int r = statusCommand("AT", 1000);
        if (r == 0 && rx.verboseIsOn)
            return false;
        if (r != -1 || framesHeard > 0)
            return true;
    }
    return false;
}

bool gs1000::clientId(char id) const
{
    return ((id >= '0' && id <= '9') || (id >= 'a' && id <= 'f')) && id != tcpServer.cid;
}

void gs1000::setAsideForHeldArrivals()
{
    for (const auto &h : tcpPoll.held) {
        if (h.first != '7')
            continue;
        auto entry = tcpServer.clients.find(h.second);
        // What the tablet before sent is its own, never the start of the new one's.
        if (entry != tcpServer.clients.end() && !entry->second.empty()) {
            tcpServer.earlier[h.second].push_back({tcpServer.arrivals[h.second], std::move(entry->second)});
            entry->second.clear();
        }
    }
}

void gs1000::applyHeld(bool asideDone)
{
    if (!asideDone)
        setAsideForHeldArrivals();
    for (const auto &h : tcpPoll.held) {
        const char id = h.second;
        if (h.first == '7') {
            tcpServer.clients[id];
            ++tcpServer.arrivals[id];
            tcpServer.departed.erase(id);
            continue;
        }
        // The module has closed it already: nothing to close here. Text not
        // yet taken stays until it is.
        auto entry = tcpServer.clients.find(id);
        if (entry != tcpServer.clients.end() && entry->second.empty())
            tcpServer.clients.erase(entry);
        else if (entry != tcpServer.clients.end())
            tcpServer.departed.insert(id);
        std::cout << "Disconnected" << std::endl;
    }
    tcpPoll.held.clear();
}

void gs1000::tcpPollByte(char c)
{
    std::vector<char> &buf = tcpPoll.buf;
    buf[tcpPoll.ptr++] = c;
    const int p = tcpPoll.ptr;
    const char *b = buf.data();
    auto keep = [this](char id, const char *from, int len) {
        if (!id)
            return; // a frame under an id the module never uses
        tcpServer.departed.erase(id);
        std::string &text = tcpServer.clients[id];
        if (!tcpPoll.dropFrame)
            text.append(from, len);
    };
    // Tablet data and module notices share the line and a tablet's data may
    // hold anything, ESC "E" and notices included. A forged notice is
    // followed by the rest of the tablet's frame, which ends with ESC "E":
    // a notice is believed when the line falls silent right after it; an
    // arrival also when a whole frame follows it (a tablet often sends at
    // once). A forged arrival that gets through costs one refused stream.
    if (tcpPoll.mode == 0 && p >= 2 && b[p - 2] == ESC) {
        if (c == 'S')
            tcpPoll.held.erase(std::remove_if(tcpPoll.held.begin(), tcpPoll.held.end(),
                                              [](const std::pair<char, char> &h) { return h.first == '8'; }),
                               tcpPoll.held.end());
        else
            tcpPoll.held.clear();
    }
    if (tcpPoll.mode == 0) {
        if (bannerSeen(c)) {
            tcpPoll.banner = true;
            tcpPoll.ptr = 0;
            return;
        }
        if (p >= 8 && b[p - 8] == '\r' && b[p - 7] == '\n' && b[p - 6] == '7' && b[p - 5] == ' ' &&
            b[p - 4] == tcpServer.cid && b[p - 3] == ' ' && clientId(b[p - 2])) {
            tcpPoll.client = b[p - 2];
            tcpPoll.mode = 1;
            tcpPoll.ptr = 0;
        } else if (p >= 7 && b[p - 7] == '\r' && b[p - 6] == '\n' && b[p - 5] == '8' && b[p - 4] == ' ' &&
                   b[p - 2] == '\r' && b[p - 1] == '\n') {
            if (clientId(b[p - 3]))
                tcpPoll.held.emplace_back('8', b[p - 3]);
            tcpPoll.ptr = 0;
        } else if (p >= 3 && b[p - 3] == ESC && b[p - 2] == 'S') {
            // The notices held came before this frame on the line.
            setAsideForHeldArrivals();
            tcpPoll.client = clientId(c) ? c : 0;
            tcpPoll.mode = 2;
            tcpPoll.ptr = 0;
        } else if (p >= TCP_BUF) {
            tcpPoll.ptr = 0;
        }
        // A frame to be dropped never began after all.
        if (tcpPoll.mode != 2 && !frameBegun())
            tcpPoll.dropFrame = false;
    } else if (tcpPoll.mode == 1) {
        if (c == ' ') {
            std::cout << "IP: " << std::string(b, p - 1) << std::endl;
            tcpPoll.ptr = 0;
        } else if (c == '\n' && p >= 2 && b[p - 2] == '\r') {
            tcpPoll.held.emplace_back('7', tcpPoll.client);
            tcpPoll.mode = 0;
            tcpPoll.ptr = 0;
        } else if (p >= TCP_BUF) {
            tcpPoll.mode = 0;
            tcpPoll.ptr = 0;
        }
    } else {
        if (c == 'E' && p >= 2 && b[p - 2] == ESC) {
            keep(tcpPoll.client, b, p - 2);
            tcpPoll.mode = 0;
            tcpPoll.ptr = 0;
            tcpPoll.dropFrame = false;
            applyHeld(true);
        } else if (p >= TCP_BUF) {
            // Keep a trailing ESC so the end mark is still seen across the restart.
            if (b[p - 1] == ESC) {
                keep(tcpPoll.client, b, p - 1);
                buf[0] = ESC;
                tcpPoll.ptr = 1;
            } else {
                keep(tcpPoll.client, b, p);
                tcpPoll.ptr = 0;
            }
        }
    }
}

bool gs1000::tcpServerTx(const std::string *data, char only)
{
    if (!data || data->empty())
        return true;
    for (const auto &entry : tcpServer.clients) {
        if (tcpServer.departed.count(entry.first) || (only && entry.first != only))
            continue;
        size_t off = 0;
        while (off < data->size()) {
            size_t left = data->size() - off;
            size_t len = left > MAX_FRAME - 1 ? MAX_FRAME : left;
            char head[8];
            std::snprintf(head, sizeof head, "%04d", static_cast<int>(len));
            com.uart_write(std::string(1, ESC) + "Z" + std::string(1, entry.first) + head +
                           data->substr(off, len));
            off += len;
        }
    }
    return true;
}

bool gs1000::frameBegun() const
{
    if (tcpPoll.mode == 2)
        return true;
    const char *b = tcpPoll.buf.data();
    const int p = tcpPoll.ptr;
    return tcpPoll.mode == 0 && p >= 1 && (b[p - 1] == ESC || (p >= 2 && b[p - 2] == ESC && b[p - 1] == 'S'));
}

size_t gs1000::tcpServerForget()
{
    size_t dropped = 0;
    // The kept bytes go through the poll first: the notices among them still
    // count, and the frame they end inside is known.
    if (tcpServer.connected)
        takeStash();
    dropped += tcpStash.size();
    tcpStash.clear();
    for (auto &entry : tcpServer.clients) {
        dropped += entry.second.size();
        entry.second.clear();
    }
    for (const auto &entry : tcpServer.earlier)
        for (const EarlierText &e : entry.second)
            dropped += e.text.size();
    tcpServer.earlier.clear();
    if (frameBegun() && !tcpPoll.dropFrame) {
        dropped += static_cast<size_t>(tcpPoll.ptr);
        tcpPoll.dropFrame = true;
    }
    return dropped;
}

std::map<char, std::string> *gs1000::tcpServerGetClients()
{
    return &tcpServer.clients;
}

unsigned gs1000::tcpServerArrivals(char id) const
{
    auto it = tcpServer.arrivals.find(id);
    return it == tcpServer.arrivals.end() ? 0 : it->second;
}

std::map<char, std::vector<gs1000::EarlierText>> gs1000::tcpServerTakeEarlier()
{
    std::map<char, std::vector<EarlierText>> out;
    out.swap(tcpServer.earlier);
    return out;
}

// ---------------------------------------------------------------- probes

std::string gs1000::dnsLookup(const std::string &ip)
{
    if (isIpAddress(ip))
        return ip;
    char buf[50];
    std::memset(buf, 0, sizeof buf);
    if (responseCommand("AT+DNSLOOKUP=" + ip, 15000, buf, sizeof buf, 0) != 0) {
        logLine("DNS Lookup failed for: " + ip, logger::LOG_ERROR);
        return std::string();
    }
    std::string text(buf, strnlen(buf, sizeof buf));
    for (size_t i = 2; i < text.size(); ++i) {
        if (text[i] == ':' && text[i - 1] == 'P') {
            std::string addr = text.substr(i + 1);
            // The reply line's own line end is not part of the address.
            fnts.trim(addr);
            return addr;
        }
    }
    return std::string();
}

bool gs1000::ping(const std::string &ip)
{
    const uint32_t start = nowMs();
    std::string addr = dnsLookup(ip);
    if (addr.size() <= 5)
        return false;
    char buf[400];
    std::memset(buf, 0, sizeof buf);
    if (responseCommand("AT+PING=" + addr + ",4", 200, buf, 50, 1) != 0) {
        logLine("Ping failed for: " + addr, logger::LOG_ERROR);
        return false;
    }
    std::memset(buf, 0, sizeof buf);
    rx.ptr = 0;
    int state = 0;
    bool result = false;
    bool done = false;
    std::string text;
    while (!done) {
        int n = readSome(5);
        for (int i = 0; i < n && !done; ++i) {
            char c = rx.rawBuff[i];
            int p = rx.ptr;
            buf[p] = c;
            rx.ptr = (p + 1) % 400;
            if (p < 6)
                continue;
            bool crlf = (c == '\n' && buf[p - 1] == '\r');
            if (c == 'g' && std::memcmp(buf + p - 3, "Ping", 4) == 0) {
                state = 1;
                continue;
            }
            if (c == '4' && std::memcmp(buf + p - 6, "ved = ", 6) == 0)
                result = true;
            switch (state) {
            case 1:
                if (crlf)
                    state = 2;
                break;
            case 2:
            case 4:
                if (crlf) {
                    if (state == 4)
                        done = true;
                    else
                        state = 3;
                } else if (c != '\t' && c != '\r') {
                    text += c;
                }
                break;
            case 3:
                if (crlf) {
                    text += " - ";
                    state = 4;
                }
                break;
            }
        }
        if (!done && nowMs() - start > 5000)
            break;
    }
    logLine("Ping Stastics For " + addr + ": " + text, logger::LOG_NOTICE);
    return result;
}

void gs1000::traceroute(const std::string &ip)
{
    const uint32_t start = nowMs();
    std::string addr = dnsLookup(ip);
    if (addr.size() <= 5 || !lineSafe(addr))
        return;
    com.uart_write("AT+TRACEROUTE=" + addr + "\r\n");
    const int W = 500;
    char win[W];
    std::memset(win, 0, sizeof win);
    rx.ptr = 0;
    int appendFrom = 0;
    std::string text;
    bool done = false;
    while (!done) {
        int n = readSome(5);
        for (int i = 0; i < n && !done; ++i) {
            win[rx.ptr++] = rx.rawBuff[i];
            int p = rx.ptr;
            if (p == 5 && win[0] == '\r' && win[1] == '\n' && win[2] >= '1' && win[2] <= '7' &&
                win[3] == '\r' && win[4] == '\n') {
                logLine("Could not run traceroute to " + addr, logger::LOG_ERROR);
                done = true;
            } else if (p >= 10 && endsWith(win, p, "Complete\r\n")) {
                done = true;
            } else if (p >= 10 && endsWith(win, p, "\r\n0\r\n")) {
                rx.ptr = 1;
                appendFrom = 1;
            } else if (p >= W) {
                text.append(win + appendFrom, W - appendFrom);
                std::memmove(win, win + W - 10, 10);
                rx.ptr = 10;
                appendFrom = 10;
            }
        }
        if (!done && nowMs() - start > 180000)
            break;
    }
    if (rx.ptr - 1 > appendFrom)
        text.append(win + appendFrom, rx.ptr - 1 - appendFrom);
    std::cout << text << std::endl;
    // One log line a hop: a line of the log is never split by what it carries.
    logLine("Traceroute for " + addr + ":", logger::LOG_NOTICE);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            logLine(" " + text.substr(at, end - at), logger::LOG_NOTICE);
        at = end + 2;
    }
}
