#ifndef PAGEFIXTURE_H
#define PAGEFIXTURE_H

#include "../GuiFixture.h"
#include "LoggedLines.h"

#include "ConfigPush.h"
#include "ProcBusThread.h"
#include "SimController.h"
#include "cfgFrame.h"
#include "logger.h"
#include "tvConfigLoader.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

// What the core thread reads of the configuration while a page is worked:
// every block the push builds and the minute save, over and over until it
// goes. Nothing is sent and no push flag is taken.
class CoreBeside
{
public:
    explicit CoreBeside(tvCore *core, std::function<void()> more = nullptr)
        : thread([this, core, more] {
              ConfigPush push(core, [](const PROCBUS_MSG &) {});
              while (!done) {
                  for (uint8_t id : {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA8, 0xA9})
                      push.queue_tx(id);
                  push.queue_tx_functions(false);
                  core->o.sysConfig->save(0);
                  if (more)
                      more();
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    ~CoreBeside()
    {
        done = true;
        thread.join();
    }

private:
    std::atomic<bool> done{false};
    std::thread thread;
};

// A configuration page on real Qt over a core whose link runs on a
// pseudo-terminal to the simulated controller. The core's clock is not
// started: the tests run its pushes and test-run messages themselves.
class PageFixture : public GuiFixture
{
protected:
    std::unique_ptr<SimController> sim;
    std::unique_ptr<QWidget> host;

    void SetUp() override
    {
        GuiFixture::SetUp();
        sim.reset(new SimController());
        core.reset();
        root->setConfigKey("up_mbus", sim->slaveName());
        root->setConfigKey("ub_mbus", "460800");
        core.reset(new tvCore());
        corePtr = core.get();
        ASSERT_TRUE(link() && link()->isInit());
        link()->start();
        core->runtime.cfgMode = true;
        host.reset(new QWidget());
        host->setFixedSize(480, 272);
        host->show();
    }
    void TearDown() override
    {
        host.reset();
        GuiFixture::TearDown();
        sim.reset();
    }

    ProcBusThread *link() { return core->o.procBus.data(); }

    template <class Page, class... Args> Page *showPage(Args &&...args)
    {
        Page *p = new Page(std::forward<Args>(args)..., corePtr, host.get());
        p->show();
        p->updateStatic();
        return p;
    }

    template <class W = QWidget> static W *named(cfgFrame *page, const std::string &key)
    {
        W *w = dynamic_cast<W *>(page->findNamed(key));
        EXPECT_NE(w, nullptr) << "no widget " << key;
        return w;
    }

    // A key of a dialog by object name or text; the n-th of that text from
    // the left when there are several.
    static QAbstractButton *key(QWidget *dialog, const QString &name, int nth = 0)
    {
        std::vector<QAbstractButton *> found;
        for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>())
            if (b->objectName() == name || b->text() == name)
                found.push_back(b);
        std::sort(found.begin(), found.end(), [](QAbstractButton *a, QAbstractButton *b) {
            return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
        });
        if (int(found.size()) <= nth) {
            ADD_FAILURE() << "no key " << name.toStdString();
            return nullptr;
        }
        return found[size_t(nth)];
    }
    static void tap(QWidget *dialog, const QString &name, int times = 1, int nth = 0)
    {
        for (int i = 0; i < times; ++i)
            if (QAbstractButton *b = key(dialog, name, nth))
                QTest::mouseClick(b, Qt::LeftButton);
    }

    // Types `text` on the keyboard dialog with its own keys, switching to
    // capitals or symbols as a person does; a character with no key fails.
    static void typeKeys(QWidget *keyboard, const std::string &text)
    {
        auto modeKey = [keyboard](int x) -> QAbstractButton * {
            for (QAbstractButton *b : keyboard->findChildren<QAbstractButton *>())
                if (b->geometry().topLeft() == QPoint(x, 190))
                    return b;
            return nullptr;
        };
        auto charKey = [keyboard](char ch) -> QAbstractButton * {
            for (QAbstractButton *b : keyboard->findChildren<QAbstractButton *>())
                if (b->property("keyChar").toString() == QString(QChar::fromLatin1(ch)))
                    return b;
            return nullptr;
        };
        for (char ch : text) {
            if (ch == ' ') {
                tap(keyboard, "kbSpace");
                continue;
            }
            // Caps, then symbols, then back to lower case: one of them shows the key.
            QAbstractButton *k = charKey(ch);
            for (int x : {10, 400, 400}) {
                if (k)
                    break;
                if (QAbstractButton *m = modeKey(x))
                    QTest::mouseClick(m, Qt::LeftButton);
                k = charKey(ch);
                if (!k && x == 10)
                    QTest::mouseClick(modeKey(10), Qt::LeftButton); // back to lower case
            }
            if (!k) {
                ADD_FAILURE() << "the keyboard has no key for '" << ch << "'";
                return;
            }
            QTest::mouseClick(k, Qt::LeftButton);
        }
    }

    // Taps the widget; drive() works the dialog it opens, which is then closed.
    void tapWith(QWidget *w, std::function<void(QWidget *)> drive)
    {
        if (!w) {
            ADD_FAILURE() << "nothing to tap";
            return;
        }
        auto d = whenModal([drive](QWidget *m) {
            drive(m);
            if (m->isVisible())
                m->close();
        });
        QTest::mouseClick(w, Qt::LeftButton);
        EXPECT_TRUE(d->ran) << "no dialog opened";
    }

    // How often the log says a remote reply's item was refused.
    size_t refusals(const std::string &id)
    {
        core->o.log->log_file_process();
        const std::string log = LoggedLines::of(root->path("/tmp/GUI.log"),
                                                root->path("/trelvan/logs/GUI.log"), core ? core->o.log : nullptr);
        const std::string line = "Remote setting refused: " + id + " ";
        size_t n = 0;
        for (size_t p = log.find(line); p != std::string::npos; p = log.find(line, p + 1))
            ++n;
        return n;
    }

    // Every flagged configuration block goes to the controller.
    void push() { ConfigPush(core.get(), link()).process(); }
    // The last block with the id the controller received after a push.
    std::vector<uint8_t> pushed(uint8_t id)
    {
        sim->clear();
        push();
        SimController::Frame f;
        if (!sim->waitFrames(id, 1, 5000, &f)) {
            ADD_FAILURE() << "no block " << std::hex << int(id);
            return {};
        }
        return f.data;
    }
    typedef std::map<uint8_t, std::vector<std::vector<uint8_t>>> Blocks;
    // The main, spreader, liquid, I/O map and function blocks as the controller gets them.
    Blocks allBlocks()
    {
        auto &b = core->data_bus;
        b.csend_main = b.csend_sprd = b.csend_pwai = b.csend_fconfig = b.csend_iomap = true;
        sim->clear();
        push();
        // A second main block marks the end of the first push.
        b.csend_main = true;
        push();
        Blocks out;
        if (!sim->waitFrames(ConfigPush::CFG_MAIN, 2, 5000)) {
            ADD_FAILURE() << "no push";
            return out;
        }
        for (const SimController::Frame &f : sim->frames()) {
            if (f.id == ConfigPush::CFG_MAIN && out.count(f.id))
                break;
            out[f.id].push_back(f.data);
        }
        return out;
    }
    bool anyPushFlag()
    {
        auto &b = core->data_bus;
        return b.csend_main || b.csend_sprd || b.csend_pwai || b.csend_fconfig || b.csend_iomap ||
               core->spreader.gen.bodyChanged;
    }
    void clearPushFlags()
    {
        auto &b = core->data_bus;
        for (std::atomic<bool> *f : {&b.csend_main, &b.csend_joy, &b.csend_sprd, &b.csend_pwai, &b.csend_iomap,
                                     &b.csend_equip, &b.csend_out, &b.csend_fsetup, &b.csend_fconfig, &b.csend_all})
            *f = false;
        core->spreader.gen.bodyChanged = false;
    }
    // Round trip through the link thread: once the marker frame is decoded,
    // everything the controller sent before it has been too.
    void sync()
    {
        static uint8_t n = 0;
        n = uint8_t(n % 255 + 1);
        sim->sendPanelInputs({0, 0, 0, n}, 0);
        ASSERT_TRUE(waitFor([&] {
            uint8_t v = 0;
            for (int i = 0; i < 8; ++i)
                v |= uint8_t(core->cy4.inputs[i] << i);
            return v == n;
        })) << "link thread did not decode the marker frame";
    }
    // The test levels of the last test-run message: auger, auger2, spinner,
    // pre-wet, anti-ice, mixer.
    std::vector<int> testLevels()
    {
        sim->clear();
        link()->queue_tx(SimController::ID_TEST_RUN);
        SimController::Frame f;
        if (!sim->waitFrames(SimController::ID_TEST_RUN, 1, 5000, &f) || f.data.size() < 12) {
            ADD_FAILURE() << "no test-run message";
            return {};
        }
        return {f.data[2], f.data[3], f.data[4], f.data[5], f.data[7], f.data[8]};
    }
};

#endif
