/*
 * Shows live input readings on eleven pages of up to eight name and value rows, with a slider for
 * a simulated speed. The constructor builds one fixed grid of labels, registered as l1 to l8 for
 * names and d1 to d8 for values, and a page change only rewrites their text. updateStatic() writes
 * the title and names and blanks the values; slowUpdate() then copies the current readings out of
 * the core. Both switch on the same page index, so a row changed in one needs its partner changed
 * in the other.
 */
#include "sensor.h"

#include "SliderButton.h"
#include "TextFit.h"
#include "tvCore.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace {
// The weather sensor's value when it has no reading.
const double NO_READING = 4095.0;

QString temperature(double c)
{
    // The exact comparison works because 4095 is a whole number that floating point holds without
    // rounding; a value even slightly off it is printed as a temperature.
    return c == NO_READING ? QString("No reading") : QString::asprintf("%.1f C", c);
}
}

sensor::sensor(tvCore *&csys, QWidget *parent) : Window(csys, parent), page(0)
{
    QLabel *title = new QLabel("Sensor Status - PWM", this);
    title->setObjectName("cfg_title");
    title->setGeometry(10, 10, 460, 30);
    title->setAlignment(Qt::AlignCenter);
    namedObjects["title"] = title;

    QFrame *upper = new QFrame(this);
    upper->setObjectName("blkBox");
    upper->setGeometry(10, 45, 460, 162);
    QFrame *leftNames = new QFrame(upper);
    leftNames->setObjectName("cfgheaders");
    leftNames->setGeometry(0, 0, 120, 162);
    QFrame *rightNames = new QFrame(upper);
    rightNames->setObjectName("cfgheaders");
    rightNames->setGeometry(230, 0, 120, 162);
    // Spans the whole box, so both value columns are placed from one origin, while each name
    // column is placed inside its own frame.
    QFrame *values = new QFrame(upper);
    values->setGeometry(0, 0, 460, 162);

    for (unsigned r = 0; r < 8; ++r) {
        // Label keys count from 1 while rows count from 0: row 0 owns l1 and d1, row 7 owns l8 and
        // d8.
        const std::string n = std::to_string(r + 1);
        QLabel *name = new QLabel(QString("[TITLE #%1]").arg(r + 1), r < 4 ? leftNames : rightNames);
        setGeom(name, r, 0);
        namedObjects["l" + n] = name;
        QLabel *value = new QLabel(values);
        setGeom(value, r, 1);
        namedObjects["d" + n] = value;
    }

    QFrame *lower = new QFrame(this);
    lower->setObjectName("blkBox");
    lower->setGeometry(10, 212, 460, 55);
    QLabel *simLabel = new QLabel("Simulation Speed", lower);
    simLabel->setGeometry(10, 0, 120, 50);
    simLabel->setWordWrap(true);
    SliderButton *sim = new SliderButton("%d MPH", 212, lower, this);
    sim->setGeometry(130, 7, 130, 40);
    // Bound at its full width: the value never leaves 0..60 either way.
    sim->setContainer(&csys->sensors.simSpeed, SliderDialog::UINT32, 0);
    sim->set1DSlider(0, 60, 1, 1.0);
    sim->setLock(&csys->runtime.noPageChange);
    namedObjects["simspeed"] = sim;

    // The slot is looked up by name first, so under a parent without toMainRotation() the button
    // stays unconnected instead of Qt reporting a failed connect.
    QPushButton *close = new QPushButton("close", lower);
    close->setGeometry(350, 7, 100, 40);
    // The window manager is the parent; its slot takes the operator back.
    if (parent && parent->metaObject()->indexOfSlot("toMainRotation()") >= 0)
        connect(close, SIGNAL(clicked()), parent, SLOT(toMainRotation()));

    // Must come after the labels are registered, since setText() finds them by key. The values
    // stay blank until slowUpdate() runs on a visible window.
    updateStatic();
}

void sensor::nextPage()
{
    // Wraps from page 10 to 0, which keeps the index inside the titles table.
    page = page + 1 >= PAGE_COUNT ? 0 : page + 1;
    // The order matters: updateStatic() blanks the value column, so running it second would wipe
    // the fresh readings. A hidden window keeps the blanks, because slowUpdate() returns early.
    updateStatic();
    slowUpdate();
}

void sensor::prevPage()
{
    // Zero is tested before subtracting because page is unsigned: 0 - 1 would be stored as 255 and
    // index far past the titles.
    page = page == 0 ? PAGE_COUNT - 1 : page - 1;
    updateStatic();
    slowUpdate();
}

