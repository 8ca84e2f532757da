// The simulated daemon must cut frames the way the daemon does, or the
// client tests prove nothing about lost requests.
#include "SimWifiDaemon.h"

#include <gtest/gtest.h>

TEST(SimDaemonFraming, OneReadYieldsAtMostOneFrame)
{
    // Without a closing ;; the escape byte stays in the payload and only the newline goes, as in
    // the abc row.
    const std::string E = "\x1b\n";
    struct Case {
        std::string bytes;
        // False when no newline came; cmd and payload must still hold what was read.
        bool complete;
        const char *cmd, *payload;
    };
    // A lone ; stays in a payload but drops out of a command. The next ;; ends the payload, and
    // bytes after it, even a whole second request, are not reported.
    const Case cases[] = {
        {"get_mac;;;;" + E, true, "get_mac", ""},
        {"set_email;;a;b;;" + E, true, "set_email", "a;b"},
        {"set_email;;ab;;;" + E, true, "set_email", "ab"},
        {"set_email;;a;;b;;" + E, true, "set_email", "a"},
        {"se;t_mode;;1;;" + E, true, "set_mode", "1"},
        {"get_mac;;;;" + E + "get_scan;;;;" + E, true, "get_mac", ""},
        {"set_truckid;;abc" + E, true, "set_truckid", "abc\x1b"},
        {"set_truckid;;ab", false, "set_truckid", "ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string cmd, payload;
        EXPECT_EQ(SimWifiDaemon::parseRead(c.bytes, cmd, payload), c.complete);
        EXPECT_EQ(cmd, c.cmd);
        EXPECT_EQ(payload, c.payload);
    }
}
