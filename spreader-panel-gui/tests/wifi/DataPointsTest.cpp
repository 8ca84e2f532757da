/*
 * Checks the JSON that the WiFi client builds from the core: the static point, the live point and
 * the function pages. Each test sets fields of the core, captures one of these texts and compares
 * member order, array sizes, single entries or the exact characters. Many values are plain array
 * entries known only by their position, so a moved, added or dropped entry changes their meaning
 * for a reader. That is why the tests pin order and size as well as content.
 */
#include "WifiFixture.h"

#include <rapidjson/document.h>

#include <ctime>

namespace {
// A parse error is recorded but does not end the test. The document is then no object, and looking
// up a member in it trips a RapidJSON assertion.
rapidjson::Document parse(const std::string &json)
{
    rapidjson::Document d;
    d.Parse(json.c_str());
    EXPECT_FALSE(d.HasParseError()) << json;
    return d;
}

// RapidJSON keeps members in the order of the text, so comparing this list checks the order as
// well as the names. The value must be an object.
std::vector<std::string> keys(const rapidjson::Value &obj)
{
    std::vector<std::string> out;
    for (auto it = obj.MemberBegin(); it != obj.MemberEnd(); ++it)
        out.push_back(it->name.GetString());
    return out;
}

// The text of one member's value inside a compact document.
std::string member(const std::string &json, const std::string &key)
{
    // With the quotes and the colon included, cal does not match inside a longer name. The first
    // match at any depth is taken, so the key should be unique in the document.
    std::string k = "\"" + key + "\":";
    size_t p = json.find(k);
    if (p == std::string::npos)
        return "<missing>";
    p += k.size();
    int depth = 0;
    size_t e = p;
    // Only a comma or closing bracket at depth 0 ends the value. In "liq":[4,30],"eq":... the
    // comma after 4 is at depth 1 and is passed over, and the one after the bracket ends the
    // value, giving [4,30].
    for (; e < json.size(); ++e) {
        char c = json[e];
        if (c == '[' || c == '{')
            ++depth;
        else if (c == ']' || c == '}') {
            // This bracket closes the object around the member, which was its last one.
            if (depth == 0)
                break;
            --depth;
        } else if (c == ',' && depth == 0)
            break;
    }
    return json.substr(p, e - p);
}

Function fn(const std::string &name, bool flow, bool dbl = false, uint8_t flt = 0)
{
    Function f;
    f.name = name;
    f.canSetFlow = flow;
    f.canSetDoubleAct = dbl;
    f.canSetFloat = flt;
    return f;
}
}

using DataPoints = WifiFixture;

TEST_F(DataPoints, StaticPointStructureAndOrder)
{
    // Without joysticks the joy array must still be there, but empty.
    core->joysticks.clear();
    rapidjson::Document d = parse(wifi().captureDataPointStatic());
    EXPECT_EQ(keys(d), (std::vector<std::string>{"pver", "cmd", "rt", "c"}));
    EXPECT_EQ(d["pver"].GetInt(), 3);
    EXPECT_EQ(keys(d["rt"]), (std::vector<std::string>{"msg", "tm", "bdl", "prof", "m", "joy", "cal"}));
    EXPECT_EQ(keys(d["c"]), (std::vector<std::string>{"tid", "key", "dl", "glo", "sprd", "liq", "eq", "sys", "wifi",
                                                      "bd", "fn"}));
    const auto &m = d["rt"]["m"];
    ASSERT_EQ(m.Size(), 2u) << "panel and controller only";
    EXPECT_EQ(m[0][0].GetInt(), 1);
    // The panel's version entry is an array with the GUI version first, while the controller's is
    // a plain string.
    EXPECT_STREQ(m[0][2][0].GetString(), "3.10.10");
    EXPECT_EQ(m[1][0].GetInt(), 2);
    EXPECT_STREQ(m[1][2].GetString(), "0.0.0");
    EXPECT_EQ(d["rt"]["joy"].Size(), 0u);
    EXPECT_STREQ(d["rt"]["tm"].GetString(), "") << "local time not yet known";
    EXPECT_EQ(d["c"]["dl"][4].Size(), 5u);
    EXPECT_EQ(d["c"]["dl"][5].Size(), 10u);
    EXPECT_EQ(keys(d["c"]["bd"][0]),
              (std::vector<std::string>{"n", "t", "pw", "fl", "cal", "cloop", "maxd", "spinh"}));
    // The switch must be a JSON true or false, not 0 or 1.
    EXPECT_TRUE(d["c"]["bd"][0]["cloop"][0].IsBool());
}

