#include "LongestValues.h"

#include "tvCore.h"

#include <algorithm>

std::string LongestValues::name(size_t n, size_t variant)
{
    // Wide capitals, as names on a truck are typed: each variant a different word.
    static const char *const words[] = {"SANDMIXMAGNESIUM", "MAGNESIUMCHLORIDE", "CALCIUMCHLORIDE",
                                        "BRINEMIXDOWNGRADE", "ROCKSALTTREATED", "ABRASIVEGRAVEL"};
    std::string w = words[variant % (sizeof words / sizeof *words)];
    while (w.size() < n)
        w += w;
    return w.substr(0, n);
}

void LongestValues::fill(tvCore &c)
{
    auto &sp = c.spreader;
    for (int i = 0; i < 6; ++i)
        tvCore::setText(sp.gen.prod.pList[i], name(PRODUCT_NAME, size_t(i)));
    for (Shared<uint8_t> &r : sp.gen.prod.altRatios)
        r = 200;
    sp.gen.manModeEnabled = true;
    tvCore::setText(c.hotButtons.name1, name(HOT_BUTTON_NAME, 1));
    tvCore::setText(c.hotButtons.name2, name(HOT_BUTTON_NAME, 2));
    for (int i = 0; i < 5; ++i)
        tvCore::setText(c.dataLog.routes[i], name(ROUTE_DRIVER_ID, size_t(i)));
    for (int i = 0; i < 10; ++i)
        tvCore::setText(c.dataLog.drivers[i], name(ROUTE_DRIVER_ID, size_t(i)));
    tvCore::setText(c.stdConfig.truckId, name(TRUCK_ID, 3));
    tvCore::setText(c.stdConfig.profileName, name(TRUCK_ID, 4));
    c.wifi_ctrl.setEmail("winter.maintenance.north-yard@county-highways.example.org");

    // Totals and averages at the seven digits their format gives.
    auto &t = c.dataLog.totals;
    std::fill(std::begin(t.gran), std::end(t.gran), 9999999.0);
    t.granularMainPage = t.liquidMainPage = t.prewet = t.antiIce = 9999999.0;
    t.autoM = t.manM = 9999999.0;
    c.dataLog.avg.product = c.dataLog.avg.prewet = c.dataLog.avg.antiIce = c.dataLog.avg.speed = 9999999.0;
    c.dataLog.miles = 9999999.0;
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
        tvCore::setText(c.body[i].name, name(TRUCK_ID - 1, i) + char('0' + i % 10));
    size_t n = 0;
    for (auto &group : c.cylinders)
        for (auto &f : group.second) {
            tvCore::setText(f.second.name, name(9, n) + char('0' + n % 10));
            ++n;
            tvCore::setText(f.second.groupName, name(10, 5));
        }
    if (c.joysticks.empty())
        c.joysticks.resize(1);
    for (auto &j : c.joysticks)
        for (std::string &a : j.abbr)
            a = name(4, 1);
}
