/*
 * Writes wide names, long numbers and full lists straight into a tvCore, so that screens drawn
 * from it meet their widest content. Both public fills run fillAll; what differs is a file-level
 * flag that makes longText return either a text beyond the page's entry or one cut to that entry.
 * Texts of the first kind are also collected in a file-level list, which overlong() hands out.
 * Flag and list are shared by every core, so fills must not overlap, and the list describes only
 * the latest one.
 */
#include "LongestValues.h"

#include "tvCore.h"

#include <algorithm>
#include <iterator>

std::string LongestValues::name(size_t n, size_t variant)
{
    // Wide capitals, as names on a truck are typed: each variant a different word.
    static const char *const words[] = {"SANDMIXMAGNESIUM", "MAGNESIUMCHLORIDE", "CALCIUMCHLORIDE",
                                        "BRINEMIXDOWNGRADE", "ROCKSALTTREATED", "ABRASIVEGRAVEL"};
    std::string w = words[variant % (sizeof words / sizeof *words)];
    // Doubles the word until it is long enough, then cuts it: for n = 63 and variant 0 the 16
    // letters grow to 32 and 64, and 63 are kept.
    while (w.size() < n)
        w += w;
    return w.substr(0, n);
}

std::string LongestValues::phrase(size_t n, size_t variant)
{
    static const char *const words[] = {"SANDMIX BRINE ", "NORTH YARD TO INTERSTATE 94 ", "SALT & SAND ",
                                        "CALCIUM CHLORIDE ", "ROCK SALT TREATED ", "ABRASIVE GRAVEL "};
    std::string w = words[variant % (sizeof words / sizeof *words)];
    while (w.size() < n + 1)
        w += w;
    w = w.substr(0, n);
    // A blank at the cut would not be seen, so it becomes a letter: phrase(14, 0) gives "SANDMIX
    // BRINEX". The empty test covers n = 0, where back() is not allowed.
    if (!w.empty() && w.back() == ' ')
        w.back() = 'X';
    return w;
}

const char *const LongestValues::STATUS_LINE =
    "ERR2: Could not start AP Mode: tablet key must be 8 to 63 characters";

namespace {
std::vector<std::string> overlongTexts;
// Set only while fillPageLimits runs. Besides longText, fillAll reads it for the texts that have
// no page entry.
bool pageLimitsOnly = false;

// A text only a file or the remote road brings: every other one a phrase
// (it may take two lines), the rest one long word (it may only be cut).
// With the page limits, one word as long as the page's entry takes.
std::string longText(size_t n, size_t variant, size_t pageLimit)
{
    // Leaves before the list is touched, so overlong() is empty after a page-limit fill. n plays
    // no part here, and a pageLimit of 0 would give an empty text.
    if (pageLimitsOnly)
        return LongestValues::name(pageLimit, variant);
    // Odd variants are one word, even ones a phrase. Halving the even variant keeps the phrases in
    // sequence: 0, 2 and 4 take phrases 0, 1 and 2, where undivided they would skip every other
    // one.
    const std::string t = variant % 2 ? LongestValues::name(n, variant) : LongestValues::phrase(n, variant / 2);
    overlongTexts.push_back(t);
    return t;
}
} // namespace

const std::vector<std::string> &LongestValues::overlong()
{
    // The caller gets the list itself, not a copy: the next fill of either kind changes what it
    // sees.
    return overlongTexts;
}

void LongestValues::fillPageLimits(tvCore &c)
{
    pageLimitsOnly = true;
    fillAll(c);
    pageLimitsOnly = false;
}

void LongestValues::fill(tvCore &c)
{
    fillAll(c);
}