TEST_F(DataPoints, StaticPointModulesAndSettings)
{
    core->cy2.c.available = true;
    core->cy2.c.serial = "0011223344AA";
    // The parts are stored in reverse: [2] = 1, [1] = 2 and [0] = 3 read as 1.2.3.
    core->cy2.c.swVersion[2] = 1;
    core->cy2.c.swVersion[1] = 2;
    core->cy2.c.swVersion[0] = 3;
    core->wxsn.available = true;
    JOYSTICK j;
    j.available = true;
    j.type = 2;
    // The available joystick of type 2 is sent as 3, the default one as 0, so the array keeps an
    // entry for each.
    core->joysticks = {j, JOYSTICK()};
    core->spreader.auger.preset.fixedMode = 0;
    rapidjson::Document d = parse(wifi().captureDataPointStatic());
    const auto &m = d["rt"]["m"];
    ASSERT_EQ(m.Size(), 4u);
    EXPECT_EQ(m[2][0].GetInt(), 4);
    EXPECT_STREQ(m[2][1].GetString(), "0011223344AA");
    EXPECT_STREQ(m[2][2].GetString(), "1.2.3");
    EXPECT_EQ(m[3][0].GetInt(), 50);
    EXPECT_EQ(d["rt"]["joy"][0].GetInt(), 3);
    EXPECT_EQ(d["rt"]["joy"][1].GetInt(), 0);
    EXPECT_EQ(d["c"]["sprd"][7].Size(), 2u) << "range mode: two presets";
    // Only the preset mode changes between the two captures, so the different length of this array
    // comes from it alone.
    core->spreader.auger.preset.fixedMode = 1;
    d = parse(wifi().captureDataPointStatic());
    EXPECT_EQ(d["c"]["sprd"][7].Size(), 6u) << "fixed mode: six presets";
}

// Short exact texts pin the number formatting.
TEST_F(DataPoints, ExactNumberTexts)
{
    core->coreoper.liqTank.maxVolume = 4;
    core->spreader.preWet.ratio = 30;
    core->spreader.preWet.lbsToGals = 1.0;
    core->spreader.antiIce.fixedMode = false;
    core->spreader.antiIce.presets[0] = 0;
    core->spreader.antiIce.presets[1] = 200;
    core->spreader.antiIce.presets[2] = 0;
    core->sensors.tempOffset = -3;
    core->sensors.rtAlert = -11;
    core->sensors.atAlert = 25;
    core->body.resize(1);
    // A fresh body, so the calibration entries not set below hold their defaults. The expected
    // text shows them: 20.0 beside 12.5, and 20.0 twice in the last row.
    core->body[0] = Body();
    core->body[0].ucfg.cal[1][0] = 0.0;
    core->body[0].ucfg.cal[0][0] = 12.5;
    auto &op = core->coreoper;
    op.unldmain.pumpType = 1;
    op.unldmain.cfg_press = 30;
    op.unldmain.cfg_rampDuration = 1;
    op.pwmFreqG1 = op.pwmFreqG2 = op.pwmFreqMotor = 5;
    const std::string s = wifi().captureDataPointStatic();
    // In order: tank volume 4, ratio 30, factor 1.0, fixed mode off as 0, then the presets 0, 200
    // and 0. The factor keeps its decimal although it is whole, and the others stay integers.
    EXPECT_EQ(member(s, "liq"), "[4,30,1.0,0,0,200,0]");
    EXPECT_EQ(member(s, "glo"), "[1,30,1,5,5,5,-3,-11,25]");
    EXPECT_NE(s.find("\"cal\":[[12.5,20.0],[0.0,0.0],[0.0,0.0],[20.0,20.0]]"), std::string::npos) << s;
}

