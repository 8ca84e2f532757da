/*
 * Holds the expected behaviour of the configuration pages as data: for each widget the core field
 * it edits, its limits and labels, the push flag it raises and the place of its value in a
 * configuration block. The macros build the small accessor functions that fill a row's columns,
 * and page() and bodyPage() build the factories that create the page under test. A table's prepare
 * function has to run before its factory, since some pages take pointers into lists or groups that
 * prepare fills. The tests reach everything through pageTables().
 */
#include "PageRows.h"

#include <type_traits>

#include "antiice_c.h"
#include "auxspread_c.h"
#include "body_c.h"
#include "dynamic_c.h"
#include "global1_c.h"
#include "global2_c.h"
#include "liquid_c.h"
#include "spreader1_c.h"
#include "spreader2_c.h"
#include "spreader3_c.h"
#include "spreader4_c.h"

// Expands to two initialisers, the get and set columns of a row, so it takes the place of two
// arguments. The setter casts back to the field's own type: a fraction is lost in an integer
// field, and a bool becomes true for anything but 0. decltype of an array element such as range[0]
// is a reference type, which can't be used for this conversion from a double, hence
// remove_reference_t.
#define FIELD(expr)                                                                                                    \
    [](tvCore &c) { return double(c.expr); }, [](tvCore &c, double v) { c.expr = std::remove_reference_t<decltype(c.expr)>(v); }
// Like FIELD, but packs two bytes into one number so that a pair fits the same columns: 20 and 80
// read as 20 * 1000 + 80 = 20080, and writing 20080 stores 20080 / 1000 = 20 and 20080 % 1000 =
// 80. A byte ends at 255, so the high value never spills into the thousands. When writing, both
// parts must fit a byte, or the cast cuts them.
#define PAIRF(arr)                                                                                                     \
    [](tvCore &c) { return double(c.arr[0] * 1000 + c.arr[1]); },                                                     \
        [](tvCore &c, double v) {                                                                                      \
            c.arr[0] = uint8_t(int(v) / 1000);                                                                         \
            c.arr[1] = uint8_t(int(v) % 1000);                                                                         \
        }
// Gives the address and not the value, because the tests both read the flag and set it. The member
// has to be a std::atomic<bool> for the pointer to fit the column.
#define FLAG(f) [](tvCore &c) { return &c.f; }
// The index counts from the start of the block's data. at() makes a block that is too short throw
// instead of reading past its end.
#define BYTE(i) [](const std::vector<uint8_t> &d) { return double(d.at(i)); }
// For values that share a byte: shift down first, then mask, so the mask is given for the shifted
// value. With byte 4 at 0x60, BITS(4, 4, 3) gives 6 & 3 = 2 for the float type and BITS(4, 6, 1)
// gives 1 for double acting.
#define BITS(i, shift, mask) [](const std::vector<uint8_t> &d) { return double((d.at(i) >> (shift)) & (mask)); }
// Must pack exactly as PAIRF does, since the two results are compared directly: bytes 20 and 80 at
// i and i + 1 give 20080.
#define PAIRB(i) [](const std::vector<uint8_t> &d) { return double(d.at(i) * 1000 + d.at(i + 1)); }
// Fills two columns, block and wire. The 0 matters: the tests call the reader only for a nonzero
// block, and calling the empty function would throw. A row may still have a push flag beside it,
// as mmode and body do.
#define NONE 0, nullptr