void sensor::fastUpdate() {}

// Taking the array by reference makes the compiler insist on exactly eight entries, one for each
// name label.
void sensor::names(const QString (&n)[8])
{
    for (int i = 0; i < 8; ++i)
        setText("l" + std::to_string(i + 1), n[i]);
}

void sensor::updateStatic()
{
    // Indexed by page, so the order here has to follow the case numbers in both switches.
    static const char *const titles[PAGE_COUNT] = {
        "Sensor Status - PWM",        "Sensor Status - Analogs 1",  "Sensor Status - Analogs 2",
        "Sensor Status - Analogs 3",  "Sensor Status - Analogs 4",  "Sensor Status - Analogs 5",
        "Sensor Status - Digitals 1", "Sensor Status - Digitals 2", "Sensor Status - Digitals 3",
        "Sensor Status - GPS",        "Sensor Status - Air/Road"};
    setText("title", titles[page]);

    const auto &rs = csys->runtime.rstrings;
    auto q = [](const std::string &s) { return QString::fromStdString(s); };
    // Builds a namer for consecutive analog inputs, numbered from 1. mf(2, 9)(1) gives "MF #2 ANA
    // 10", and slowUpdate() fills that row from mf2.analog[9], one lower because arrays count from
    // 0.
    auto mf = [](int module, int first) {
        return [module, first](int i) { return QString("MF #%1 ANA %2").arg(module).arg(first + i); };
    };
    // Entries a case leaves untouched stay empty, which clears the names left over from the
    // previous page.
    QString n[8];
    switch (page) {
    case 0:
        for (int i = 0; i < 7; ++i)
            n[i] = q(rs.pnames[i]);
        break;
    case 1:
        for (int i = 0; i < 6; ++i)
            n[i] = q(rs.anames[i]);
        n[6] = mf(1, 1)(0);
        n[7] = mf(1, 1)(1);
        break;
    case 2:
        for (int i = 0; i < 8; ++i)
            n[i] = mf(1, 3)(i);
        break;
    case 3:
        for (int i = 0; i < 8; ++i)
            n[i] = mf(2, 1)(i);
        break;
    case 4:
        n[0] = mf(2, 9)(0);
        n[1] = mf(2, 9)(1);
        for (int i = 0; i < 6; ++i)
            n[2 + i] = mf(3, 1)(i);
        break;
    case 5:
        for (int i = 0; i < 4; ++i)
            n[i] = mf(3, 7)(i);
        break;
    case 6:
    case 7:
    case 8: {
        // Pages 6, 7 and 8 start at names 0, 8 and 16; the last has four rows, so names 0 to 19
        // are used. slowUpdate() must keep the same module order: master, motor, mf1, mf2, mf3.
        const int first = (page - 6) * 8;
        const int rows = page == 8 ? 4 : 8;
        for (int i = 0; i < rows; ++i)
            n[i] = q(tvCore::textCopy(rs.dnames[first + i]));
        break;
    }
    case 9:
        n[0] = "Latitude";
        n[1] = "Longitude";
        n[2] = "Groundspeed";
        n[3] = "Time";
        break;
    // Page 10, the only index left once the cases above are taken.
    default:
        n[0] = "Air Temp";
        n[1] = "Road Temp";
        n[2] = "Humidity";
        n[3] = "Pressure";
        break;
    }
    names(n);
    // Rows the new page leaves unused must not keep the old page's values.
    for (int i = 0; i < 8; ++i)
        setText("d" + std::to_string(i + 1), QString());
}

