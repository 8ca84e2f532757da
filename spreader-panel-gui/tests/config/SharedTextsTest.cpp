#include "ConfigFixture.h"
#include "ChildProcess.h"
#include "tvAlertsController.h"
#include "tvDatalog.h"
#include "tvWifi.h"

#include <atomic>
#include <thread>

// Threads hand texts and lists over to each other: a reader must see one whole
// value or the other, and a writer never touches a list another thread freed.
namespace {
// Two whole values of one text, of different lengths so that a write reallocates.
struct TextPair
{
    std::string a, b;
    bool whole(const std::string &s) const { return s == a || s == b; }
};

TextPair pairOf(const std::string &stem, char x, char y)
{
    return {stem + std::string(24, x), stem + std::string(40, y)};
}

// The JSON string value that follows `key` (a key with its quotes and colon).
std::string valueAfter(const std::string &doc, const std::string &key, size_t from = 0)
{
    size_t p = doc.find(key, from);
    if (p == std::string::npos)
        return "<missing " + key + ">";
    p += key.size();
    if (doc[p] == '[')
        ++p;
    if (doc[p] != '"')
        return "<not a text>";
    const size_t end = doc.find('"', p + 1);
    return doc.substr(p + 1, end - p - 1);
}

// The n-th string of the array that follows `key`.
std::string arrayItem(const std::string &doc, const std::string &key, int n)
{
    size_t p = doc.find(key);
    if (p == std::string::npos)
        return "<missing " + key + ">";
    p = doc.find('"', p + key.size());
    for (int i = 0; i < n && p != std::string::npos; ++i)
        p = doc.find('"', doc.find('"', p + 1) + 1);
    const size_t end = doc.find('"', p + 1);
    return doc.substr(p + 1, end - p - 1);
}
} // namespace

// The pages write the pass code, truck id, routes and drivers under the text
// lock; the save and the static data point read them on the core thread.
TEST_F(ConfigFixture, SaveAndDataPointReadWholeTexts)
{
    const TextPair key = pairOf("k", '1', '2'), tid = pairOf("t", 'T', 'U'), route = pairOf("r", 'R', 'S'),
                   driver = pairOf("d", 'D', 'E');
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread page([&] {
        for (int i = 0; !stop; ++i, ++writes) {
            const bool odd = i % 2;
            tvCore::setText(core->stdConfig.techKey, odd ? key.b : key.a);
            tvCore::setText(core->stdConfig.truckId, odd ? tid.b : tid.a);
            tvCore::setText(core->dataLog.routes[4], odd ? route.b : route.a);
            tvCore::setText(core->dataLog.drivers[9], odd ? driver.b : driver.a);
        }
    });
    ASSERT_TRUE(waitFor([&] { return writes > 10; }));
    for (int i = 0; i < 60; ++i) {
        const std::string doc = store->buildDocument(0);
        EXPECT_TRUE(key.whole(valueAfter(doc, "\"pkey\":"))) << valueAfter(doc, "\"pkey\":");
        EXPECT_TRUE(tid.whole(valueAfter(doc, "\"tid\":"))) << valueAfter(doc, "\"tid\":");
        EXPECT_TRUE(route.whole(arrayItem(doc, "\"rt\":[", 4))) << arrayItem(doc, "\"rt\":[", 4);
        EXPECT_TRUE(driver.whole(arrayItem(doc, "\"dvr\":[", 9))) << arrayItem(doc, "\"dvr\":[", 9);
        const std::string point = core->o.wifi->captureDataPointStatic();
        EXPECT_TRUE(key.whole(valueAfter(point, "\"key\":"))) << valueAfter(point, "\"key\":");
        if (HasFailure())
            break;
    }
    stop = true;
    page.join();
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
        for (int i = 0; i < 20; ++i) {
            core->o.wifi->processRx(R"({"server":{"id":"bd.0.f1","val":[40,80]}})");
            core->o.wifi->processRx(R"({"server":{"id":"fn.Plow.raise.f","val":[20,60]}})");
        }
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