TEST_F(DataPoints, TimeUsesCalendarYear)
{
    // Monday, December 30 2024 belongs to ISO week 1 of 2025, so a week-based year would print
    // 2025 here. Months count from 0, which makes 11 December, and the weekday is set by hand
    // because nothing normalises this struct.
    struct tm t = {};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 30; // ISO week 1 of 2025
    t.tm_hour = 10;
    t.tm_min = 15;
    t.tm_wday = 1;
    core->calendar.lTimeLock.lock();
    core->calendar.lTime = &t;
    core->calendar.lTimeLock.unlock();
    rapidjson::Document d = parse(wifi().captureDataPointStatic());
    // lTime points at the local t, and the core outlives this test body, so the pointer is cleared
    // before t goes away.
    core->calendar.lTimeLock.lock();
    core->calendar.lTime = nullptr;
    core->calendar.lTimeLock.unlock();
    EXPECT_STREQ(d["rt"]["tm"].GetString(), "Mon, Dec 30 2024\n 10:15 AM");
}

TEST_F(DataPoints, LivePointOptionalModules)
{
    core->joysticks.clear();
    rapidjson::Document d = parse(wifi().captureDataPointBuffered());
    // Modules that are not available leave no member at all, not an empty one. Once they are, p2,
    // mo, s3 and mf1 each appear at a fixed place among the others.
    EXPECT_EQ(keys(d), (std::vector<std::string>{"p0", "joy", "ma", "sen", "dl", "ui"}));
    EXPECT_EQ(d["ma"]["o"].Size(), 6u);
    EXPECT_EQ(d["ma"]["i"][2][1].Size(), 3u);

    core->cy2.c.available = true;
    core->cy2.inputs[1] = true;
    core->motor.c.available = true;
    core->s3.c.available = true;
    core->mf1.c.available = true;
    JOYSTICK j;
    j.axis[0] = -5;
    j.buttons[5] = true;
    core->joysticks = {j};
    d = parse(wifi().captureDataPointBuffered());
    EXPECT_EQ(keys(d), (std::vector<std::string>{"p0", "p2", "joy", "ma", "mo", "s3", "mf1", "sen", "dl", "ui"}));
    EXPECT_EQ(d["p2"].Size(), 8u);
    // Input 1 was set to true and is sent as the number 1.
    EXPECT_EQ(d["p2"][1].GetInt(), 1);
    EXPECT_EQ(d["joy"][0][0].GetInt(), -5);
    EXPECT_EQ(d["joy"][0].Size(), 16u);
    EXPECT_EQ(d["mo"]["o"].Size(), 7u);
    EXPECT_EQ(d["mo"]["i"][1].Size(), 2u);
    EXPECT_EQ(d["mo"]["i"][2].Size(), 4u);
    EXPECT_EQ(d["s3"].Size(), 12u);
    EXPECT_EQ(d["mf1"][1].Size(), 12u);
    EXPECT_EQ(d["sen"].Size(), 9u);
    EXPECT_EQ(d["dl"].Size(), 16u);
}

