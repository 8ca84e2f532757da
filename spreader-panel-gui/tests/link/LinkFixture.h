#ifndef LINKFIXTURE_H
#define LINKFIXTURE_H

#include "ChildProcess.h"
#include "ProcBusThread.h"
#include "SimController.h"
#include "TempRoot.h"
#include "logger.h"
#include "tvCore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

// A core in a temporary root whose link runs on a pseudo-terminal with the
// simulated controller at the other end. The core's own clock is not started,
// so the tests drive the periodic work themselves.
class LinkFixture : public ::testing::Test
{
protected:
    TempRoot root;
    SimController sim;
    std::unique_ptr<tvCore> core;

    void SetUp() override
    {
        writeSettings(sim.slaveName());
        core.reset(new tvCore);
    }
    void TearDown() override { core.reset(); }

    void writeSettings(const std::string &port)
    {
        root.writeFile("/trelvan/config/hx3.cfg", "up_mbus=" + port +
                                                      "\nub_mbus=460800\ndir=" + root.path("/trelvan/") +
                                                      "\ndebug=0\ndl_max_size=700000\nlog_max_size=700000\n"
                                                      "EndConfigFile\n");
    }

    ProcBusThread *link() { return core->o.procBus.data(); }
    void startLink() { link()->start(); }

    // Round trip through the link thread: once the marker frame is decoded,
    // everything sent before it has been too.
    void sync()
    {
        static uint8_t n = 0;
        n = uint8_t(n % 255 + 1);
        sim.sendPanelInputs({0, 0, 0, n}, 0);
        ASSERT_TRUE(waitFor([&] {
            uint8_t v = 0;
            for (int i = 0; i < 8; ++i)
                v |= uint8_t(core->cy4.inputs[i] << i);
            return v == n;
        })) << "link thread did not decode the marker frame";
    }

    std::string logText()
    {
        std::ifstream in(core->o.log->stagingPath());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    int logCount(const std::string &text)
    {
        const std::string s = logText();
        int n = 0;
        for (size_t p = s.find(text); p != std::string::npos; p = s.find(text, p + 1))
            ++n;
        return n;
    }
};

#endif