void LongestValues::fillAll(tvCore &c)
{
    // Texts of an earlier fill are no longer in the core and must not excuse a cut box.
    overlongTexts.clear();
    auto &sp = c.spreader;
    for (int i = 0; i < 6; ++i)
        tvCore::setText(sp.gen.prod.pList[i], longText(ANY_TEXT, size_t(i), PRODUCT_NAME));
    for (Shared<uint8_t> &r : sp.gen.prod.altRatios)
        r = 200;
    sp.gen.manModeEnabled = true;
    tvCore::setText(c.hotButtons.name1, longText(ANY_TEXT, 1, HOT_BUTTON_NAME));
    tvCore::setText(c.hotButtons.name2, longText(ANY_TEXT, 2, HOT_BUTTON_NAME));
    for (int i = 0; i < 5; ++i)
        tvCore::setText(c.dataLog.routes[i], longText(ANY_TEXT, size_t(i), ROUTE_DRIVER_ID));
    // There are six words for ten drivers, so names come round again: with page limits, drivers 0
    // and 6 are both "SAND".
    for (int i = 0; i < 10; ++i)
        tvCore::setText(c.dataLog.drivers[i], longText(ANY_TEXT, size_t(i), ROUTE_DRIVER_ID));
    // Variant 3 is a single word: 26 letters, "BRINEMIXDOWNGRADEBRINEMIXD", or the first 16 of
    // them with page limits.
    tvCore::setText(c.stdConfig.truckId, longText(DAEMON_TRUCK_ID, 3, TRUCK_ID));
    tvCore::setText(c.stdConfig.profileName, longText(ANY_TEXT, 4, TRUCK_ID));
    c.wifi_ctrl.setEmail("winter.maintenance.north-yard@county-highways.example.org");
    // No page entry bounds a version, hence the limit of 0. The page-limit case is chosen here,
    // since longText would return an empty text for it.
    c.runtime.driverVersion = pageLimitsOnly ? "255.255.255" : longText(ANY_TEXT, 5, 0);
    c.wifi.chipsetVersion = pageLimitsOnly ? "255.255.255" : longText(ANY_TEXT, 6, 0);
    tvCore::setText(c.wifi.status.l1, STATUS_LINE);
    const std::string network = pageLimitsOnly ? phrase(NETWORK_NAME, 1) : longText(NETWORK_NAME, 1, 0);
    // The prefix adds 15 characters to the 32 of the name, 47 in all.
    tvCore::setText(c.wifi.status.l2, "Connecting To: " + network);
    tvCore::setText(c.wifi.status.l3, "Sending Connect Request to Server");
    tvCore::setText(c.wifi.status.l4, "Diag Server Connected");
    tvCore::setText(c.wifi.status.l5, "AP Mode Started");
    // Saved and scanned networks with names of 32 bytes.
    c.wifi_ctrl.wifiAps.clear();
    c.wifi_ctrl.wifiScan.clear();
    for (size_t i = 0; i < 4; ++i) {
        AP_CFG ap;
        ap.ssid = pageLimitsOnly ? phrase(NETWORK_NAME, i) : longText(NETWORK_NAME, i, 0);
        // 63 characters is the longest WPA passphrase.
        ap.key = name(63, i);
        ap.sec = 4;
        c.wifi_ctrl.wifiAps.push_back(ap);
        WifiNetwork::AP seen;
        // Every saved network is also in the scan under the same name, so a screen that matches
        // the two lists by name finds all four.
        seen.ssid = ap.ssid;
        seen.bssid = "FF:FF:FF:FF:FF:FF";
        c.wifi_ctrl.wifiScan.push_back(seen);
    }
    // Relies on the loop above having added at least two networks.
    c.wifi_ctrl.currentConnection.ssid = c.wifi_ctrl.wifiAps[1].ssid;
    // Every module present, each at version 255.255.255.
    c.data_bus.gotInitial = true;
    for (MOD_CORE *m : {&c.sp.c, &c.cy1.c, &c.cy2.c, &c.cy3.c, &c.cy4.c, &c.wxsn, &c.master.c, &c.motor.c, &c.s1.c,
                        &c.s2.c, &c.s3.c, &c.s4.c, &c.mf1.c, &c.mf2.c, &c.mf3.c}) {
        m->available = true;
        std::fill(std::begin(m->swVersion), std::end(m->swVersion), uint8_t(255));
    }

    // Totals and averages at nine digits, as a season's pounds reach.
    auto &t = c.dataLog.totals;
    std::fill(std::begin(t.gran), std::end(t.gran), 999999999.0);
    t.granularMainPage = t.liquidMainPage = t.prewet = t.antiIce = 999999999.0;
    t.autoM = t.manM = 999999999.0;
    c.dataLog.avg.product = c.dataLog.avg.prewet = c.dataLog.avg.antiIce = c.dataLog.avg.speed = 999999999.0;
    c.dataLog.miles = 999999999.0;
    // The largest 32-bit unsigned value; as seconds it is 1193046 full hours.
    c.dataLog.hourmeter.lifetime = 4294967295u;
    c.dataLog.hourmeter.current = 4294967295u;

    // Rates at the most the read-outs show as numbers; readings at their widest.
    sp.auger.rate = sp.auger2.rate = sp.preWet.rate = sp.spinner.rate = sp.antiIce.rate = sp.mixer.rate = 199;
    sp.auger.actualRate = sp.preWet.actualRate = 199;
    c.sensors.groundSpeed = c.gps.speedMPH = 99;
    c.sensors.simSpeed = 60;
    c.sensors.airTemp[0] = -40.0;
    c.sensors.roadTemp[0] = -17.6;
    c.sensors.pumpPres[0] = c.sensors.loadPres[0] = 9999;
    c.sensors.humidity[0] = 100.0;
    c.sensors.pressure[0] = 1084.9;
    c.gps.lat = -89.999999;
    c.gps.lng = -179.999999;
    c.coreoper.sysSense.oilTemp[0] = 148.0;
    c.coreoper.sysSense.oilLevel[0] = 100;
    c.coreoper.liqTank.fullPercent = 100;
    c.coreoper.liqTank.curVolume = 9999;
    for (PWM_IN *p : {&c.master.pwm[0], &c.master.pwm[1], &c.master.pwm[2], &c.motor.pwm[0],
                      &c.motor.pwm[1], &c.motor.pwm[2], &c.motor.pwm[3]}) {
        p->freq = 1000;
        p->dc = p->dc2 = 255;
    }

    // A body of every type, and function groups offering every setting.
    if (c.body.empty()) {
        // Only a core without bodies gets these; one that has some keeps them and merely has its
        // names replaced further down.
        const Body::BODY_TYPE types[] = {Body::B_STANDARD, Body::B_TOW_PLOW, Body::B_XZALT,   Body::B_DIST_SPIN,
                                         Body::B_FRS,      Body::B_ANTIICE,  Body::B_SPRAY,   Body::B_NOSPREAD};
        for (Body::BODY_TYPE t : types) {
            Body b;
            b.type = t;
            b.prewet = Body::PW_CONTROL;
            for (std::string &boom : b.fcfg.text)
                boom = name(7, 2);
            c.body.push_back(b);
        }
        // Selects the first body added, the B_STANDARD one.
        c.spreader.gen.bodyIndex = 0;
    }
    if (c.cylinders.empty())
        for (const char *group : {"g1", "g2"})
            for (const char *key : {"a", "b", "c", "d"}) {
                Function f;
                f.canSetFloat = 2;
                f.floatType = 2;
                f.canSetDoubleAct = true;
                f.canSetFlow = true;
                f.rpress = f.pfpress = 20;
                c.cylinders[group][key] = f;
            }
    // Bodies and functions with long names.
    for (size_t i = 0; i < c.body.size(); ++i)
        tvCore::setText(c.body[i].name, longText(ANY_TEXT, i, TRUCK_ID));
    // Counts on across the groups, so phrases and single words keep alternating from one function
    // to the next whatever size a group has.
    size_t n = 0;
    for (auto &group : c.cylinders)
        for (auto &f : group.second) {
            tvCore::setText(f.second.name, longText(ANY_TEXT, n, 10));
            ++n;
            tvCore::setText(f.second.groupName, longText(ANY_TEXT, 5, 10));
        }
    // Without at least one joystick the loop below would set no abbreviation at all.
    if (c.joysticks.empty())
        c.joysticks.resize(1);
    for (auto &j : c.joysticks)
        for (std::string &a : j.abbr)
            a = longText(ANY_TEXT, 1, 4);
}
