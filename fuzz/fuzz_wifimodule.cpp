// The WiFi module's AT replies, read by the driver from a stand-in serial
// port (a pseudo-terminal). The first byte picks the exchange, the rest is
// what the module sends back.
#include "FuzzCheck.h"
#include "FuzzRoot.h"
#include "PtyPair.h"
#include "gs1000.h"
#include "logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

// The driver's command channel, as the driver's own tests reach it.
class gs1000Access
{
public:
    static bool open(gs1000 &g, const std::string &dev)
    {
        return g.com.uart_open(dev.c_str()) && g.com.uart_set_options(115200, 0, 1, false);
    }
    static int status(gs1000 &g, const std::string &cmd, unsigned t) { return g.statusCommand(cmd, t); }
    static int response(gs1000 &g, const std::string &cmd, unsigned t, char *buf, int max, int mode)
    {
        return g.responseCommand(cmd, t, buf, max, mode);
    }
    static void tabletConnected(gs1000 &g)
    {
        g.tcpServer.connected = true;
        g.tcpServer.cid = '1';
    }
};

namespace {

void drain(int fd)
{
    char buf[512];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzRoot();
    static PtyPair pty;
    static bool once = [] {
        ::fcntl(pty.master(), F_SETFL, ::fcntl(pty.master(), F_GETFL) | O_NONBLOCK);
        return true;
    }();
    (void)once;
    if (size < 1)
        return 0;
    // A pseudo-terminal holds a few kilobytes; longer replies gain nothing here.
    const size_t len = std::min<size_t>(size - 1, 2048);
    const uint8_t op = data[0];
    // Result codes and the end of a ping's statistics after the reply end
    // every exchange soon, whatever it waits for.
    // Several, for the exchanges that send more than one command.
    std::string reply(reinterpret_cast<const char *>(data + 1), len);
    for (int i = 0; i < 4; ++i)
        reply += "\r\n\r\n0\r\n\r\n0\r\n\r\n1\r\n\r\n1\r\nPing\r\n\r\n\r\n\r\n";

    logger *log = nullptr;
    gs1000 drv(log);
    FUZZ_CHECK(gs1000Access::open(drv, pty.slaveName()), "port not opened");
    drv.flushBuffer();
    drain(pty.master());
    pty.write(reply);

    char buf[96];
    std::string text;
    switch (op % 11) {
    case 0: gs1000Access::status(drv, "AT", 50); break;
    case 1: gs1000Access::response(drv, "AT+VER=?", 50, buf, int(sizeof buf), (op / 10) % 3); break;
    case 2: drv.wifiScan(&text); break;
    case 3: drv.getCurrentConnection(); drv.isConnected(); break;
    case 4: drv.dnsLookup("diag.example"); break;
    case 5: drv.ping("10.0.0.1"); break;
    case 6:
        gs1000Access::tabletConnected(drv);
        drv.tcpServerPoll(30);
        drv.tcpServerGetClients();
        break;
    case 7:
        gs1000Access::tabletConnected(drv);
        gs1000Access::status(drv, "AT", 50);
        drv.tcpServerPoll(30);
        break;
    case 8: {
        std::string body = "{}", response;
        // The time limit is in seconds, as the module takes it: the shortest.
        drv.httpSend("diag.example", "/up", &body, &response, true, "80", false, 0);
        break;
    }
    case 9: drv.ssidToBSSID("truck"); break;
    default: drv.tcpServerStart("8080"); break;
    }
    drv.flushBuffer();
    drain(pty.master());
    return 0;
}
