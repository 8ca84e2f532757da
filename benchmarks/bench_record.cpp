// Record mode against both kinds of record bootloader: records per second
// through the real client on a pseudo-terminal, next to what the line itself
// carries at 115200 and 460800 baud (8N1: ten bits a byte; the frames going
// out set the pace, the answers come back on the other wire).
#include "HexTestFile.h"
#include "PtyPair.h"
#include "SimBootloader.h"
#include "TempRoot.h"
#include "serialBootload.h"
#include "updateCore.h"

#include <QElapsedTimer>

#include <cstdio>
#include <memory>

namespace {

double run(bool answersEach, const std::string &image, int records, size_t &bytesOut)
{
    TempRoot root;
    PtyPair pty;
    if (!pty.linkAs(root.path("/dev/ttyUPD")))
        return 0;
    root.setConfigKey("up_mbus", root.path("/dev/ttyUPD"));
    root.setConfigKey("ub_mbus", "460800");
    root.setConfigKey("dir", root.path("/trelvan"));
    auto core = std::make_unique<updateCore>();
    auto sim = std::make_unique<SimBootloader>(pty);
    SimBootloader::Module ctrl;
    ctrl.id = 2;
    ctrl.sendsInit = false;
    ctrl.procType = SimBootloader::PIC32_REC;
    ctrl.recordAnswersEach = answersEach;
    sim->addModule(ctrl);
    root.writeFile("/trelvan/tmp/trelvan_update/fw.hex", image);
    core->ctrl.base.update.items = {{"fw.hex", "2.0.0"}};
    serialBootload client(core.get());
    client.setBase(&core->ctrl.base);
    double seconds = 0;
    if (client.needsUpdate(false) == action::GOUPDATE) {
        const size_t before = sim->frames().size();
        QElapsedTimer t;
        t.start();
        const bool ok = client.run();
        seconds = t.nsecsElapsed() / 1e9;
        if (!ok || sim->recordMemory() != expectedMemory(image))
            seconds = 0;
        bytesOut = 0;
        const auto frames = sim->frames();
        for (size_t k = before; k < frames.size(); ++k)
            bytesOut += 10 + frames[k].data.size();
    }
    core->comBus->sendStop();
    core->comBus->checkStop();
    return seconds > 0 ? records / seconds : 0;
}

} // namespace

int main()
{
    // 6 KB of 16-byte records, an extended address and the end
    const std::string image = hexExt(0x1D00) + hexData(0, 0x1800) + hexEof;
    const int records = 0x1800 / 16 + 2;
    printf("record mode, %d records\n", records);
    for (const bool each : {true, false}) {
        size_t bytes = 0;
        const double rate = run(each, image, records, bytes);
        const double perRecord = records > 0 ? double(bytes) / records : 0;
        printf("%-34s %8.0f records/s (%.1f bytes out a record; the line carries %.0f records/s at 115200, %.0f at "
               "460800)\n",
               each ? "bootloader answers every message:" : "bootloader answers only the write:", rate, perRecord,
               11520.0 / perRecord, 46080.0 / perRecord);
        if (rate == 0)
            return 1;
    }
    return 0;
}
