#ifndef CORE_ROOT_H
#define CORE_ROOT_H

#include "AlsaTestConfig.h"
#include "LoggedLines.h"
#include "TempRoot.h"
#include "logger.h"
#include "tvAlertsController.h"
#include "tvCore.h"

#include <QMetaType>

#include <memory>
#include <string>

// A core built in a temporary root: settings point the root folder inside it
// and the controller link at `port` (none by default).
class CoreRoot
{
public:
    explicit CoreRoot(TempRoot::Alsa alsa = TempRoot::ALSA_NULL, const std::string &port = "")
        : root(alsa)
    {
        qRegisterMetaType<std::string>("std::string");
        if (!root.exists("/trelvan/config/hx3.cfg"))
            root.writeFile("/trelvan/config/hx3.cfg", "EndConfigFile\n");
        root.setConfigKey("dir", root.path("/trelvan/"));
        root.setConfigKey("up_mbus", port.empty() ? root.path("/dev/none") : port);
        root.setConfigKey("ub_mbus", "460800");
        root.setConfigKey("debug", "0");
        reloadAlsaConfig();
        core.reset(new tvCore());
    }

    tvAlertsController &alerts() { return *core->o.alertsController; }

    // Everything logged to GUI.log so far (flushes the staged lines).
    std::string guiLog()
    {
        core->o.log->log_file_process();
        return LoggedLines::of(root.path("/tmp/GUI.log"),
                               root.path("/trelvan/logs/GUI.log"), core ? core->o.log : nullptr);
    }

    size_t countInLog(const std::string &text)
    {
        const std::string log = guiLog();
        size_t n = 0;
        for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1))
            ++n;
        return n;
    }

    TempRoot root;
    std::unique_ptr<tvCore> core;
};

#endif
