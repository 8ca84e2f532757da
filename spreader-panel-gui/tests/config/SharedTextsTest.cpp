#include "ConfigFixture.h"
#include "ChildProcess.h"
#include "ProcBusThread.h"
#include "SettingRules.h"
#include "tvAlertsController.h"
#include "tvDatalog.h"
#include "tvWifi.h"

#include <rapidjson/document.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <thread>

// Threads hand texts and lists over to each other: a reader must see one whole
// value or the other, and a writer never touches a list another thread freed.

namespace {
// Where a text shows: the saved files, the data points, the datalog message.
enum Shown : unsigned { DOC = 1, STATIC = 2, BUFFERED = 4, FUNCS = 8, MSG = 16 };

// One shared text: how a page, remote item or the reader writes it, and where it shows.
struct SharedText
{
    std::string what;
    std::function<void(const std::string &)> write;
    unsigned shown;
    std::string tag; // set by the table: the unique start of both values
    // Two whole values of different lengths, so that a write reallocates
    // (a text with a rule of its length takes shorter ones).
    size_t shortRun = 24, longRun = 40;
    std::string shortValue() const { return tag + std::string(shortRun, 'x'); }
    std::string longValue() const { return tag + std::string(longRun, 'y'); }
};

// Every text of the configuration document and the data points.
std::vector<SharedText> sharedTexts(tvCore &c)
{
    auto core = [](std::string &f) { return [&f](const std::string &v) { tvCore::setText(f, v); }; };
    auto &gen = c.spreader.gen;
    std::vector<SharedText> t = {
        {"profile name", core(c.stdConfig.profileName), DOC | STATIC, ""},
        {"truck id", core(c.stdConfig.truckId), DOC | STATIC, ""},
        {"pass code", core(c.stdConfig.techKey), DOC | STATIC, ""},
        {"data key", core(c.stdConfig.dataKey), DOC | STATIC, ""},
        {"e-mail", [&c](const std::string &v) { c.wifi_ctrl.setEmail(v); }, DOC | STATIC, ""},
        {"server", [&c](const std::string &v) { c.wifi_ctrl.setServer(v); }, DOC, ""},
        {"hot button 1", core(c.hotButtons.name1), DOC | (gen.mode < 100 ? BUFFERED : 0u), ""},
        {"hot button 2", core(c.hotButtons.name2), DOC | (gen.mode < 100 ? BUFFERED : 0u), ""},
    };
    for (int i = 0; i < 5; ++i)
        t.push_back({"route " + std::to_string(i), core(c.dataLog.routes[i]),
                     DOC | STATIC | (i == c.dataLog.curRoute ? BUFFERED | MSG : 0u), ""});
    for (int i = 0; i < 10; ++i)
        t.push_back({"driver " + std::to_string(i), core(c.dataLog.drivers[i]),
                     DOC | STATIC | (i == c.dataLog.curDriver ? BUFFERED | MSG : 0u), ""});
    for (int i = 0; i < 6; ++i)
        t.push_back({"product " + std::to_string(i), core(gen.prod.pList[i]),
                     DOC | STATIC | (i == gen.prod.index ? BUFFERED | MSG : 0u), ""});
    for (int i = 0; i < 3; ++i) {
        t.push_back({"boom " + std::to_string(i), core(c.body[0].fcfg.text[i]), DOC, ""});
        t.push_back({"shown boom " + std::to_string(i), core(c.spreader.antiIce.boomText[i]),
                     gen.mode >= 100 ? unsigned(BUFFERED) : 0u, ""});
        t.push_back({"joystick id " + std::to_string(i), core(c.joysticks[0].abbr[i]), DOC, ""});
    }
    for (size_t i = 0; i < c.body.size(); ++i)
        t.push_back({"body name " + std::to_string(i), core(c.body[i].name), DOC | STATIC, ""});
    Function &f = c.cylinders["Plow"]["raise"];
    t.push_back({"function name", core(f.name), DOC | FUNCS, ""});
    t.push_back({"function group name", core(f.groupName), DOC, ""});
    t.push_back({"opposite name", core(f.opposite_name), DOC, ""});
    for (size_t i = 0; i < t.size(); ++i)
        t[i].tag = std::string("#") + char('A' + i / 26) + char('a' + i % 26);
    return t;
}

// Every value of `text` in `out`: whole (one of its two values) or not.
// Fields of fixed width (the datalog message) end early: `width` then bounds the value.
void expectWhole(const SharedText &text, const std::string &out, const char *where, size_t width = 0)
{
    bool found = false;
    for (size_t p = out.find(text.tag); p != std::string::npos; p = out.find(text.tag, p + 1)) {
        found = true;
        size_t end = p + text.tag.size();
        while (end < out.size() && (out[end] == 'x' || out[end] == 'y') && (!width || end - p < width))
            ++end;
        const std::string v = out.substr(p, end - p);
        const bool whole = width ? (v == text.shortValue().substr(0, width) || v == text.longValue().substr(0, width))
                                 : (v == text.shortValue() || v == text.longValue());
        EXPECT_TRUE(whole) << text.what << " in " << where << ": " << v;
    }
    EXPECT_TRUE(found) << text.what << " not in " << where;
}
} // namespace

