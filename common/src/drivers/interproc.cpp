/*
 * Carries commands with a payload as delimited frames over a Unix-domain stream socket, from
 * either end. A client is open as soon as proc_connect succeeds, while a server only binds there
 * and opens once waitForConnection has accepted a peer. readCommand runs a small state machine
 * over the bytes that readByte hands it, and readByte refills the shared receive buffer from the
 * socket when it runs dry. A failed read closes the conversation, after which a client connects
 * anew and a server can wait for its next peer.
 */
#include "interproc.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

static const char ESC = 0x1B;

// No socket is marked by -1 in sockAddr but by 0 in client, and the closing code tests each
// accordingly.
interproc::interproc(int replyTimeoutMs_)
    : sockAddr(-1), client(0), isServer(false), isOpen(false), replyTimeoutMs(replyTimeoutMs_)
{
}

interproc::~interproc()
{
    disconnect();
}

void interproc::closeLink()
{
    // A server gives up only the accepted peer and keeps its bound socket; a client has just the
    // one socket to close.
    if (isServer) {
        if (client > 0)
            close(client);
        client = 0;
    } else if (sockAddr >= 0) {
        close(sockAddr);
        sockAddr = -1;
    }
    isOpen = false;
}

void interproc::disconnect()
{
    if (client > 0)
        close(client);
    client = 0;
    if (sockAddr >= 0)
        close(sockAddr);
    sockAddr = -1;
    isOpen = false;
    // Unread bytes go too, or the rest of an old frame would become the start of the first one on
    // the next link.
    rxBuf.clear();
    rxPos = 0;
}

bool interproc::proc_connect(bool server, const char *address)
{
    if (isOpen)
        return true;
    // Clears what an earlier attempt left behind, such as a bound socket that never got a peer or
    // a client socket whose connect failed.
    disconnect();

    if (!server) {
        struct stat st;
        // Only an existing path of another kind is refused here; a missing one goes on to connect,
        // which then fails.
        if (stat(address, &st) == 0 && !S_ISSOCK(st.st_mode)) {
            std::cout << "Not a socket" << std::endl;
            return false;
        }
    }
    isOpen = false;
    isServer = false;

    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    size_t len = strlen(address);
    // The >= keeps one byte for the ending zero: with the 108 bytes Linux has for sun_path, the
    // longest path taken is 107.
    if (len >= sizeof addr.sun_path) {
        std::cout << "Socket path too long: " << address << std::endl;
        return false;
    }
    sockAddr = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sockAddr < 0) {
        sockAddr = -1;
        return false;
    }
    int one = 1;
    if (setsockopt(sockAddr, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return false;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, address, len);
    socklen_t addrLen = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + len);

    if (server) {
        isServer = true;
        // The socket file outlives the process that bound it, and bind would fail with "address in
        // use" while it is there.
        unlink(address);
        if (bind(sockAddr, reinterpret_cast<struct sockaddr *>(&addr), addrLen) != 0) {
            printf("%d %s\n", errno, strerror(errno));
            fflush(stdout);
            return false;
        }
        // isOpen stays false on purpose: there is no peer to read from or write to before
        // waitForConnection.
        return true;
    }
    if (connect(sockAddr, reinterpret_cast<struct sockaddr *>(&addr), addrLen) != 0)
        return false;
    isOpen = true;
    return true;
}

bool interproc::waitForConnection()
{
    if (sockAddr < 0 || !isServer)
        return false;
    // A failure here or in accept4 also closes the bound socket, so the server must go through
    // proc_connect again.
    if (listen(sockAddr, 5) != 0) {
        close(sockAddr);
        sockAddr = -1;
        return false;
    }
    int c = accept4(sockAddr, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
        close(sockAddr);
        sockAddr = -1;
        return false;
    }
    client = c;
    rxBuf.clear();
    rxPos = 0;
    std::cout << "found client" << std::endl;
    isOpen = true;
    return true;
}

