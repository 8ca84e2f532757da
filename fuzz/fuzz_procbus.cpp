// Controller link: the frame codec on the raw port bytes, and every message
// decoded into the core state.
#include "FuzzCheck.h"
#include "FuzzRoot.h"
#include "ProcBusFramer.h"
#include "ProcBusThread.h"
#include "tvCore.h"

#include <cstring>

namespace {

bool holdsMarker(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i + 4 <= n; ++i)
        if (std::memcmp(p + i, "TvMB", 4) == 0)
            return true;
    return false;
}

// A message the panel sends must come back whole through the receiver, unless
// its bytes hold the start marker, which restarts the receiver by design.
void roundTrip(const PROCBUS_MSG &msg)
{
    uint8_t buf[ProcBusFramer::TX_BUFFER_SIZE];
    const int n = ProcBusFramer::encode(msg, buf, sizeof buf);
    if (msg.length > ProcBusFramer::MAX_TX_LENGTH) {
        FUZZ_CHECK(n == 0, "over-long message encoded");
        return;
    }
    FUZZ_CHECK(n == msg.length + ProcBusFramer::FRAME_OVERHEAD, "frame size");
    if (msg.length > ProcBusFramer::MAX_RX_LENGTH || holdsMarker(buf + 1, size_t(n - 1)))
        return;
    ProcBusFramer rx;
    ProcBusFramer::Result r = ProcBusFramer::RX_NONE;
    for (int i = 0; i < n; ++i) {
        r = rx.push(buf[i]);
        if (i < n - 3)
            FUZZ_CHECK(r == ProcBusFramer::RX_NONE, "frame ended early");
    }
    // The CR LF after the CRC are not needed to end the frame.
    ProcBusFramer again;
    bool good = false;
    for (int i = 0; i < n - 2; ++i)
        good = again.push(buf[i]) == ProcBusFramer::RX_GOOD;
    FUZZ_CHECK(good, "encoded frame not received");
    FUZZ_CHECK(again.rxMsg.id == msg.id && again.rxMsg.length == msg.length &&
                   std::memcmp(again.rxMsg.data, msg.data, msg.length) == 0,
               "received message differs from the one sent");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tvCore &core = fuzzCore();
    ProcBusThread *link = core.o.procBus.data();

    // The bytes as the serial port would bring them.
    ProcBusFramer framer;
    for (size_t i = 0; i < size; ++i)
        if (framer.push(data[i]) == ProcBusFramer::RX_GOOD) {
            FUZZ_CHECK(framer.rxMsg.length <= ProcBusFramer::MAX_RX_LENGTH, "over-long frame taken");
            link->receive(framer.rxMsg);
        }

    // The same bytes read as messages (id, length, data) handed to the decoder
    // with a good CRC, so every decoder is reached.
    for (size_t p = 0; p + 2 <= size;) {
        PROCBUS_MSG msg;
        msg.id = data[p];
        const size_t len = data[p + 1] % (ProcBusFramer::MAX_TX_LENGTH + 2);
        p += 2;
        const size_t take = std::min(len, size - p);
        std::memcpy(msg.data, data + p, take);
        msg.length = uint8_t(len);
        p += take;
        roundTrip(msg);
        if (msg.length <= ProcBusFramer::MAX_RX_LENGTH)
            link->receive(msg);
    }
    return 0;
}
