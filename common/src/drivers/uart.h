#ifndef UART_H
#define UART_H

#include <string>

// Thin wrapper around one serial device in raw 8N1 mode.
class uart
{
public:
    uart();
    ~uart();
    uart(const uart &) = delete;
    uart &operator=(const uart &) = delete;

    bool uart_open(const char *port);
    // baud must be one of the 22 table speeds; block = VMIN, timeout = VTIME (0.1 s).
    bool uart_set_options(int baud, int block, int timeout, bool flowControl);
    // -1 without a port; else one read's result (0 on a read time-out).
    int uart_read(void *buf, int len);
    // Waits for earlier output to leave the port, then writes all len bytes.
    bool uart_write(const void *buff, int len);
    // Writes the string's bytes without waiting for earlier output.
    bool uart_write(std::string s);
    void uart_close();
    void uart_flush();

    // A speed the line runs at: one of the table's, not the hang-up 0.
    static bool runsAt(int baud);

    bool isOpen() const { return fd >= 0; }
    int descriptor() const { return fd; }

    // Longest wait for earlier output to leave before a buffer write.
    static constexpr int DRAIN_LIMIT_MS = 500;

private:
    bool writeAll(const char *p, int len);

    int fd;
};

#endif
