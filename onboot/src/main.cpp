#include "SysRoot.h"
#include "uart.h"

#include <cstdio>

namespace {
// The keep-alive system command for the controller (module 2), CRC and line end
// included; it never changes, so it is kept as bytes rather than built.
const unsigned char keepAliveFrame[12] = {
    'T', 'v', 'M', 'B',
    0x10,       // system command
    0x02,       // data length
    0x02, 0x00, // controller, keep-alive
    0x6D, 0x7B, // CRC-16, low byte first
    0x0D, 0x0A,
};
}

int main()
{
    uart port;
    const std::string device = SysRoot::path("/dev/ttyAPP0");
    if (!port.uart_open(device.c_str()) || !port.uart_set_options(460800, 20, 1, false))
        return 1;

    std::printf("TvBoot: Sending MBUS keepalive\n");
    std::fflush(stdout);
    // No reply is expected and nothing is retried: the controller only needs to hear us once.
    port.uart_write(keepAliveFrame, sizeof keepAliveFrame);
    port.uart_close();
    return 0;
}
