/*
 * Gives WiFi client tests a real tvCore in a temporary root, with a simulated daemon as its peer.
 * A test drives the client one pass at a time and gets back the requests of that pass, or searches
 * the GUI log for text. The settings come first, then the daemon, then the core, and teardown runs
 * the other way round.
 */
#ifndef WIFIFIXTURE_H
#define WIFIFIXTURE_H

#include "SimWifiDaemon.h"
#include "LoggedLines.h"
#include "TempRoot.h"
#include "logger.h"
#include "tvCore.h"
#include "tvWifi.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// A core in a temporary root (clock not started) with the simulated WiFi
// daemon listening on its socket; the tests run the client's passes themselves.
class WifiFixture : public ::testing::Test
{
protected:
    TempRoot root;
    std::unique_ptr<SimWifiDaemon> daemon;
    std::unique_ptr<tvCore> core;

    void SetUp() override
    {
        root.writeFile("/trelvan/config/hx3.cfg", "up_mbus=" + root.path("/dev/none") + "\nub_mbus=115200\ndir=" +
                                                      root.path("/trelvan/") +
                                                      "\ndebug=0\ntech_key=4082\ndata_key=4082\nEndConfigFile\n");
        daemon.reset(new SimWifiDaemon);
        core.reset(new tvCore);
    }
    void TearDown() override
    {
        // The core goes first, so its client still has a peer while it is being destroyed.
        core.reset();
        daemon.reset();
    }

    tvWifi &wifi() { return *core->o.wifi; }

    // One pass; returns the commands it sent.
    std::vector<std::string> pass()
    {
        // Drops what earlier passes left, so the result covers this pass alone.
        daemon->clearRequests();
        wifi().process();
        return daemon->commands();
    }
    std::vector<SimWifiDaemon::Request> passRequests()
    {
        daemon->clearRequests();
        wifi().process();
        return daemon->requests();
    }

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
        // Resumes one character after each hit, so overlapping matches count too: "aa" is found
        // twice in "aaa".
        for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1))
            ++n;
        return n;
    }
};

typedef std::vector<std::string> Cmds;

#endif