namespace {
// Block ids, which have to agree with both the flag and the offsets of a row. Rows with a block
// pair csend_main with MAIN, csend_sprd with SPRD, csend_pwai with PWAI and csend_fconfig with
// FCFG; a wrong id would apply the offsets to another block's bytes.
const uint8_t MAIN = 0xA0, SPRD = 0xA2, PWAI = 0xA3, FCFG = 0xA7;

// Makes a factory for a page class built from just the core and the host. The lambda names
// cfgFrame * as its return type so that different page classes fit one column. Each call creates a
// new page and hands over a plain pointer.
template <class P> std::function<cfgFrame *(tvCore *&, QWidget *)> page()
{
    return [](tvCore *&c, QWidget *host) -> cfgFrame * { return new P(c, host); };
}
// Factory for body_c, which also needs a body and a page number. pg is captured by value because
// the factory lives on in the static table after this function has returned; a reference would
// dangle.
std::function<cfgFrame *(tvCore *&, QWidget *)> bodyPage(uint8_t pg)
{
    // The address of body[0] is taken when the page is made, not when the table is built. The list
    // must hold a body by then, and replacing it while the page lives would leave the page's
    // pointer dangling.
    return [pg](tvCore *&c, QWidget *host) -> cfgFrame * { return new body_c(&c->body[0], pg, c, host); };
}
// Brings the core to one known body of the wanted type, whatever an earlier row left behind. The
// tables below pass only the type and keep the default prewet.
void oneBody(tvCore &c, Body::BODY_TYPE type, Body::PREWET_TYPE prewet = Body::PW_CONTROL)
{
    Body b;
    b.name = "Test";
    b.type = type;
    b.prewet = prewet;
    b.fcfg.omap[0][0] = 1;
    // Replaces the whole list, so 0 is now the only valid index and pointers to earlier bodies
    // must no longer be used.
    c.body = {b};
    // Set before setBody(), so that an index left from a longer list is gone by the time the body
    // is applied.
    c.spreader.gen.bodyIndex = 0;
    c.setBody();
}
// Fills the wire column of the rows where a calibration is typed. Those have no push flag and
// block 0, so checkEdit() compares the field with its mirror, such as cal[0][0] with auger.calOL,
// and returns before it would read a block. The 0 is therefore not compared with a field.
double calWire(const std::vector<uint8_t> &)
{
    return 0;
}
} // namespace

