/*
 * Drives a serial port as a raw byte stream through one file descriptor. uart_open comes first,
 * then uart_set_options for speed and read behaviour, and after that reads and writes until
 * uart_close. The descriptor is -1 while the port is closed, which the methods test before using
 * it. Of the two writes, the one taking a buffer waits for earlier output to leave first, while
 * the one taking a string writes at once.
 */
#include "uart.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>
#include <termios.h>
#include <unistd.h>

uart::uart() : fd(-1) {}

uart::~uart()
{
    uart_close();
}

bool uart::uart_open(const char *port)
{
    if (fd >= 0)
        uart_close();
    // O_NDELAY keeps open from waiting for a carrier signal, and O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    fd = open(port, O_RDWR | O_NOCTTY | O_NDELAY);
    if (fd < 0) {
        fd = -1;
        return false;
    }
    // Blocking from here on, as the line settings say.
    fcntl(fd, F_SETFL, 0);
    tcflush(fd, TCIOFLUSH);
    return true;
}

static bool speedFor(int baud, speed_t &speed)
{
    static const struct {
        int baud;
        speed_t speed;
    } table[] = {
        {0, B0},         {50, B50},         {75, B75},         {110, B110},       {134, B134},
        {150, B150},     {200, B200},       {300, B300},       {600, B600},       {1200, B1200},
        {1800, B1800},   {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},
        {38400, B38400}, {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
        {576000, B576000}, {921600, B921600},
    };
    for (const auto &e : table) {
        // Only exact speeds match: 250000 is refused, not rounded to a neighbour.
        if (e.baud == baud) {
            speed = e.speed;
            return true;
        }
    }
    return false;
}

bool uart::runsAt(int baud)
{
    speed_t speed;
    // 0 is in the table, but B0 means hanging up the line, so it doesn't count as a speed to run
    // at.
    return baud > 0 && speedFor(baud, speed);
}

bool uart::uart_set_options(int baud, int block, int timeout, bool flowControl)
{
    struct termios options;
    if (fd < 0 || tcgetattr(fd, &options) != 0)
        return false;
    speed_t speed;
    if (!speedFor(baud, speed))
        return false;
    cfmakeraw(&options);
    cfsetispeed(&options, speed);
    cfsetospeed(&options, speed);
    if (flowControl)
        options.c_cflag |= CRTSCTS;
    else
        options.c_cflag &= ~CRTSCTS;
    // CLOCAL ignores the modem control lines and CREAD turns the receiver on.
    options.c_cflag |= (CLOCAL | CREAD | CS8);
    // With HUPCL cleared, closing the port doesn't drop the modem lines.
    options.c_cflag &= ~HUPCL;
    options.c_iflag &= ~IXANY;
    options.c_oflag = 0;
    options.c_lflag = 0;
    options.c_cc[VMIN] = static_cast<cc_t>(block);
    // VTIME counts tenths of a second: with block 0 and timeout 5, a read returns after at most
    // half a second, with 0 if nothing came.
    options.c_cc[VTIME] = static_cast<cc_t>(timeout);
    tcflush(fd, TCIOFLUSH);
    tcsetattr(fd, TCSANOW, &options);
    return true;
}

int uart::uart_read(void *buf, int len)
{
    if (fd < 0)
        return -1;
    return static_cast<int>(read(fd, buf, static_cast<size_t>(len)));
}

bool uart::writeAll(const char *p, int len)
{
    int done = 0;
    while (done < len) {
        ssize_t n = write(fd, p + done, static_cast<size_t>(len - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0)
            break;
        done += static_cast<int>(n);
    }
    return done > 0;
}

bool uart::uart_write(const void *buff, int len)
{
    if (fd < 0)
        return false;
    // Frames follow each other closely: let the earlier ones leave the port
    // rather than discarding them.
    // Bounded, so a port held up by flow control can't stall the caller for ever.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(DRAIN_LIMIT_MS);
    int pending = 0;
    // Ends when the output queue is empty, when the driver can't tell its length, or at the time
    // limit; the new data is written in each case.
    while (ioctl(fd, TIOCOUTQ, &pending) == 0 && pending > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return writeAll(static_cast<const char *>(buff), len);
}

bool uart::uart_write(std::string s)
{
    if (fd < 0)
        return false;
    return writeAll(s.data(), static_cast<int>(s.size()));
}

void uart::uart_close()
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

void uart::uart_flush()
{
    if (fd >= 0)
        tcflush(fd, TCIOFLUSH);
}
