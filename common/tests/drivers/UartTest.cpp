/*
 * Runs uart against a pseudo-terminal: the class opens the slave side by name and PtyPair plays
 * the peer. A port is opened, then given its options, then read or written, and settings are read
 * back from the terminal with attrs as well as judged by return values. Loops that wait for data
 * have a deadline, so lost bytes end in a failed comparison and not in an endless wait.
 */
#include "uart.h"

#include "PtyPair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <termios.h>
#include <thread>

namespace {
// If tcgetattr fails, the caller gets the zeroed struct.
struct termios attrs(const uart &u)
{
    struct termios t = {};
    tcgetattr(u.descriptor(), &t);
    return t;
}

// Returns fewer than want bytes when time runs out, and may return more if the last read brings
// extra, so callers compare the whole string.
std::string readAll(const PtyPair &pty, size_t want, int timeoutMs = 5000)
{
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < want && std::chrono::steady_clock::now() < end)
        got += pty.read(100);
    return got;
}
}

TEST(Uart, NoPortFailsWithoutSystemCalls)
{
    uart u;
    char buf[4];
    EXPECT_FALSE(u.isOpen());
    // -1 means no port, as distinct from the 0 that an open port gives when a read times out.
    EXPECT_EQ(u.uart_read(buf, sizeof buf), -1);
    EXPECT_FALSE(u.uart_write(buf, 4));
    EXPECT_FALSE(u.uart_write(std::string("abc")));
    EXPECT_FALSE(u.uart_set_options(9600, 0, 1, false));
    u.uart_close();
    u.uart_flush();
}

TEST(Uart, OpenFailureThenSuccessAndDoubleClose)
{
    PtyPair pty;
    uart u;
    EXPECT_FALSE(u.uart_open("/nonexistent/ttyAPP0"));
    EXPECT_FALSE(u.isOpen());
    ASSERT_TRUE(u.uart_open(pty.slaveName().c_str()));
    EXPECT_TRUE(u.isOpen());
    u.uart_close();
    EXPECT_FALSE(u.isOpen());
    u.uart_close();
}

TEST(Uart, SpeedTable)
{
    PtyPair pty;
    uart u;
    ASSERT_TRUE(u.uart_open(pty.slaveName().c_str()));
    // Pairs each rate with its termios constant, because the constant need not equal the number.
    // Rate 0 is accepted too and sets B0.
    struct {
        int baud;
        speed_t speed;
    } accepted[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},         {150, B150},
                    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},       {1800, B1800},
                    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},     {38400, B38400},
                    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},   {576000, B576000},
                    {921600, B921600}, {0, B0}};
    for (const auto &a : accepted) {
        EXPECT_TRUE(u.uart_set_options(a.baud, 0, 1, false)) << a.baud;
        struct termios t = attrs(u);
        EXPECT_EQ(cfgetospeed(&t), a.speed) << a.baud;
    }
    ASSERT_TRUE(u.uart_set_options(460800, 0, 1, false));
    struct termios before = attrs(u);
    // Linux has constants for 500000 and 1000000, yet they are refused like the odd values. The
    // other arguments differ from those in force (5 for 0, 7 for 1, flow control on), so a
    // half-applied change would show.
    for (int bad : {500000, 1000000, 12345, -1}) {
        EXPECT_FALSE(u.uart_set_options(bad, 5, 7, true)) << bad;
        struct termios after = attrs(u);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
        EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
    }
}

TEST(Uart, RawEightBitSettings)
{
    PtyPair pty;
    uart u;
    ASSERT_TRUE(u.uart_open(pty.slaveName().c_str()));
    // 3 and 7 differ from each other and from the values in the other tests, so VMIN and VTIME
    // cannot be swapped unnoticed.
    ASSERT_TRUE(u.uart_set_options(115200, 3, 7, false));
    struct termios t = attrs(u);
    EXPECT_EQ(t.c_lflag, 0u);
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(t.c_cflag & CREAD);
    // CLOCAL makes the port ignore modem status lines, and with HUPCL off the last close does not
    // hang up.
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_FALSE(t.c_cflag & HUPCL);
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_FALSE(t.c_iflag & (IXANY | IXON | ICRNL | ISTRIP));
    EXPECT_EQ(t.c_cc[VMIN], 3);
    EXPECT_EQ(t.c_cc[VTIME], 7);
    ASSERT_TRUE(u.uart_set_options(115200, 0, 1, true));
    EXPECT_TRUE(attrs(u).c_cflag & CRTSCTS);
}

TEST(Uart, ReadsDataAndTimesOut)
{
    PtyPair pty;
    uart u;
    ASSERT_TRUE(u.uart_open(pty.slaveName().c_str()));
    ASSERT_TRUE(u.uart_set_options(460800, 0, 1, false));
    char buf[64];
    auto start = std::chrono::steady_clock::now();
    // VMIN 0 with VTIME 1 makes a read wait up to a tenth of a second and then return 0. The bound
    // of 50 ms leaves slack but still tells a wait from an immediate return.
    EXPECT_EQ(u.uart_read(buf, sizeof buf), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    // Raw mode: CR, LF, ^C and 0xFF pass unchanged.
    const std::string bytes("TvMB\x01\x02\r\n\x03\xff\x00z", 12);
    ASSERT_TRUE(pty.write(bytes));
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < bytes.size() && std::chrono::steady_clock::now() < end) {
        int n = u.uart_read(buf, sizeof buf);
        // Skips timeouts and errors; -1 cast to size_t would be a huge length.
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, bytes);
}

TEST(Uart, BackToBackFramesAllArrive)
{
    PtyPair pty;
    uart u;
    ASSERT_TRUE(u.uart_open(pty.slaveName().c_str()));
    ASSERT_TRUE(u.uart_set_options(460800, 0, 1, false));
    // Frames written faster than the peer reads: none may be thrown away.
    std::string expect;
    for (int i = 0; i < 20; ++i) {
        // Each frame is 4 + 1 + 60 + 2 = 67 bytes, so 20 frames and the tail make 1344. The
        // counter byte also passes through 0, 10 and 13, which must arrive unchanged.
        std::string frame = "TvMB" + std::string(1, static_cast<char>(i)) + std::string(60, static_cast<char>('a' + i)) + "\r\n";
        ASSERT_TRUE(u.uart_write(frame.data(), static_cast<int>(frame.size())));
        expect += frame;
    }
    EXPECT_TRUE(u.uart_write(std::string("tail")));
    expect += "tail";
    EXPECT_EQ(readAll(pty, expect.size()), expect);
}

TEST(Uart, LongWriteIsFinished)
{
    PtyPair pty;
    uart u;
    ASSERT_TRUE(u.uart_open(pty.slaveName().c_str()));
    ASSERT_TRUE(u.uart_set_options(921600, 0, 1, false));
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    std::string got;
    // 200000 bytes are far more than a pseudo-terminal buffers, so the writer can only finish
    // while another thread drains the other side.
    std::thread reader([&] { got = readAll(pty, big.size(), 20000); });
    EXPECT_TRUE(u.uart_write(big.data(), static_cast<int>(big.size())));
    // got belongs to the reader thread until this join; it must not be read earlier.
    reader.join();
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big);
}