// Some readers undo a scaling, so that the result can be compared with the field. gscal 1234
// arrives as bytes 210 and 4, low byte first: 210 + 4 * 256. pwweight 8.5 arrives as 85 and is
// divided by 10. xmaxd counts steps of two above 6, so 8 arrives as 1, and 1 * 2 + 6 = 8.
const std::vector<PageTable> &pageTables()
{
    // Built once, on the first call, so it is ready whichever source file asks first, and row
    // indices keep their meaning for the whole run. Prepare functions also settle modes that rows
    // depend on: byte 10 of SPRD is checked against range[0] in spreader2, where fixedMode is 0,
    // and against fixed[0] in spreader3, where it is 1.
    static const std::vector<PageTable> tables = {
        {"global1", nullptr, page<global1_c>(),
         {
             {"ptype", PageRow::LIST, FIELD(coreoper.unldmain.pumpType), 0, 2, 1,
              {"Piston Pump", "Gear Pump", "Disabled"}, FLAG(data_bus.csend_main), MAIN, BITS(8, 4, 0xF)},
             {"pwm1", PageRow::SLIDER, FIELD(coreoper.pwmFreqG1), 5, 30, 1, {"50 Hz", "300 Hz"},
              FLAG(data_bus.csend_main), MAIN, BYTE(0)},
             {"pwm2", PageRow::SLIDER, FIELD(coreoper.pwmFreqG2), 5, 30, 1, {"50 Hz", "300 Hz"},
              FLAG(data_bus.csend_main), MAIN, BYTE(1)},
             {"rel", PageRow::SLIDER, FIELD(coreoper.unldmain.cfg_press), 30, 60, 2, {"1500 PSI", "3000 PSI"},
              FLAG(data_bus.csend_main), MAIN, BYTE(3)},
             {"ramp", PageRow::SLIDER, FIELD(coreoper.unldmain.cfg_rampDuration), 1, 10, 1, {"0.05 Sec", "0.50 Sec"},
              FLAG(data_bus.csend_main), MAIN, BYTE(4)},
         }},
        {"global2", nullptr, page<global2_c>(),
         {
             {"pwm", PageRow::SLIDER, FIELD(coreoper.pwmFreqMotor), 5, 30, 1, {"50 Hz", "300 Hz"},
              FLAG(data_bus.csend_main), MAIN, BYTE(2)},
             {"rtalert", PageRow::SLIDER, FIELD(sensors.rtAlert), -11, 60, 1, {"Disabled", "60 F"}, nullptr, NONE},
             {"atalert", PageRow::SLIDER, FIELD(sensors.atAlert), -11, 60, 1, {"Disabled", "60 F"}, nullptr, NONE},
         }},
        {"spreader1", nullptr, page<spreader1_c>(),
         {
             {"retain", PageRow::LIST, FIELD(spreader.gen.retainSettings), 0, 1, 1, {"Off", "On"},
              FLAG(data_bus.csend_main), MAIN, BITS(8, 1, 1)},
             {"mmode", PageRow::LIST, FIELD(spreader.gen.manModeEnabled), 0, 1, 1,
              {"Manual Disabled", "Manual Enabled"}, FLAG(data_bus.csend_sprd), NONE},
             {"spin0", PageRow::LIST, FIELD(spreader.gen.spin0MPHDis), 0, 1, 1, {"Spinner On", "Spinner Off"},
              FLAG(data_bus.csend_sprd), SPRD, BITS(21, 2, 1)},
             {"blvl", PageRow::SLIDER, FIELD(spreader.gen.blastLvl), 50, 100, 1, {"50 %", "100 %"},
              FLAG(data_bus.csend_sprd), SPRD, BYTE(6)},
             {"btime", PageRow::SLIDER, FIELD(spreader.gen.blastTime), 0, 201, 1, {"Momentary", "Latching"},
              FLAG(data_bus.csend_sprd), SPRD, BYTE(7)},
             {"tofft", PageRow::SLIDER, FIELD(spreader.gen.takeOffTimer), 0, 50, 1, {"0.0 Sec", "5.0 Sec"},
              FLAG(data_bus.csend_sprd), SPRD, BYTE(8)},
         }},
        {"spreader2", [](tvCore &c) { c.spreader.auger.preset.fixedMode = 0; }, page<spreader2_c>(),
         {
             {"name", PageRow::TEXT, nullptr, nullptr, 0, 0, 0, {"GRIT12345", "GRIT123"}, nullptr, NONE,
              [](tvCore &c) { return c.spreader.gen.prod.pList[0]; }},
             {"gscal", PageRow::ENTRY, FIELD(sensors.groundSpeedCal), 1234, 0, 0, {"1234"}, FLAG(data_bus.csend_main),
              MAIN, [](const std::vector<uint8_t> &d) { return double(d.at(5) | d.at(6) << 8); }},
             {"pmode", PageRow::LIST, FIELD(spreader.auger.preset.fixedMode), 0, 1, 1, {"Ranged", "Fixed"},
              FLAG(data_bus.csend_sprd), SPRD, BYTE(9)},
             {"pl", PageRow::SLIDER, FIELD(spreader.auger.preset.range[0]), 0, 30, 1, {"0 Lbs/MI", "1500 Lbs/MI"},
              FLAG(data_bus.csend_sprd), SPRD, BYTE(10)},
             {"ph", PageRow::SLIDER, FIELD(spreader.auger.preset.range[1]), 0, 30, 1, {"0 Lbs/MI", "1500 Lbs/MI"},
              FLAG(data_bus.csend_sprd), SPRD, BYTE(11)},
         }},
        {"spreader3", [](tvCore &c) { c.spreader.auger.preset.fixedMode = 1; }, page<spreader3_c>(),
         {
             {"p1", PageRow::SLIDER, FIELD(spreader.auger.preset.fixed[0]), 1, 30, 1, {"50 Lbs/MI", "1500 Lbs/MI"},
              FLAG(data_bus.csend_sprd), SPRD, BYTE(10)},
             {"p2", PageRow::SLIDER, FIELD(spreader.auger.preset.fixed[1]), 0, 30, 1, {"0 Lbs/MI", "1500 Lbs/MI"},
              FLAG(data_bus.csend_sprd), SPRD, BYTE(11)},
             {"p3", PageRow::SLIDER, FIELD(spreader.auger.preset.fixed[2]), 0, 30, 1, {"0 Lbs/MI", "1500 Lbs/MI"},
              FLAG(data_bus.csend_sprd), SPRD, BYTE(12)},
             {"p4", PageRow::SLIDER, FIELD(spreader.auger.preset.fixed[3]), 0, 30, 1, {"0 Lbs/MI", "1500 Lbs/MI"},
              FLAG(data_bus.csend_sprd), SPRD, BYTE(13)},
             {"p5", PageRow::SLIDER, FIELD(spreader.auger.preset.fixed[4]), 0, 30, 1, {"0 Lbs/MI", "1500 Lbs/MI"},
              FLAG(data_bus.csend_sprd), SPRD, BYTE(14)},
             {"p6", PageRow::SLIDER, FIELD(spreader.auger.preset.fixed[5]), 0, 30, 1, {"0 Lbs/MI", "1500 Lbs/MI"},
              FLAG(data_bus.csend_sprd), SPRD, BYTE(15)},
         }},
        {"spreader4", nullptr, page<spreader4_c>(),
         {
             {"n1", PageRow::TEXT, nullptr, nullptr, 0, 0, 0, {"SAND", "SAND"}, nullptr, NONE,
              [](tvCore &c) { return c.spreader.gen.prod.pList[1]; }},
             {"n5", PageRow::TEXT, nullptr, nullptr, 0, 0, 0, {"BRINEMIX", "BRINEMI"}, nullptr, NONE,
              [](tvCore &c) { return c.spreader.gen.prod.pList[5]; }},
             {"r1", PageRow::SLIDER, FIELD(spreader.gen.prod.altRatios[0]), 50, 200, 1, {"50 %", "200 %"}, nullptr,
              NONE},
             {"r5", PageRow::SLIDER, FIELD(spreader.gen.prod.altRatios[4]), 50, 200, 1, {"50 %", "200 %"}, nullptr,
              NONE},
         }},
        {"liquid", [](tvCore &c) { c.runtime.hasFeature.pwratio = true; }, page<liquid_c>(),
         {
             {"liqtank", PageRow::SLIDER, FIELD(coreoper.liqTank.maxVolume), 0, 200, 1, {"0 Gal", "10000 Gal"},
              nullptr, NONE},
             {"pwratio", PageRow::SLIDER, FIELD(spreader.preWet.ratio), 5, 50, 1, {"5 %", "50 %"},
              FLAG(data_bus.csend_pwai), PWAI, BYTE(10)},
             {"pwweight", PageRow::ENTRY, FIELD(spreader.preWet.lbsToGals), 8.5, 0, 0, {"8.5"},
              FLAG(data_bus.csend_pwai), PWAI, [](const std::vector<uint8_t> &d) { return d.at(11) / 10.0; }},
         }},
        {"auxspread",
         [](tvCore &c) {
             // The body row steps bodyIndex through 0, 1 and 2, so three bodies must exist for
             // each index to be valid. Their names appear in the labels it expects, as in "Body:
             // A", and have to change together with them.
             c.body.assign(3, Body());
             c.body[0].name = "A";
             c.body[1].name = "B";
             c.body[2].name = "C";
             c.runtime.hasFeature.dspin = true;
         },
         page<auxspread_c>(),
         {
             {"body", PageRow::LIST, FIELD(spreader.gen.bodyIndex), 0, 2, 1, {"Body: A", "Body: B", "Body: C"},
              FLAG(spreader.gen.bodyChanged), NONE},
             {"gsalert", PageRow::SLIDER, FIELD(sensors.gsAlert), 0, 60, 1, {"0 MPH", "60 MPH"}, nullptr, NONE},
             {"xmode", PageRow::LIST, FIELD(spreader.spinner.directional.laneMode), 0, 1, 1,
              {"Distance Mode", "Lane Mode"}, FLAG(data_bus.csend_sprd), SPRD, BITS(21, 3, 1)},
             {"xlwidth", PageRow::SLIDER, FIELD(spreader.spinner.directional.laneWidth), 5, 17, 1, {"5 Ft", "17 Ft"},
              FLAG(data_bus.csend_sprd), SPRD, BYTE(19)},
         }},
        {"antiice", [](tvCore &c) { c.spreader.antiIce.fixedMode = true; }, page<antiice_c>(),
         {
             {"pmode", PageRow::LIST, FIELD(spreader.antiIce.fixedMode), 0, 1, 1, {"Ranged", "Fixed"},
              FLAG(data_bus.csend_pwai), PWAI, BYTE(6)},
             {"p1", PageRow::SLIDER, FIELD(spreader.antiIce.presets[0]), 0, 200, 1, {"0 Gal/Mi", "200 Gal/Mi"},
              FLAG(data_bus.csend_pwai), PWAI, BYTE(7)},
             {"p2", PageRow::SLIDER, FIELD(spreader.antiIce.presets[1]), 0, 200, 1, {"0 Gal/Mi", "200 Gal/Mi"},
              FLAG(data_bus.csend_pwai), PWAI, BYTE(8)},
             {"p3", PageRow::SLIDER, FIELD(spreader.antiIce.presets[2]), 0, 200, 1, {"0 Gal/Mi", "200 Gal/Mi"},
              FLAG(data_bus.csend_pwai), PWAI, BYTE(9)},
         }},
        {"bodyStandard16", [](tvCore &c) { oneBody(c, Body::B_STANDARD); }, bodyPage(0),
         {
             {"s1", PageRow::PAIR, PAIRF(body[0].ucfg.flows[0]), 20080, 21081, 0, {"Min: 20% / Max: 80%"},
              FLAG(data_bus.csend_sprd), SPRD, PAIRB(0)},
             {"s2", PageRow::PAIR, PAIRF(body[0].ucfg.flows[1]), 10050, 11051, 0, {"Min: 10% / Max: 50%"},
              FLAG(data_bus.csend_sprd), SPRD, PAIRB(4)},
             {"cl1", PageRow::LIST, FIELD(body[0].ucfg.cloop[0]), 0, 1, 1, {"Open Loop", "Closed Loop"},
              FLAG(data_bus.csend_sprd), SPRD, BITS(21, 1, 1)},
             {"cal1_0", PageRow::ENTRY, FIELD(body[0].ucfg.cal[0][0]), 12.5, 0, 0, {"12.5"}, nullptr, 0, calWire,
              nullptr, [](tvCore &c) { return c.spreader.auger.calOL; }},
             {"cal1_1", PageRow::ENTRY, FIELD(body[0].ucfg.cal[0][1]), 33.3, 0, 0, {"33.3"}, nullptr, 0, calWire,
              nullptr, [](tvCore &c) { return c.spreader.auger.calCL; }},
         }},
        {"bodyStandard17", [](tvCore &c) { oneBody(c, Body::B_STANDARD); }, bodyPage(1),
         {
             {"s4", PageRow::PAIR, PAIRF(body[0].ucfg.flows[3]), 30060, 31061, 0, {"Min: 30% / Max: 60%"},
              FLAG(data_bus.csend_pwai), PWAI, PAIRB(0)},
             {"cl2", PageRow::LIST, FIELD(body[0].ucfg.cloop[1]), 0, 1, 1, {"Open Loop", "Closed Loop"},
              FLAG(data_bus.csend_pwai), PWAI, BITS(12, 2, 1)},
             {"cal4_0", PageRow::ENTRY, FIELD(body[0].ucfg.cal[3][0]), 4.2, 0, 0, {"4.2"}, nullptr, 0, calWire,
              nullptr, [](tvCore &c) { return c.spreader.preWet.calOL; }},
             {"cal4_1", PageRow::ENTRY, FIELD(body[0].ucfg.cal[3][1]), 7, 0, 0, {"7.0"}, nullptr, 0, calWire, nullptr,
              [](tvCore &c) { return c.spreader.preWet.calCL; }},
         }},
        {"bodyTowPlow", [](tvCore &c) { oneBody(c, Body::B_TOW_PLOW); }, bodyPage(0),
         {
             {"s3", PageRow::PAIR, PAIRF(body[0].ucfg.flows[2]), 5095, 6096, 0, {"Min: 5% / Max: 95%"},
              FLAG(data_bus.csend_sprd), SPRD, PAIRB(2)},
         }},
        {"bodyTowPlow17", [](tvCore &c) { oneBody(c, Body::B_TOW_PLOW); }, bodyPage(1),
         {
             {"cal2_0", PageRow::ENTRY, FIELD(body[0].ucfg.cal[1][0]), 9.9, 0, 0, {"9.9"}, nullptr, 0, calWire,
              nullptr, [](tvCore &c) { return c.spreader.auger2.calOL; }},
         }},
        {"bodySprayer", [](tvCore &c) { oneBody(c, Body::B_SPRAY); }, bodyPage(0),
         {
             {"s1", PageRow::PAIR, PAIRF(body[0].ucfg.flows[0]), 20080, 21081, 0, {"Min: 20% / Max: 80%"},
              FLAG(data_bus.csend_pwai), PWAI, PAIRB(2)},
             {"s2", PageRow::PAIR, PAIRF(body[0].ucfg.flows[1]), 40070, 41071, 0, {"Min: 40% / Max: 70%"},
              FLAG(data_bus.csend_pwai), PWAI, PAIRB(4)},
             {"cl1", PageRow::LIST, FIELD(body[0].ucfg.cloop[0]), 0, 1, 1, {"Open Loop", "Closed Loop"},
              FLAG(data_bus.csend_pwai), PWAI, BITS(12, 4, 1)},
             {"cal1_0", PageRow::ENTRY, FIELD(body[0].ucfg.cal[0][0]), 3.5, 0, 0, {"3.5"}, nullptr, 0, calWire,
              nullptr, [](tvCore &c) { return c.spreader.antiIce.cal[0]; }},
         }},
        {"bodyDistSpin", [](tvCore &c) { oneBody(c, Body::B_DIST_SPIN); }, bodyPage(0),
         {
             {"spincal", PageRow::SLIDER, FIELD(body[0].ucfg.cal[1][0]), 1, 100, 1, {"1 %", "100 %"},
              FLAG(data_bus.csend_sprd), SPRD, BYTE(17)},
         }},
        {"bodyXZ", [](tvCore &c) { oneBody(c, Body::B_XZALT); }, bodyPage(0),
         {
             {"xmaxd", PageRow::SLIDER, FIELD(body[0].ucfg.maxSpinDist), 6, 36, 2, {"6 Ft", "36 Ft"},
              FLAG(data_bus.csend_sprd), SPRD, [](const std::vector<uint8_t> &d) { return d.at(18) * 2.0 + 6; }},
         }},
        {"bodyFRS17", [](tvCore &c) { oneBody(c, Body::B_FRS); }, bodyPage(1),
         {
             {"xheight", PageRow::LIST, FIELD(body[0].ucfg.spinHeight), 0, 4, 1,
              {"10-15\"", "16-21\"", "22-27\"", "28-33\"", "34-39\""}, FLAG(data_bus.csend_sprd), SPRD, BYTE(20)},
         }},
        {"bodyNoSpread", [](tvCore &c) { oneBody(c, Body::B_NOSPREAD); }, bodyPage(0),
         {
             {"s1", PageRow::SLIDER, FIELD(body[0].ucfg.flows[0][1]), 1, 100, 1, {"1%", "100%"},
              FLAG(data_bus.csend_pwai), PWAI, BYTE(3)},
         }},
        {"functionGroup",
         [](tvCore &c) {
             // One function that the rows below edit. Its name is the start of their widget keys,
             // as in Lift_flt, while the accessors find it under the lower-case key "lift".
             Function f;
             f.name = "Lift";
             f.groupName = "Plow";
             f.index = 1;
             // Matches the highest float type that the Lift_flt row steps to, 2, labelled "Power
             // Float Enabled".
             f.canSetFloat = 2;
             f.canSetDoubleAct = true;
             f.canSetFlow = true;
             // Stores a fresh copy, which also wipes what an earlier row edited. The page gets the
             // address of the "Plow" group, so the entry has to be there before the page is made.
             // Two of its values share bytes: rpress takes the low six bits of byte 3, and pfpress
             // has its low two bits at the top of byte 3 and the rest in the low half of byte 4. A
             // pfpress of 20 thus leaves 0 in the former and 5 in the latter: 5 << 2 = 20.
             c.cylinders["Plow"]["lift"] = f;
         },
         [](tvCore *&c, QWidget *host) -> cfgFrame * { return new dynamic_c(&c->cylinders["Plow"], 0, 18, c, host); },
         {
             {"Lift_flt", PageRow::LIST, FIELD(cylinders["Plow"]["lift"].floatType), 0, 2, 1,
              {"Float Disabled", "Float Enabled", "Power Float Enabled"}, FLAG(data_bus.csend_fconfig), FCFG,
              BITS(4, 4, 3)},
             {"Lift_da", PageRow::LIST, FIELD(cylinders["Plow"]["lift"].doubleActEn), 0, 1, 1,
              {"Single Acting", "Double Acting"}, FLAG(data_bus.csend_fconfig), FCFG, BITS(4, 6, 1)},
             {"Lift_pfp", PageRow::SLIDER, FIELD(cylinders["Plow"]["lift"].pfpress), 0, 20, 1, {"0 PSI", "1000 PSI"},
              FLAG(data_bus.csend_fconfig), FCFG,
              [](const std::vector<uint8_t> &d) { return double(d.at(3) >> 6 | (d.at(4) & 0xF) << 2); }},
             {"Lift_rel", PageRow::SLIDER, FIELD(cylinders["Plow"]["lift"].rpress), 0, 20, 1, {"0 PSI", "1000 PSI"},
              FLAG(data_bus.csend_fconfig), FCFG, BITS(3, 0, 0x3F)},
             {"Lift_spd", PageRow::PAIR, PAIRF(cylinders["Plow"]["lift"].flow), 10090, 11091, 0,
              {"Min: 10% / Max: 90%"}, FLAG(data_bus.csend_fconfig), FCFG, PAIRB(1)},
         }},
    };
    return tables;
}