void sensor::slowUpdate()
{
    // Nothing is read or formatted while the window is hidden; the page catches up on the first
    // refresh after it is shown.
    if (!isVisible())
        return;
    tvCore &c = *csys;
    // The core turns the simulation off (the truck moved): show it.
    if (auto *sim = qobject_cast<SliderButton *>(named("simspeed")))
        sim->process();
    auto d = [](int row) { return "d" + std::to_string(row + 1); };
    switch (page) {
    case 0:
        // The flag must be true for inputs whose second duty value is to be shown as well.
        setPWM(d(0), c.master.pwm[0], false);
        setPWM(d(1), c.master.pwm[1], true);
        setPWM(d(2), c.master.pwm[2], false);
        setPWM(d(3), c.motor.pwm[0], false);
        setPWM(d(4), c.motor.pwm[1], true);
        setPWM(d(5), c.motor.pwm[2], false);
        setPWM(d(6), c.motor.pwm[3], true);
        break;
    case 1:
        for (int i = 0; i < 4; ++i)
            setAnalog(d(i), c.master.analog[i]);
        setAnalog(d(4), c.motor.analog[0]);
        setAnalog(d(5), c.motor.analog[1]);
        setAnalog(d(6), c.mf1.analog[0]);
        setAnalog(d(7), c.mf1.analog[1]);
        break;
    case 2:
        for (int i = 0; i < 8; ++i)
            setAnalog(d(i), c.mf1.analog[2 + i]);
        break;
    case 3:
        for (int i = 0; i < 8; ++i)
            setAnalog(d(i), c.mf2.analog[i]);
        break;
    case 4:
        setAnalog(d(0), c.mf2.analog[8]);
        setAnalog(d(1), c.mf2.analog[9]);
        for (int i = 0; i < 6; ++i)
            setAnalog(d(2 + i), c.mf3.analog[i]);
        break;
    case 5:
        for (int i = 0; i < 4; ++i)
            setAnalog(d(i), c.mf3.analog[6 + i]);
        break;
    case 6:
        // Two modules share the page: the first fills rows 0 to 3, the second rows 4 to 7.
        for (int i = 0; i < 4; ++i) {
            setDigital(d(i), c.master.digital[i]);
            setDigital(d(4 + i), c.motor.digital[i]);
        }
        break;
    case 7:
        for (int i = 0; i < 4; ++i) {
            setDigital(d(i), c.mf1.digital[i]);
            setDigital(d(4 + i), c.mf2.digital[i]);
        }
        break;
    case 8:
        for (int i = 0; i < 4; ++i)
            setDigital(d(i), c.mf3.digital[i]);
        break;
    case 9:
        setText(d(0), QString::asprintf("%.6f", double(c.gps.lat)));
        setText(d(1), QString::asprintf("%.6f", double(c.gps.lng)));
        setText(d(2), QString::asprintf("%d MPH", int(c.gps.speedMPH)));
        break;
    default:
        setText(d(0), temperature(c.sensors.airTemp[0]));
        setText(d(1), temperature(c.sensors.roadTemp[0]));
        setText(d(2), QString::asprintf("%.2f%%", double(c.sensors.humidity[0])));
        setText(d(3), QString::asprintf("%.1f hPA", double(c.sensors.pressure[0])));
        break;
    }
}

void sensor::setAnalog(std::string id, uint8_t value)
{
    // Scales the full byte range to 0 to 5 volts: 0 shows 0.00 V, 128 shows 2.51 V and 255 shows
    // 5.00 V.
    setText(id, QString::asprintf("%.2f V", value * 5.0 / 255.0));
}

void sensor::setDigital(std::string id, bool status)
{
    setText(id, status ? "On" : "Off");
}

void sensor::setPWM(std::string id, PWM_IN &pwm, bool dual)
{
    // Converts a duty on a 0 to 255 scale to percent. The cast drops the fraction rather than
    // rounding: 128 / 2.55 is 50.2 and shows as 50.
    const int dc = int(pwm.dc / 2.55);
    if (dual)
        setText(id, QString::asprintf("%d Hz\n%d/%d%%", int(pwm.freq), dc, int(pwm.dc2 / 2.55)));
    else
        setText(id, QString::asprintf("%d Hz\n%d%%", int(pwm.freq), dc));
}

void sensor::setText(std::string id, QString text)
{
    // An unknown key is ignored, and find() adds no empty entry to the map as indexing would. Keys
    // that belong to something other than a label, such as the slider, are ignored too.
    auto it = namedObjects.find(id);
    if (it == namedObjects.end())
        return;
    if (QLabel *l = qobject_cast<QLabel *>(it->second))
        TextFit::setText(l, text);
}

void sensor::setGeom(QWidget *widget, unsigned row, uint8_t type)
{
    // Stays null for a widget that is not a label; it is still placed, but gets no alignment or
    // wrapping.
    QLabel *l = qobject_cast<QLabel *>(widget);
    if (type == 0) {
        // Rows 4 to 7 reuse the heights of rows 0 to 3, as their names sit in the right-hand
        // frame. Row 5 lands at 39 * 1 + 7 = 46, level with row 1.
        widget->setGeometry(0, 39 * int(row % 4) + 7, 115, 35);
        if (l)
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    } else if (type == 1) {
        widget->setGeometry(row < 4 ? 125 : 355, 39 * int(row % 4) + 7, 100, 35);
        if (l)
            l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    } else {
        // Other types leave the widget exactly as it was.
        return;
    }
    if (l)
        l->setWordWrap(true);
}
