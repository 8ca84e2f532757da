// The bound value widgets and their dialogs.
#include "ScreenShooter.h"

#include "ControlText.h"
#include "KeyboardDialog.h"
#include "ListButton.h"
#include "QPushButtonRotate.h"
#include "SliderBtnDialog.h"
#include "SliderButton.h"
#include "TextArrow.h"
#include "TextEntry.h"
#include "WifiStrength.h"

#include <QLabel>
#include <string>

namespace {

// The label belongs to parent and is deleted with it, so callers may ignore the returned pointer.
QLabel *caption(const QString &text, QWidget *parent, int x, int y, int w)
{
    QLabel *l = new QLabel(text, parent);
    // The object name is what style sheet rules select on, so it decides how the caption looks.
    l->setObjectName("header3");
    l->setGeometry(x, y, w, 20);
    return l;
}

// Fills in a slider with one container; fields not set here keep what SLIDER_CONFIG gives them,
// and callers add to the result. The void pointer carries no type, so t has to match what v really
// points to, and v must outlive the dialogs that use the config.
SliderDialog::SLIDER_CONFIG singleConfig(void *v, SliderDialog::TYPE t, int min, int max, const char *fmt)
{
    SliderDialog::SLIDER_CONFIG c;
    c.containers[0] = v;
    c.cType[0] = t;
    c.min = min;
    c.max = max;
    c.format = fmt;
    return c;
}

} // namespace

