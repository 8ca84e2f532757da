#ifndef COREFIXTURE_H
#define COREFIXTURE_H

#include "TempRoot.h"
#include "LoggedLines.h"
#include "logger.h"
#include "tvCore.h"

#include <QThread>

#include <gtest/gtest.h>
#include <memory>

// Starts the core's clock; true once work handed to it runs on its thread
// (until the loop takes work, work runs on its caller).
inline bool startCoreClock(tvCore &core)
{
    core.start();
    QThread *ranOn = nullptr;
    for (int i = 0; i < 500 && ranOn != &core; ++i) {
        core.onCoreThread([&] { ranOn = QThread::currentThread(); }, 5000);
        if (ranOn != &core)
            QThread::msleep(10);
    }
    return ranOn == &core;
}

// A core built in a throw-away root whose settings keep every file inside it.
class CoreFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root.reset(new TempRoot());
        if (dataDir != "/trelvan/") {
            // A panel set up with this root holds its alert definitions there.
            for (const char *f : {"config/alerts.cfg", "backup/alerts.cfg"})
                root->writeFile(data(f), root->readFile("/trelvan/" + std::string(f)));
            std::system(("mkdir -p '" + root->path(data("logs")) + "'").c_str());
        }
        root->setConfigKey("dir", root->path(dataDir));
        root->setConfigKey("up_mbus", root->path("/dev/no-controller"));
        for (const char *d : {"/sys/class/gpio/gpio21", "/sys/class/gpio/gpio22", "/sys/class/backlight/backlight"})
            std::system(("mkdir -p '" + root->path(d) + "'").c_str());
        core.reset(new tvCore());
    }
    void TearDown() override
    {
        core.reset();
        root.reset();
    }
    // Every line logged to GUI.log so far, in the log folder or still staged
    // (once the logger's own writer has done what it was asked).
    std::string guiLog() const
    {
        if (core && core->o.log)
            return LoggedLines::of(root->path("/tmp/GUI.log"), root->path(data("logs/GUI.log")), core->o.log, 20000);
        return LoggedLines::of(root->path("/tmp/GUI.log"), root->path(data("logs/GUI.log")));
    }
    // Lines that wait in the staging file.
    std::string stagedGuiLog() const { return root->readFile("/tmp/GUI.log"); }
    // A file under the root that hx3.cfg's dir names ("config/system.cfg").
    std::string data(const std::string &relative) const { return dataDir + relative; }

    // The root hx3.cfg names (the logs, configuration and alert files); a
    // fixture sets another before SetUp.
    std::string dataDir = "/trelvan/";

    std::unique_ptr<TempRoot> root;
    std::unique_ptr<tvCore> core;
};

#endif