// Pages, remote items and the reader write every shared text under the text
// lock while the saves, the data points and the datalog message read them:
// no torn or freed value ever lands in system.cfg, its backup, a data point
// or MSG_DATALOG.
TEST_F(ConfigFixture, EveryTextIsReadWhole)
{
    for (Body::BODY_TYPE mode : {Body::B_STANDARD, Body::B_SPRAY}) {
        SCOPED_TRACE(mode);
        fill(*core);
        core->spreader.gen.mode = mode;
        core->dataLog.curRoute = 4;
        core->dataLog.curDriver = 9;
        core->spreader.gen.prod.index = 5;
        const std::vector<SharedText> texts = sharedTexts(*core);
        for (const SharedText &t : texts)
            t.write(t.shortValue());
        std::atomic<bool> stop{false};
        std::atomic<int> writes{0};
        std::thread writer([&] {
            for (int i = 0; !stop; ++i, ++writes)
                for (const SharedText &t : texts)
                    t.write(i % 2 ? t.longValue() : t.shortValue());
        });
        ASSERT_TRUE(waitFor([&] { return writes > 10; }));
        for (int i = 0; i < 30 && !HasFailure(); ++i) {
            ASSERT_TRUE(store->save(0));
            PROCBUS_MSG msg;
            ASSERT_TRUE(core->o.procBus->buildMessage(ProcBusThread::MSG_DATALOG, msg));
            const std::string outs[5] = {root->readFile(mainFile()) +
                                             (root->exists(backupFile()) ? root->readFile(backupFile()) : ""),
                                         core->o.wifi->captureDataPointStatic(),
                                         core->o.wifi->captureDataPointBuffered(),
                                         core->o.wifi->captureDataPointFunctionStruct(),
                                         std::string(reinterpret_cast<const char *>(msg.data), sizeof msg.data)};
            const char *names[5] = {"system.cfg", "static point", "buffered point", "function point",
                                    "MSG_DATALOG"};
            for (const SharedText &t : texts)
                for (int o = 0; o < 5; ++o)
                    if (t.shown & (1u << o))
                        expectWhole(t, outs[o], names[o], o == 4 ? 4 : 0);
        }
        stop = true;
        writer.join();
    }
}

