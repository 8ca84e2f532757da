// The framework's widgets and dialogs, and the window manager with its pages.
#include "ScreenShooter.h"

#include "AlertBox.h"
#include "AlertDialog.h"
#include "AlertIconPanel.h"
#include "ButtonLabel.h"
#include "ItemPickerDialog.h"
#include "ConfirmDialog.h"
#include "LongestValues.h"
#include "SettingsSave.h"
#include "WindowManager.h"
#include "tvCore.h"

#include <QApplication>
#include <QMouseEvent>
#include <memory>

// Photographs the shared widgets on small pages of their own, then the dialogs, and finally the
// window manager page by page. This group sets no core values, so finishFill() comes first and the
// variant's values are in place for all shots. Each dialog is built inside the function given to
// shootModal(), so it lives only while its picture is taken. The host is hidden while the window
// manager is up and shown again at the end, because later groups use it too.
TV_SCREENS(framework)
{
    s.finishFill();
    {
        // The page is on the stack: at the end of the block it deletes its child widgets and takes
        // itself off the host, so the next block starts with an empty one.
        QWidget page(s.host());
        page.setObjectName("screenHost");
        // Makes the widget paint the background that the style sheet gives it.
        page.setAttribute(Qt::WA_StyledBackground);
        page.setGeometry(0, 0, 480, 272);
        AlertBox *banner = new AlertBox(&page);
        banner->setGeometry(10, 226, 460, 40);
        // Two alerts are raised before the first picture, so the tap that follows acts on a banner
        // with more than one entry.
        banner->triggerAlert("low_oil", "Hydraulic oil level low", false);
        banner->triggerAlert("lost_comm", "Communication with controller lost", false);
        ButtonLabel *title = new ButtonLabel("Alert banner", &page);
        title->setObjectName("cfg_title");
        title->setGeometry(10, 10, 460, 30);
        title->setAlignment(Qt::AlignCenter);
        s.shoot("alert_banner", &page);
        QMouseEvent tap(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(banner, &tap);
        s.shoot("alert_banner_after_tap", &page);
    }
    {
        QWidget page(s.host());
        page.setObjectName("screenHost");
        page.setAttribute(Qt::WA_StyledBackground);
        page.setGeometry(0, 0, 480, 272);
        // The same three icons go into panels 120 and 145 wide, to compare how each width lays
        // them out. They cover x 20 to 140 and 300 to 445, so they don't overlap.
        AlertIconPanel *icons = new AlertIconPanel(120, 100, &page);
        icons->setObjectName("blkBox");
        icons->move(20, 60);
        AlertIconPanel *wide = new AlertIconPanel(145, 100, &page);
        wide->setObjectName("blkBox");
        wide->move(300, 60);
        for (AlertIconPanel *p : {icons, wide}) {
            p->triggerAlertIcon("lockout", "lock.png");
            p->triggerAlertIcon("heater", "heater.png");
            p->triggerAlertIcon("float", "float.png");
        }
        s.shoot("alert_icon_panels", &page);
    }
    bool ack = false;
    // With the long values, a text as long as a line of the alert table may be.
    const std::string alert = s.inVariant() ? LongestValues::phrase(200, 1)
                                            : std::string("Closed loop error on the auger: switch to open loop?");
    s.shootModal("alert_popup_accept", [&] {
        // ack is declared outside the lambda so that it outlives the dialog holding its address.
        // Its value is not read afterwards.
        AlertDialog d(alert, &ack, s.host());
        d.exec();
    });
    s.shootModal("alert_popup_close", [&] {
        // This one is given no place for an answer, unlike the dialog above.
        AlertDialog d(QString("Daily totals\nProduct 12.4 tons, pre-wet 86 gallons, 43.7 miles"), nullptr, s.host());
        d.exec();
    });
    // A configuration save that failed: on leaving a page, before a stop, and
    // the core thread's own.
    const struct {
        const char *name;
        SettingsSave::Reason why;
    } saveQuestions[] = {{"save_failed_leaving", SettingsSave::LEAVING},
                         {"save_failed_stopping", SettingsSave::STOPPING},
                         {"save_failed_background", SettingsSave::BACKGROUND}};
    for (const auto &q : saveQuestions)
        s.shootModal(q.name, [&] {
            // The caller owns the dialog that question() returns; the unique_ptr deletes it once
            // exec() is over.
            std::unique_ptr<ConfirmDialog> d(SettingsSave::question(q.why, s.host()));
            d->exec();
        });
    // Profile files found on a stick: with the long values, long names and an "&".
    const std::vector<std::string> profiles =
        s.inVariant() ? std::vector<std::string>{"", LongestValues::phrase(32, 1), "SALT & SAND",
                                                 LongestValues::name(32, 3), "RURAL-22"}
                      : std::vector<std::string>{"", "CITY-PLOW-07", "COUNTY-12", "HIGHWAY-3", "RURAL-22"};
    // The constructor runs the picker, so there is no exec().
    s.shootModal("item_picker", [&] { ItemPickerDialog d(&profiles, s.host()); });

    // The window manager with the pages that are built, one shot per page.
    s.host()->hide();
    std::unique_ptr<WindowManager> wm(new WindowManager(nullptr, s.core()));
    wm->show();
    wm->updateAll();
    for (int i = 0; i < 4; ++i) {
        // The name takes the index the manager reports, not i, so it stays right if toNextPage()
        // passes over a page. An index that came up twice would use the same name again.
        s.shoot(QString("window_page%1").arg(wm->currentIndex()), wm.get());
        wm->toNextPage();
    }
    // Destroyed before the host comes back, so the two are not on screen together.
    wm.reset();
    s.host()->show();
}
