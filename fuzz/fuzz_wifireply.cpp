// The panel's side of the WiFi daemon's replies: data replies from the
// diagnostics server and the tablet, connection, scan and status lines.
#include "FuzzCheck.h"
#include "FuzzRoot.h"
#include "tvCore.h"
#include "tvWifi.h"

#include <string>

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

    // Whatever a reply wrote, the data the panel sends back still fits its frame.
    FUZZ_CHECK(tvWifi::frameSafe(tvWifi::frameJson(wifi->captureDataPointStatic())), "static data point");
    FUZZ_CHECK(tvWifi::frameSafe(tvWifi::frameJson(wifi->captureDataPointBuffered())), "buffered data point");
    return 0;
}
