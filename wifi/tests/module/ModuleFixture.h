#ifndef MODULEFIXTURE_H
#define MODULEFIXTURE_H

#include "SimWifiModule.h"
#include "TempRoot.h"
#include "gs1000.h"
#include "logger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

// Reaches the driver's private command channel and state for the tests.
class gs1000Access
{
public:
    static bool open(gs1000 &g, const std::string &dev, int baud = 115200)
    {
        return g.com.uart_open(dev.c_str()) && g.com.uart_set_options(baud, 0, 1, false);
    }
    static int status(gs1000 &g, const std::string &cmd, unsigned t) { return g.statusCommand(cmd, t); }
    static int response(gs1000 &g, const std::string &cmd, unsigned t, char *buf, int max, int mode)
    {
        return g.responseCommand(cmd, t, buf, max, mode);
    }
    static bool verbose(gs1000 &g) { return g.rx.verboseIsOn; }
    static char serverCid(gs1000 &g) { return g.tcpServer.cid; }
    static bool dhcpServer(gs1000 &g) { return g.currentConnection.dhcpServerEnabled; }
    static int cid(gs1000 &g, char c) { return g.cidCharToInt(c); }
    static bool isIp(gs1000 &g, const std::string &s) { return g.isIpAddress(s); }
    static std::string hex(gs1000 &g, const std::string &s) { return g.asciiToHex(s); }
    static std::string wep64(gs1000 &g, const std::string &p, int i) { return g.wepKeyFromPass64(p, i); }
    static std::string wep128(gs1000 &g, const std::string &p) { return g.wepKeyFromPass128(p); }
};

// A driver talking to a simulated module over a real pseudo-terminal.
class ModuleTest : public ::testing::Test
{
protected:
    TempRoot root;
    SimWifiModule sim;
    logger *log = nullptr;
    std::unique_ptr<gs1000> drv;

    void SetUp() override
    {
        log = new logger(root.path("/logs/"), "wifi.log", 0, false, true);
        drv.reset(new gs1000(log));
    }
    void TearDown() override
    {
        drv.reset();
        delete log;
    }

    std::string logText() const
    {
        std::ifstream f(log->stagingPath());
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    // The usual set-up: a configured module with two networks.
    static std::vector<SimWifiModule::Network> defaultNets()
    {
        return {{"00:11:22:33:44:01", "Depot WiFi", 6, -47, "WPA2-PERSONAL", "secret-pass"},
                {"00:11:22:33:44:02", "Yard", 11, -70, "NONE", ""}};
    }
    void initConfigured()
    {
        sim.setConfigured(true);
        sim.setNetworks(defaultNets());
        ASSERT_TRUE(drv->init(sim.device(), 115200));
        sim.clearCommands();
    }
    // A configured module joined to a network, with a CA certificate and
    // server validation on: what an HTTPS exchange needs.
    void initOnline()
    {
        initConfigured();
        sim.setAssociated("Depot WiFi");
        root.writeFile("/tmp/online-ca.pem", "-----BEGIN CERTIFICATE-----\n" + std::string(120, 'Q') +
                                                 "\n-----END CERTIFICATE-----\n");
        ASSERT_TRUE(drv->setSSLCertificate(root.path("/tmp/online-ca.pem"), false));
        ASSERT_TRUE(drv->setSSLVerification(false));
        sim.clearCommands();
    }
    // Opens the port alone, for raw command channel tests.
    void openOnly() { ASSERT_TRUE(gs1000Access::open(*drv, sim.device())); }

    // The driver gives its "AT" probes 10 ms. On a loaded machine the answer
    // can come later; the driver then searches the baud rate ("ATB=") and
    // probes again before it goes on. What it sends after the probes is the
    // same on both roads, so command lists are compared without them.
    std::vector<std::string> commandsWithoutProbes()
    {
        std::vector<std::string> out;
        for (const std::string &c : sim.commands())
            if (c != "AT" && c.compare(0, 4, "ATB=") != 0)
                out.push_back(c);
        return out;
    }
    // True when a probe's answer came late and the driver took the slower road.
    bool probeWasLate() { return !commandsFrom("ATB=").empty(); }

    std::vector<std::string> commandsFrom(const std::string &prefix)
    {
        std::vector<std::string> out;
        for (const std::string &c : sim.commands())
            if (c.compare(0, prefix.size(), prefix) == 0)
                out.push_back(c);
        return out;
    }
};

#endif
