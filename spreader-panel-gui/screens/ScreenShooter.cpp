/*
 * Draws widgets of the panel into PNG files, using one tvCore set up on a temporary root and
 * filled with plausible readings. The constructor prepares root, core and a 480 by 272 host window
 * in that order. Pictures then come through shoot for ordinary widgets or shootModal for dialogs
 * that block, and both end in save, which counts successes and failures. A variant adds a suffix
 * to the file names and a further fill, which takes effect only when finishFill is called.
 */
#include "ScreenShooter.h"

#include "TempRoot.h"
#include "tvAlertsController.h"
#include "tvConfigLoader.h"
#include "tvCore.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

std::vector<ScreenGroup> &screenGroups()
{
    // Built on the first call, so even code that runs before main can add a group.
    static std::vector<ScreenGroup> groups;
    return groups;
}

ScreenShooter::ScreenShooter(const QString &outDir) : outDir_(outDir)
{
    QDir().mkpath(outDir_);
    root_.reset(new TempRoot());
    // The keys must be in place before the core is created, or it would start without the
    // temporary paths.
    root_->setConfigKey("dir", root_->path("/trelvan/"));
    root_->setConfigKey("up_mbus", root_->path("/dev/no-controller"));
    for (const char *d : {"/sys/class/gpio/gpio21", "/sys/class/gpio/gpio22", "/sys/class/backlight/backlight"})
        QDir().mkpath(QString::fromStdString(root_->path(d)));
    core_ = new tvCore();
    fillCore();

    host_ = new QWidget(nullptr, Qt::FramelessWindowHint);
    host_->setObjectName("screenHost");
    host_->setAttribute(Qt::WA_StyledBackground);
    host_->setFixedSize(480, 272);
    host_->show();
}

ScreenShooter::~ScreenShooter()
{
    // Child widgets go with the host while the core still exists; the root goes last because the
    // core was set up on its paths.
    delete host_;
    delete core_;
    core_ = nullptr;
    root_.reset();
}

tvCore *&ScreenShooter::core() { return core_; }

void ScreenShooter::setVariant(const QString &suffix, std::function<void(tvCore &)> fill)
{
    suffix_ = suffix;
    variantFill_ = std::move(fill);
}

void ScreenShooter::finishFill()
{
    // Calling an empty std::function throws, so having no variant is tested for.
    if (variantFill_)
        variantFill_(*core_);
}

QWidget *ScreenShooter::host() { return host_; }

void ScreenShooter::fillCore()
{
    tvCore &c = *core_;
    // The shipped alert table and the default configuration, without the threads.
    c.o.alertsController->init();
    // Both init calls precede the sample values, which would otherwise be open to being
    // overwritten by defaults.
    c.o.sysConfig->init();

    c.data_bus.gotInitial = true;
    c.runtime.serial = "001dc912ab01";
    c.spreader.gen.mainOn = true;
    c.spreader.gen.autoMode = true;
    c.sensors.groundSpeed = 27;
    c.gps.speedMPH = 27;
    c.gps.connected = c.gps.valid = true;
    c.gps.lat = 44.97;
    c.gps.lng = -93.26;
    c.sensors.airTemp[0] = -3.5;
    c.sensors.roadTemp[0] = -2.0;
    c.sensors.pumpPres[0] = 1500;
    c.sensors.loadPres[0] = 900;
    c.coreoper.sysSense.oilTemp[0] = 35;
    c.coreoper.sysSense.oilLevel[0] = 80;
    c.spreader.auger.rate = 400;
    c.spreader.auger.actualRate = 390;
    c.spreader.auger.feedback = 260;
    c.spreader.auger.isRunning = true;
    c.spreader.spinner.rate = 5;
    c.spreader.spinner.actualRate = 5;
    c.spreader.spinner.isRunning = true;
    c.spreader.preWet.rate = 8;
    c.spreader.preWet.actualRate = 8;
    c.spreader.preWet.isRunning = true;
    c.dataLog.totals.gran[0] = 12.4;
    c.dataLog.totals.granularMainPage = 12.4;
    c.dataLog.totals.liquidMainPage = 86;
    c.dataLog.totals.prewet = 86;
    c.dataLog.miles = 43.7;
    c.dataLog.hourmeter.lifetime = 1234 * 3600;
    // Hour meters count seconds: 5 h 20 min is 19200.
    c.dataLog.hourmeter.current = 5 * 3600 + 20 * 60;
    c.dataLog.avg.product = 395;
    c.dataLog.avg.speed = 26;
    c.coreoper.liqTank.curVolume = 640;
    c.wifi.status.l1 = "Connected to SPREADER-YARD";
    c.wifi.status.l2 = "Datalog upload done";
    for (const char *id : {"lost_comm", "cfg_bad"})
        c.addStringErrorMsg(id, id);
}

bool ScreenShooter::save(const QString &name, QWidget *w)
{
    // The name must stay a single file name inside outDir_.
    if (name.contains('/') || name.contains("..") || name.isEmpty()) {
        std::fprintf(stderr, "screens: bad name '%s'\n", qPrintable(name));
        ++failed_;
        return false;
    }
    const QString file = outDir_ + "/" + name + suffix_ + ".png";
    QPixmap pix = w->grab();
    // A translucent full-screen dialog is drawn over the window behind it.
    if (w->isWindow() && w->testAttribute(Qt::WA_TranslucentBackground)) {
        // Grabbing the dialog alone would lose what shows through it. A dialog without a parent is
        // laid over the host.
        QWidget *behind = w->parentWidget() ? w->parentWidget()->window() : host_;
        QPixmap all = behind->grab();
        QPainter p(&all);
        // Turns screen positions into positions in the picture behind: a dialog at (140, 100) over
        // a window at (100, 50) is drawn at (40, 50).
        p.drawPixmap(w->geometry().topLeft() - behind->geometry().topLeft(), pix);
        p.end();
        pix = all;
    }
    if (!pix.save(file)) {
        std::fprintf(stderr, "screens: could not write %s\n", qPrintable(file));
        ++failed_;
        return false;
    }
    ++saved_;
    return true;
}

void ScreenShooter::shoot(const QString &name, QWidget *w)
{
    if (!w) {
        std::fprintf(stderr, "screens: %s: no widget\n", qPrintable(name));
        ++failed_;
        return;
    }
    if (!w->isVisible())
        w->show();
    w->ensurePolished();
    // Lets pending layout and paint events run before the widget is grabbed.
    QApplication::processEvents();
    save(name, w);
}

void ScreenShooter::shootModal(const QString &name, std::function<void()> open)
{
    bool done = false;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *m = QApplication::activeModalWidget();
        if (!done && m && m->isVisible()) {
            // Set before saving, so later polls take no second picture even if the dialog is still
            // up.
            done = true;
            QApplication::processEvents();
            save(name, m);
            if (auto *d = qobject_cast<QDialog *>(m))
                d->done(QDialog::Rejected);
            else
                m->close();
        } else if (done && m && waited.elapsed() > 5000) {
            // A dialog that refuses to close would hold the program forever.
            std::fprintf(stderr, "screens: %s did not close\n", qPrintable(name));
            // The five seconds run from the start of shootModal, not from the picture. A second
            // modal dialog opened by the same call is not closed here and ends the program too.
            std::_Exit(3);
        }
    });
    poll.start();
    // Blocks while the dialog runs its own event loop, and that loop is what fires the timer. The
    // timer must therefore be started first.
    open();
    poll.stop();
    if (!done) {
        std::fprintf(stderr, "screens: %s showed no modal dialog\n", qPrintable(name));
        ++failed_;
    }
}
