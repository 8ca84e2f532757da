// The WiFi daemon's socket commands: frames cut from the bytes a client
// sends, each applied to the daemon's state.
#include "CommandProcessor.h"
#include "FuzzCheck.h"
#include "FuzzRoot.h"
#include "SysData.h"

#include <QCoreApplication>

#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzRoot();
    static int argc = 1;
    static char name[] = "fuzz_wifidaemon";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    SysData state;
    CommandProcessor proc(&state);
    // Split as the socket reader does: every ESC LF closes one frame.
    std::string pending(reinterpret_cast<const char *>(data), size);
    for (size_t end; (end = pending.find("\x1b\n")) != std::string::npos;) {
        const std::string frame = pending.substr(0, end + 2);
        pending.erase(0, end + 2);
        std::string cmd, payload;
        if (!CommandProcessor::parseFrame(frame, cmd, payload))
            continue;
        const std::string reply = proc.runCommand(cmd, payload);
        // A reply is framed the same way: it must not close its frame early.
        FUZZ_CHECK(reply.find("\x1b\n") == std::string::npos, cmd.c_str());
        FUZZ_CHECK(reply.find(";;") == std::string::npos, cmd.c_str());
    }
    return 0;
}