TV_SCREENS(widgets)
{
    // The widgets hold values of their own, not the core's: one pass shows them.
    if (s.inVariant())
        return;
    // Slider buttons, list buttons and text entries as a page shows them.
    {
        // The widgets are bound to these variables by address and told the type separately, so
        // each variable's type has to agree with the enum in its setContainer call. Being static,
        // they outlive the page.
        static uint8_t bright = 80, pwm = 12, flow[2] = {20, 85}, pump = 1, prod = 0;
        static int32_t alert = -11;
        static uint32_t gscal = 1250;
        static double weight = 9.2;
        static std::string truck = "CITY-PLOW-07", key = "4082";
        static bool autoMode = true;
        // The page is a local and the widgets are made with it as parent, so they are deleted with
        // it at the end of the block.
        QWidget page(s.host());
        page.setGeometry(0, 0, 480, 272);
        struct Row { const char *label; QWidget *w; };
        SliderButton *b1 = new SliderButton("%d%%", 10, &page, s.host());
        b1->setContainer(&bright, SliderDialog::UINT8, 0);
        b1->set1DSlider(10, 100, 5, 1);
        SliderButton *b2 = new SliderButton("%.2f Sec", 40, &page, s.host());
        b2->setContainer(&pwm, SliderDialog::UINT8, 0);
        // The last argument scales the stored whole number for display: 12 * 0.05 reads as 0.60
        // Sec.
        b2->set1DSlider(0, 100, 1, 0.05);
        SliderButton *b3 = new SliderButton("Min: %d%% / Max: %d%%", 70, &page, s.host());
        // The array itself is passed, so one container carries both ends of the range: 20 for the
        // minimum and 85 for the maximum.
        b3->setContainer(flow, SliderDialog::UINT8_ARR, 0);
        b3->set2DSlider(0, 100, 1);
        SliderButton *b4 = new SliderButton("%d F", 100, &page, s.host());
        b4->setContainer(&alert, SliderDialog::INT32, 0);
        b4->set1DSlider(-11, 60, 1, 1);
        // Replaces the number at the ends of the range. The value -11 is the minimum set above, so
        // the button reads "Disabled" instead of "-11 F".
        b4->setMinMaxText("Disabled", "60 F");
        ListButton *l1 = new ListButton(&page);
        // The bound number is the position in the list, so the order of the addItem calls matters:
        // 1 stands for the second item, "Gear Pump".
        l1->setContainer(&pump, ListButton::UINT8, 0);
        for (const char *t : {"Piston Pump", "Gear Pump", "Disabled"})
            l1->addItem(t);
        ListButton *l2 = new ListButton(&page);
        l2->setContainer(&autoMode, ListButton::BOOL, 0);
        l2->addItem("MAN");
        l2->addItem("AUTO");
        ListButton *l3 = new ListButton(&page);
        l3->setContainer(&prod, ListButton::UINT8, 0);
        l3->addItem("SALT");
        TextEntry *t1 = new TextEntry("Enter Truck ID", &page);
        t1->setContainer(&truck, TextEntry::STRING, 0);
        TextEntry *t2 = new TextEntry("Enter Groundspeed Cal", &page);
        t2->setContainer(&gscal, TextEntry::UINT32, 0);
        TextEntry *t3 = new TextEntry("Enter Liquid Lbs/Gal", &page);
        t3->setContainer(&weight, TextEntry::DOUBLE, 0);
        TextEntry *t4 = new TextEntry("Enter Passcode", &page);
        t4->setContainer(&key, TextEntry::STRING, 0);
        t4->setMasked(true);
        // The last row has no widget of its own: the loop only writes its caption, and two
        // half-width buttons are placed beside it afterwards.
        const Row left[] = {{"Brightness", b1}, {"Ramp", b2}, {"Auger Flow", b3}, {"Air Alert", b4},
                            {"Pump Type", l1}, {"Mode / Product", nullptr}};
        int y = 8;
        for (const Row &r : left) {
            caption(r.label, &page, 8, y + 10, 110);
            if (r.w)
                r.w->setGeometry(118, y, 200, 38);
            // Six rows start at 8, 52, 96, 140, 184 and 228, which leaves y at 272 after the loop.
            y += 44;
        }
        // y - 44 goes back to the last row, at 228. Two buttons of 96 with a gap of 8 fill the
        // same 200 pixels as the single widgets above.
        l2->setGeometry(118, y - 44, 96, 38);
        l3->setGeometry(222, y - 44, 96, 38);
        const Row right[] = {{"Truck ID", t1}, {"GS Cal", t2}, {"Lbs/Gal", t3}, {"Passcode", t4}};
        y = 8;
        for (const Row &r : right) {
            caption(r.label, &page, 330, y, 140);
            r.w->setGeometry(330, y + 20, 142, 34);
            // A caption with its entry below takes 54 pixels, so the four pairs, from 8 to 194,
            // end at 248 on a page 272 high.
            y += 62;
        }
        s.shoot("widgets_bound_values", &page);
        // Greyed out: a widget the page has turned off must not look tappable.
        for (QWidget *w : {static_cast<QWidget *>(b2), static_cast<QWidget *>(l1), static_cast<QWidget *>(t2),
                           static_cast<QWidget *>(t3)})
            w->setEnabled(false);
        // The same page is shot again, so the two pictures differ only in the widgets turned off.
        s.shoot("widgets_bound_values_disabled", &page);
    }

    // Slider dialogs: box under a button high on the screen, over one low on it.
    {
        static uint8_t v = 75;
        // One config serves both shots; only the button position passed to the dialog changes, 60
        // and then 200.
        SliderDialog::SLIDER_CONFIG c = singleConfig(&v, SliderDialog::UINT8, 10, 100, "%d%%");
        s.shootModal("slider_dialog_single", [&] {
            SliderDialog d(60, &c, s.host());
            d.exec();
        });
        s.shootModal("slider_dialog_single_low_button", [&] {
            SliderDialog d(200, &c, s.host());
            d.exec();
        });
        static int32_t alert = -11;
        SliderDialog::SLIDER_CONFIG a = singleConfig(&alert, SliderDialog::INT32, -11, 60, "%d F");
        a.minText = "Disabled";
        a.maxText = "60 F";
        // Turns on the two texts set above. The bound value -11 equals the minimum, so this shot
        // shows the "Disabled" case.
        a.minMaxAltText = true;
        s.shootModal("slider_dialog_alert_disabled", [&] {
            SliderDialog d(100, &a, s.host());
            d.exec();
        });
        static uint8_t ramp = 10;
        SliderDialog::SLIDER_CONFIG r = singleConfig(&ramp, SliderDialog::UINT8, 0, 100, "%.2f Sec");
        // The slider moves in whole numbers and the scale makes the seconds: 10 * 0.05 is 0.50
        // Sec.
        r.multi = 0.05;
        r.isDecimal = true;
        s.shootModal("slider_dialog_decimal", [&] {
            SliderDialog d(100, &r, s.host());
            d.exec();
        });
        static uint8_t flow[2] = {25, 80};
        // A single container is enough for a range, because the array type reaches both values
        // through one pointer.
        SliderDialog::SLIDER_CONFIG p = singleConfig(flow, SliderDialog::UINT8_ARR, 0, 100, "Min: %d%% / Max: %d%%");
        p.is2DSlider = true;
        s.shootModal("slider_dialog_range", [&] {
            SliderDialog d(60, &p, s.host());
            d.exec();
        });
        static bool left = true, centre = false, right = false;
        // Reuses the range config p and adds three boom flags, passed by address.
        s.shootModal("slider_dialog_booms", [&] {
            SliderBtnDialog d(&left, &centre, &right, 60, &p, s.host());
            // The buttons share the object name "btnCtrl", so the accessible name tells them
            // apart. setChecked() changes the look without sending clicked(), so handlers of a
            // click do not run.
            for (QPushButton *b : d.findChildren<QPushButton *>("btnCtrl"))
                if (b->accessibleName() == "boomLeft")
                    b->setChecked(true);
            d.exec();
        });
    }

    // The keyboard in its three layouts, the numeric pad and the masked form.
    {
        // Static because the dialogs are given its address; the three layouts start from this one
        // string.
        static std::string name = "Route 9";
        s.shootModal("keyboard_lower", [&] {
            KeyboardDialog d(false, 16, "Enter Route Name", &name, s.host());
            d.exec();
        });
        s.shootModal("keyboard_upper", [&] {
            KeyboardDialog d(false, 16, "Enter Route Name", &name, s.host());
            // Called before exec(), so that the dialog first appears with the other layout.
            d.pressCaps();
            d.exec();
        });
        s.shootModal("keyboard_symbols", [&] {
            KeyboardDialog d(false, 16, "Enter Route Name", &name, s.host());
            d.pressSymbol();
            d.exec();
        });
        static std::string number = "1250";
        s.shootModal("keyboard_numeric_pad", [&] {
            // The first argument picks the numeric pad. The number is edited as text, so it is
            // held in a string here.
            KeyboardDialog d(true, 0, "Enter Groundspeed Cal", &number, s.host());
            d.exec();
        });
        static std::string pass = "4082";
        s.shootModal("keyboard_masked", [&] {
            KeyboardDialog d(false, 0, "Enter Configuration Passcode", &pass, s.host(), true);
            d.exec();
        });
    }

    // Rate read-outs in each state.
    {
        // Holds the values a read-out is bound to next to its caption and width, so one row of the
        // table describes one state.
        struct Out {
            const char *name;
            int rate, calc;
            bool on, paused, autoM;
            uint8_t fault;
            bool complex;
            int width;
        };
        // Static, as the read-outs are given the addresses of these fields. The widths matter to
        // the layout below, which relies on four boxes to a row.
        static Out outs[] = {
            {"off", 0, 0, false, false, false, 0, false, 90},
            {"manual", 45, 0, true, false, false, 0, false, 90},
            {"auto x50", 120, 0, true, false, true, 0, true, 105},
            {"max", 230, 0, true, false, false, 0, false, 90},
            {"paused", 45, 0, true, true, false, 0, false, 105},
            {"fault 1", 45, 0, true, false, false, 1, false, 90},
            {"fault 3", 45, 0, true, false, false, 3, false, 90},
            {"calc", 60, 412, true, false, false, 0, false, 105},
        };
        // One string of each kind for each read-out. The size 8 here, the rows of outs and the
        // loop count have to change together.
        static std::string rate[8], units[8];
        QWidget page(s.host());
        page.setGeometry(0, 0, 480, 272);
        int x = 4, y = 4;
        for (int i = 0; i < 8; ++i) {
            Out &o = outs[i];
            QFrame *box = new QFrame(&page);
            box->setObjectName("blkBox");
            box->setGeometry(x, y, o.width, 110);
            ControlText *ct = new ControlText(o.width, box);
            ct->setGeometry(0, 4, o.width, 100);
            ct->setCValue(&o.rate);
            ct->setCOn(&o.on);
            ct->setCPaused(&o.paused);
            ct->setCAutoMode(&o.autoM);
            ct->setCFault(&o.fault);
            ct->setCDValue(&rate[i]);
            ct->setCUnits(&units[i]);
            // Bound only when there is a calculated value, which leaves the other states without
            // one; in this table only the last row has it.
            if (o.calc)
                ct->setCCalc(&o.calc);
            ct->setComplexMode(o.complex, 50);
            ct->setUnits("LBS/MI", "AUGER %");
            ct->updateState();
            ct->updateState();
            ct->update(false);
            caption(o.name, &page, x, y + 112, o.width);
            x += o.width + 6;
            // Starts a new row once the next box would begin beyond 380. In the first row x goes
            // 4, 100, 196, 307 and then 403, so the fifth box wraps to y = 140. Its caption there
            // spans 252 to 272, the very bottom of the page, so a third row would not fit.
            if (x > 380) {
                x = 4;
                y += 136;
            }
        }
        s.shoot("rate_readouts", &page);
    }

    // Lane arrows, signal bars and the turned buttons.
    {
        // The values are bound by address, so each arrow and signal widget has a variable or array
        // element of its own.
        static uint8_t leftV = 24, rightV = 12, lanes = 2, zero = 0;
        static uint8_t bars[5] = {0, 1, 2, 3, 4};
        static uint8_t mode = 1;
        QWidget page(s.host());
        page.setGeometry(0, 0, 480, 272);
        // The flag is true for the left arrow and false for the right ones, and the object name is
        // set to match.
        TextArrow *a1 = new TextArrow("Ft", true, &page);
        a1->setObjectName("leftArrow");
        a1->setGeometry(5, 5, 150, 100);
        a1->setLength(36);
        a1->setContainer(&leftV);
        TextArrow *a2 = new TextArrow("Ft", false, &page);
        a2->setObjectName("rightArrow");
        a2->setGeometry(325, 5, 150, 100);
        a2->setLength(36);
        a2->setContainer(&rightV);
        TextArrow *a3 = new TextArrow("Ln", false, &page);
        a3->setObjectName("rightArrow");
        a3->setGeometry(165, 5, 150, 45);
        a3->setLength(3);
        a3->setValOffset(0.5);
        a3->setContainer(&lanes);
        TextArrow *a4 = new TextArrow("Ln", false, &page);
        a4->setObjectName("rightArrow");
        a4->setGeometry(165, 60, 150, 45);
        a4->setLength(0);  // lane width 0: full length, no division
        a4->setContainer(&zero);
        // One widget for each level from 0 to 4. They start 62 pixels apart and the last ends at
        // 309, clear of the vertical one at 320.
        for (int i = 0; i < 5; ++i) {
            WifiStrength *h = new WifiStrength(false, 4, &bars[i], &page);
            h->setObjectName("whtBox");
            h->setGeometry(5 + 62 * i, 120, 56, 50);
            // No page tick runs here, so the widget's update is called by hand before the shot.
            h->process();
        }
        WifiStrength *v = new WifiStrength(true, 4, &bars[3], &page);
        v->setObjectName("whtBox");
        v->setGeometry(320, 120, 70, 65);
        v->process();
        // Turned by 90 degrees, so its box is taller than it is wide; the plain button below is
        // turned by 270 and its text runs the other way.
        ListButton *rot = new ListButton(90, &page);
        rot->setContainer(&mode, ListButton::BOOL, 0);
        rot->addItem("MAN");
        rot->addItem("AUTO");
        rot->setGeometry(400, 115, 50, 90);
        QPushButtonRotate *turned = new QPushButtonRotate("TURN", 270, &page);
        turned->setGeometry(5, 185, 50, 80);
        caption("lanes, width 0 below; bars 0-4; vertical 3", &page, 70, 240, 400);
        s.shoot("small_widgets", &page);
    }
}
