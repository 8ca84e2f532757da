/*
 * Drives the debug console thread through a real named pipe and reads back what it prints. The
 * fixture makes the pipe and the output file under the temporary root. A test writes words into
 * the pipe, and the console turns them into signals, changes to the core or printed text. That
 * text sits in a stdio buffer, so out has to be flushed before output() can see it.
 */
#include "WifiFixture.h"

#include "ChildProcess.h"
#include "HelperThread.h"
#include "tvAlertsController.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class Console : public WifiFixture
{
protected:
    std::string fifo, outPath;
    std::FILE *out = nullptr;
    int writer = -1; // held open so nothing written is lost before the console opens the pipe

    void SetUp() override
    {
        WifiFixture::SetUp();
        fifo = root.path("/tmp/tvdebug");
        outPath = root.path("/tmp/console.out");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        out = std::fopen(outPath.c_str(), "w");
        // Opened for reading and writing because on Linux this returns at once on a pipe, while a
        // write-only open would block until a reader comes.
        writer = open(fifo.c_str(), O_RDWR);
        ASSERT_GE(writer, 0);
    }
    void TearDown() override
    {
        WifiFixture::TearDown();
        // SetUp may have stopped at a failed ASSERT, so either of the two can still be unset here.
        if (out)
            std::fclose(out);
        if (writer >= 0)
            close(writer);
    }
    void feed(const std::string &text)
    {
        ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::string output() { return root.readFile("/tmp/console.out"); }
};

TEST_F(Console, CommandsFromAPipe)
{
    core->stdConfig.techKey = "7731";
    core->stdConfig.dataKey = "5520";
    AP_CFG ap;
    ap.ssid = "Yard";
    ap.key = "secretpw";
    ap.sec = 4;
    core->wifi_ctrl.change(ap, -1);
    core->master.digital[1] = true;
    core->master.digPol[0] = true;
    core->s2.c.available = true;
    core->s2.c.serial = "ABCDEF012345";
    core->s2.c.swVersion[2] = 4;

    HelperThread h(core.get(), fifo, out);
    // Atomic because these lambdas have no receiver object: Qt runs them directly on the console's
    // thread.
    std::atomic<int> pages{0}, menus{0}, quits{0};
    QObject::connect(&h, &HelperThread::nextPage, [&] { ++pages; });
    QObject::connect(&h, &HelperThread::prevPage, [&] { ++pages; });
    QObject::connect(&h, &HelperThread::configMenu, [&] { ++menus; });
    QObject::connect(&h, &HelperThread::mainMenu, [&] { ++menus; });
    QObject::connect(&h, &HelperThread::sensorStatus, [&] { ++menus; });
    QObject::connect(&h, &HelperThread::wifiPage, [&] { ++menus; });
    QObject::connect(&h, &HelperThread::quitApp, [&] { ++quits; });
    h.start();

    feed("n p cfg main sensor wifi usbon s=25 m=100 modules dig dpstatic\n");
    // The quit signal shows that the words before exit have been read. Later values win: s=25
    // gives way to gs=30, while m=7 must leave the mode that m=100 set.
    feed("bogus s=abc m=7 gs=30 dp dpfn a=nosuch exit\n");
    ASSERT_TRUE(waitFor([&] { return quits == 1; }, 20000));
    h.sendStop();
    h.checkStop();
    std::fflush(out);

    EXPECT_EQ(pages, 2);
    EXPECT_EQ(menus, 4);
    EXPECT_TRUE(core->runtime.usbConnected);
    EXPECT_EQ(core->sensors.simSpeed, 30u);
    EXPECT_EQ(core->spreader.gen.mode, Body::B_ANTIICE) << "m=7 is no body type";
    ALERT raised;
    ASSERT_TRUE(core->o.alertsController);
    EXPECT_TRUE(core->o.alertsController->getAlert("nosuch", raised)) << "a= raises the alert by its id";
    EXPECT_FALSE(raised.isTriggered) << "and clears its trigger";

    // The version is stored with its first part last, so swVersion[2] = 4 prints as 4.0.0.
    const std::string text = output();
    for (const char *line : {"Enter Action \n", "-----------------\nBundle: 3.10\nGUI: 3.10.10\nDrivers: ??\n",
                             "Sec #2: 4.0.0 (ABCDEF012345) - 1\n", "PRIMARY: 0 1 0 0 | POL = 1,0\n",
                             "MF3: 0 0 0 0 | POL = 0,0\n", "\"key\":\"********\"", "\"p0\":["}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    for (const char *secret : {"7731", "5520", "secretpw"})
        EXPECT_EQ(text.find(secret), std::string::npos) << "secret printed: " << secret;
}

TEST_F(Console, StopsWhileWaitingForInput)
{
    HelperThread h(core.get(), fifo, out);
    h.start();
    // The comma expression flushes and yields false, so the next poll can find a prompt still
    // sitting in the buffer.
    ASSERT_TRUE(waitFor([&] { return output().find("Enter Action") != std::string::npos || (std::fflush(out), false); }));
    h.sendStop();
    EXPECT_TRUE(h.wait(5000));
}

TEST_F(Console, AttachedOnlyWhenTheSettingNamesAPipe)
{
    EXPECT_EQ(HelperThread::attach(core.get()), nullptr);
    root.setConfigKey("debug_console", fifo);
    HelperThread *h = HelperThread::attach(core.get());
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->isRunning());
    h->sendStop();
    h->checkStop();
    // The caller owns the attached thread. It is stopped first, since destroying a running QThread
    // aborts the program.
    delete h;
}