TEST_F(DataPoints, OperatingStateByBodyTypeAndProduct)
{
    auto &sp = core->spreader;
    sp.gen.prod.altRatios[1] = 150;
    sp.gen.prod.pList[2] = "SALT";
    sp.antiIce.boomText[0] = "L";
    core->hotButtons.led1 = true;
    struct Case {
        Body::BODY_TYPE mode;
        uint8_t index;
        const char *product;
        unsigned ratio;
        size_t arr3;
    };
    // Product 0 is MAIN at 100, although altRatios[1] holds 150. Product 2 takes its name from
    // pList[2] but its ratio from altRatios[1], one place lower. The anti-ice case has an empty
    // name, a ratio of 100 and nothing in entry 8.
    for (Case c : {Case{Body::B_STANDARD, 0, "MAIN", 100, 5}, Case{Body::B_STANDARD, 2, "SALT", 150, 5},
                   Case{Body::B_ANTIICE, 9, "", 100, 0}}) {
        SCOPED_TRACE(c.index);
        sp.gen.mode = c.mode;
        sp.gen.prod.index = c.index;
        rapidjson::Document d = parse(wifi().captureDataPointBuffered());
        const auto &ui = d["ui"];
        // Ends the test on a wrong length, because the checks below index up to entry 12.
        ASSERT_EQ(ui.Size(), 14u);
        EXPECT_STREQ(ui[3].GetString(), c.product);
        EXPECT_EQ(ui[4].GetUint(), c.ratio);
        EXPECT_EQ(ui[8].Size(), c.arr3);
        if (c.mode == Body::B_ANTIICE) {
            EXPECT_EQ(ui[7].Size(), 1u) << "mixer rate";
            EXPECT_EQ(ui[9].Size(), 0u);
            EXPECT_STREQ(ui[10][0].GetString(), "L");
            EXPECT_EQ(ui[10][1].GetInt(), 1);
        } else {
            EXPECT_STREQ(ui[12][0].GetString(), "");
        }
    }
}

TEST_F(DataPoints, FunctionPagesOfSix)
{
    // Seven functions must split into 6 and 1, and exactly six must give one page with no empty
    // page after it.
    core->cylinders.clear();
    for (int i = 0; i < 7; ++i)
        core->cylinders["Seven"]["f" + std::to_string(i)] = fn("F" + std::to_string(i), true);
    for (int i = 0; i < 6; ++i)
        core->cylinders["Six"]["f" + std::to_string(i)] = fn("F" + std::to_string(i), true);
    core->cylinders["Mixed"]["lift"] = fn("Lift", false, true, 2);
    core->cylinders["Mixed"]["lower"] = fn("Lower", true);
    // Lower is left out because it is grouped with its opposite, lift, and lift is already marked
    // as drawn.
    core->cylinders["Mixed"]["lower"].groupWithOpposite = true;
    core->cylinders["Mixed"]["lower"].opposite_idS = "lift";
    core->cylinders["Mixed"]["lift"].drawn = true;
    // A function that can set nothing adds no entry, but its group is still listed with an empty
    // array.
    core->cylinders["Empty"]["x"] = fn("X", false);

    rapidjson::Document d = parse(wifi().captureDataPointFunctionStruct());
    // The groups come out sorted by name, not in the order they were added above.
    EXPECT_EQ(keys(d), (std::vector<std::string>{"Empty", "Mixed", "Seven", "Six"}));
    EXPECT_EQ(d["Empty"].Size(), 0u);
    ASSERT_EQ(d["Seven"].Size(), 2u);
    EXPECT_EQ(d["Seven"][0].Size(), 6u);
    EXPECT_EQ(d["Seven"][1].Size(), 1u);
    EXPECT_STREQ(d["Seven"][1][0][0].GetString(), "f6|F6");
    EXPECT_EQ(d["Seven"][1][0][1].GetInt(), 4);
    EXPECT_EQ(d["Six"].Size(), 1u);
    ASSERT_EQ(d["Mixed"].Size(), 1u);
    const auto &page = d["Mixed"][0];
    ASSERT_EQ(page.Size(), 4u) << "lower is drawn with lift and left out";
    // Lift has double action and float but no flow, and gives one entry for each of these kinds.
    // Kind 4 is missing here; it is what the flow-only f6 gets above.
    int kinds[4] = {1, 2, 3, 5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(page[i][0].GetString(), "lift|Lift");
        EXPECT_EQ(page[i][1].GetInt(), kinds[i]);
    }
}
