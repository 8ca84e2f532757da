// Renders every registered page, widget and dialog to PNG files for people
// to look at: TvScreens [output folder].
#include "LongestValues.h"
#include "ScreenShooter.h"

#include <QApplication>
#include <QFile>
#include <cstdio>
#include <string>

Q_DECLARE_METATYPE(std::string)

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    qRegisterMetaType<std::string>("std::string");
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screens");

    ScreenShooter shooter(out);
    // The panel's own style sheet, as the window manager applies it.
    QFile css(QString::fromLocal8Bit(qgetenv("TV_SYSROOT")) + "/trelvan/config/style.css");
    if (css.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromLatin1(css.readAll()));

    auto all = [&shooter] {
        for (const ScreenGroup &g : screenGroups()) {
            std::printf("screens: %s\n", g.name);
            std::fflush(stdout);
            g.fn(shooter);
        }
    };
    all();
    // Again with every name at the most its page's own entry takes.
    shooter.setVariant("-pagelimits", &LongestValues::fillPageLimits);
    all();
    // Again with the longest names and the most digits a truck holds.
    shooter.setVariant("-longest", &LongestValues::fill);
    all();
    std::printf("screens: %d written to %s, %d failed\n", shooter.saved(), qPrintable(out), shooter.failed());
    return shooter.failed() ? 1 : 0;
}