// The configuration reader writes the live product and hot-button names while
// the data points read them. Each load is handed to the reader in turn and the
// points are read while it runs and once it is done, when they must hold
// exactly the values of the file just loaded.
TEST_F(ConfigFixture, ReaderWritesTextsWhole)
{
    fill(*core);
    core->spreader.gen.mode = Body::B_STANDARD;
    const std::vector<SharedText> all = sharedTexts(*core);
    std::vector<SharedText> texts;
    for (SharedText t : all) {
        if (t.what.rfind("product", 0) == 0) {
            // Names the reader takes: the product name's rule bounds them.
            t.shortRun = SettingRules::PRODUCT_NAME_MAX - t.tag.size() - 2;
            t.longRun = SettingRules::PRODUCT_NAME_MAX - t.tag.size();
            texts.push_back(t);
        } else if (t.what.rfind("hot button", 0) == 0) {
            texts.push_back(t);
        }
    }
    std::string files[2];
    for (int k = 0; k < 2; ++k) {
        for (const SharedText &t : texts)
            t.write(k ? t.longValue() : t.shortValue());
        files[k] = store->buildDocument(0);
    }
    const int ROUNDS = 30;
    std::mutex m;
    std::condition_variable cv;
    std::atomic<int> asked{0}, loaded{0};
    std::atomic<bool> allLoaded{true};
    std::thread reader([&] {
        for (int r = 1; r <= ROUNDS; ++r) {
            {
                std::unique_lock<std::mutex> hold(m);
                cv.wait(hold, [&] { return asked >= r; });
            }
            root->writeFile(mainFile(), files[r % 2]);
            const bool ok = store->load(0);
            std::lock_guard<std::mutex> hold(m);
            if (!ok)
                allLoaded = false;
            loaded = r;
            cv.notify_all();
        }
    });
    auto points = [&] { return core->o.wifi->captureDataPointStatic() + core->o.wifi->captureDataPointBuffered(); };
    auto done = [&](int r) {
        std::lock_guard<std::mutex> hold(m);
        return loaded >= r;
    };
    for (int r = 1; r <= ROUNDS && !HasFailure(); ++r) {
        {
            std::lock_guard<std::mutex> hold(m);
            asked = r;
            cv.notify_all();
        }
        // While the load runs: each text is one whole value or the other.
        do {
            const std::string point = points();
            for (const SharedText &t : texts)
                expectWhole(t, point, "data points");
        } while (!done(r) && !HasFailure());
        if (!done(r)) {
            std::unique_lock<std::mutex> hold(m);
            cv.wait(hold, [&] { return loaded >= r; });
        }
        // Once it is done: the values of the file just loaded.
        const std::string point = points();
        for (const SharedText &t : texts) {
            const std::string want = r % 2 ? t.longValue() : t.shortValue();
            const size_t at = point.find(want);
            EXPECT_TRUE(at != std::string::npos && (at + want.size() == point.size() ||
                                                    (point[at + want.size()] != 'x' && point[at + want.size()] != 'y')))
                << t.what << " after load " << r;
        }
    }
    {
        // A round that failed above still lets the reader finish.
        std::lock_guard<std::mutex> hold(m);
        asked = ROUNDS;
        cv.notify_all();
    }
    reader.join();
    EXPECT_TRUE(allLoaded);
}

// A profile load on the GUI thread swaps the body and function lists and frees
// the old ones while the core thread applies remote body and function items.
TEST_F(ConfigFixture, RemoteItemsNeverWriteAFreedList)
{
    fill(*core);
    ASSERT_TRUE(store->save(0));
    std::atomic<bool> stop{false};
    std::atomic<int> loads{0};
    std::thread gui([&] {
        while (!stop) {
            store->load(0);
            ++loads;
        }
    });
    ASSERT_TRUE(waitFor([&] {
        // Replies are applied on the core thread, as the WiFi link does.
        for (int i = 0; i < 20; ++i)
            core->onCoreThread([&] {
                core->o.wifi->processRx(R"({"server":{"id":"bd.0.f1","val":[40,80]}})");
                core->o.wifi->processRx(R"({"server":{"id":"fn.Plow.raise.f","val":[20,60]}})");
            });
        return loads >= 40;
    }, 60000));
    stop = true;
    gui.join();
}

