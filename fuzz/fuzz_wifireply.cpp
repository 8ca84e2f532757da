// The panel's side of the WiFi daemon's replies: the frames on the socket,
// data replies from the diagnostics server and the tablet, connection, scan
// and status lines.
#include "FuzzCheck.h"
#include "FuzzRoot.h"
#include "interproc.h"
#include "tvCore.h"
#include "tvWifi.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// The daemon's end of the socket: sends the bytes, then hangs up.
class DaemonEnd
{
public:
    DaemonEnd() : path(fuzzRoot().path("/tmp/fuzz-wifi.sock"))
    {
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ::unlink(path.c_str());
        FUZZ_CHECK(::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(listener, 1) == 0,
                   "socket");
    }
    // Reads every frame the panel's link takes from `bytes`.
    void feed(const std::string &bytes, tvWifi *wifi)
    {
        interproc link(1000);
        FUZZ_CHECK(link.proc_connect(false, path.c_str()), "connect");
        const int peer = ::accept(listener, nullptr, nullptr);
        FUZZ_CHECK(peer >= 0, "accept");
        for (size_t off = 0; off < bytes.size();) {
            const ssize_t n = ::send(peer, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            off += size_t(n);
        }
        ::close(peer);
        std::string cmd, payload;
        int frames = 0;
        while (link.readCommand(cmd, payload)) {
            FUZZ_CHECK(++frames <= int(bytes.size()), "more frames than bytes");
            FUZZ_CHECK(cmd.find(';') == std::string::npos, "separator left in a command name");
            wifi->processRx(payload);
        }
    }

private:
    std::string path;
    int listener = -1;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tvCore &core = fuzzCore();
    tvWifi *wifi = core.o.wifi;
    const std::string reply(reinterpret_cast<const char *>(data), size);

    wifi->processRx(reply);
    core.wifi_ctrl.connectionFromString(reply);
    core.wifi_ctrl.scanFromString(reply);
    size_t start = 0;
    for (size_t comma; (comma = reply.find(',', start)) != std::string::npos; start = comma + 1)
        wifi->addStatusMsg(reply.substr(start, comma - start));

    static DaemonEnd daemon;
    daemon.feed(reply, wifi);

    // Whatever a reply wrote, the data the panel sends back still fits its frame.
    FUZZ_CHECK(tvWifi::frameSafe(tvWifi::frameJson(wifi->captureDataPointStatic())), "static data point");
    FUZZ_CHECK(tvWifi::frameSafe(tvWifi::frameJson(wifi->captureDataPointBuffered())), "buffered data point");
    return 0;
}