bool interproc::writeCommand(std::string cmd, std::string payload)
{
    if (!isOpen)
        return false;
    // The command "GET" with payload "a" goes out as GET;;a;; followed by ESC and LF.
    std::string frame = cmd + ";;" + payload + ";;" + ESC + '\n';
    int fd = isServer ? client : sockAddr;
    size_t done = 0;
    while (done < frame.size()) {
        // A peer that has gone must not end the process by SIGPIPE.
        ssize_t n = send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            std::cout << "socket must have closed???" << std::endl;
            return false;
        }
        if (n < 0)
            break; // the next read finds the end of the link
        // send may take only part of the frame, so the loop goes on from the first byte not yet
        // taken.
        done += static_cast<size_t>(n);
    }
    return true;
}

// Next byte of the link: 0..255, -1 at the end of the link, -2 on time-out.
int interproc::readByte(int &deadlineLeftMs)
{
    if (rxPos >= rxBuf.size()) {
        rxBuf.clear();
        rxPos = 0;
        int fd = isServer ? client : sockAddr;
        auto start = std::chrono::steady_clock::now();
        while (true) {
            // Without a time limit poll gets -1 and waits until something happens on the socket.
            int wait = replyTimeoutMs > 0 ? deadlineLeftMs : -1;
            if (replyTimeoutMs > 0 && wait <= 0)
                return -2;
            struct pollfd p = {fd, POLLIN, 0};
            int n = poll(&p, 1, wait);
            auto now = std::chrono::steady_clock::now();
            // Waiting is charged to the caller's remaining time, which carries over from byte to
            // byte: of 2000 ms, a first wait of 1500 leaves 500 for the rest of the frame.
            deadlineLeftMs -= static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
            start = now;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                continue; // loops back to the deadline test
            char buf[512];
            ssize_t r = recv(fd, buf, sizeof buf, 0);
            if (r < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (r <= 0)
                return -1;
            // One recv may bring the end of one frame and the start of the next; what is left over
            // stays here for the next readCommand.
            rxBuf.assign(buf, static_cast<size_t>(r));
            break;
        }
    }
    // Without the cast, bytes from 0x80 up could come out negative and be taken for the end of the
    // link or a time-out.
    return static_cast<unsigned char>(rxBuf[rxPos++]);
}

bool interproc::readCommand(std::string &cmd, std::string &payload)
{
    if (!isOpen)
        return false;
    cmd.clear();
    payload.clear();
    enum { COMMAND, PAYLOAD, TRAILER } state = COMMAND;
    int prev = -1;
    bool heldSemicolon = false;
    int left = replyTimeoutMs;
    while (true) {
        int c = readByte(left);
        if (c == -2) {
            std::cout << "No reply on the command link in time" << std::endl;
            closeLink();
            return false;
        }
        if (c < 0) {
            closeLink();
            return false;
        }
        if (prev == ESC && c == '\n')
            return true;
        switch (state) {
        case COMMAND:
            if (c == ';') {
                if (prev == ';') {
                    state = PAYLOAD;
                    heldSemicolon = false;
                    // Forgets the second semicolon so that it can't pair with the first of the
                    // payload's end mark. This lets GET;;;; be read as an empty payload.
                    prev = -1;
                    continue;
                }
            } else {
                cmd += static_cast<char>(c);
            }
            break;
        case PAYLOAD:
            if (c == ';') {
                if (prev == ';') {
                    state = TRAILER;
                    heldSemicolon = false;
                } else {
                    // A single semicolon may be data or the first half of the end mark, so it
                    // waits for the next byte: in "a;b" the b puts it back, while a second
                    // semicolon drops it and ends the payload.
                    heldSemicolon = true;
                }
            } else {
                if (heldSemicolon)
                    payload += ';';
                heldSemicolon = false;
                payload += static_cast<char>(c);
            }
            break;
        case TRAILER:
            break;
        }
        prev = c;
    }
}