// The alert file names the digital inputs; a reload on the GUI thread writes
// them while the core thread writes the datalog header.
TEST_F(ConfigFixture, DatalogHeaderReadsWholeInputNames)
{
    const std::string cfg = root->readFile("/trelvan/config/alerts.cfg");
    auto variant = [&](const std::string &suffix) {
        std::string text = cfg;
        for (const char *mod : {"Pri", "Mot", "MF1", "MF2", "MF3"})
            for (int i = 1; i <= 4; ++i) {
                const std::string name = std::string(mod) + " Digital " + std::to_string(i);
                const size_t p = text.find("\"" + name + "\"");
                if (p != std::string::npos)
                    text.replace(p + 1, name.size(), name + suffix);
            }
        return text;
    };
    const std::string shortName = " of the truck", longName = " of the truck wired to the rear plug";
    const std::string a = variant(shortName), b = variant(longName);
    ASSERT_NE(a, cfg);
    std::atomic<bool> stop{false};
    std::atomic<int> reloads{0};
    std::thread gui([&] {
        for (int i = 0; !stop; ++i, ++reloads) {
            root->writeFile("/trelvan/config/alerts.cfg", i % 2 ? b : a);
            core->o.alertsController->init();
        }
    });
    ASSERT_TRUE(waitFor([&] { return reloads > 2; }));
    // Headers are written all the while the names are reloaded many times.
    while (reloads < 30 && !HasFailure()) {
        const std::string header = core->o.datalog->buildHeader();
        const std::string dig = header.substr(header.find(",dig=\"") + 6);
        size_t start = 0;
        for (int k = 0; k < 20; ++k) {
            const size_t end = dig.find_first_of(",\"", start);
            const std::string name = dig.substr(start, end - start);
            const bool whole = name.size() > shortName.size() &&
                               (name.compare(name.size() - shortName.size(), shortName.size(), shortName) == 0 ||
                                (name.size() > longName.size() &&
                                 name.compare(name.size() - longName.size(), longName.size(), longName) == 0));
            EXPECT_TRUE(whole) << name;
            start = end + 1;
        }
    }
    stop = true;
    gui.join();
}

// A text held in Latin-1 (an older file, another panel) goes out to the
// peers as UTF-8: every data point stays JSON a strict reader takes.
TEST_F(ConfigFixture, EveryTextGoesOutAsUtf8)
{
    fill(*core);
    core->dataLog.curRoute = 4;
    core->dataLog.curDriver = 9;
    core->spreader.gen.prod.index = 5;
    core->cylinders["Gr\xe9"]["Lev\xff"] = core->cylinders["Plow"]["raise"];
    const std::vector<SharedText> texts = sharedTexts(*core);
    for (const SharedText &t : texts)
        t.write(t.tag + "\xe9\xff\xc3");
    // Bit 0 of `shown` is system.cfg, which keeps the bytes as held.
    const std::string outs[4] = {"", core->o.wifi->captureDataPointStatic(),
                                 core->o.wifi->captureDataPointBuffered(),
                                 core->o.wifi->captureDataPointFunctionStruct()};
    const char *names[4] = {"system.cfg", "static point", "buffered point", "function point"};
    for (int o = 1; o < 4; ++o) {
        SCOPED_TRACE(names[o]);
        rapidjson::Document d;
        d.Parse<rapidjson::kParseValidateEncodingFlag>(outs[o].c_str());
        EXPECT_FALSE(d.HasParseError()) << "at " << d.GetErrorOffset();
        for (const SharedText &t : texts) {
            if (t.shown & (1u << o)) {
                EXPECT_NE(outs[o].find(t.tag + "\xc3\xa9\xc3\xbf\xc3\x83"), std::string::npos) << t.what;
            }
        }
    }
    EXPECT_NE(outs[3].find("Gr\xc3\xa9"), std::string::npos);
}
