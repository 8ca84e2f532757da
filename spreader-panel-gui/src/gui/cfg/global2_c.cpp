/*
 * Binds the motor frequency and two alert thresholds to sliders, and shows the air and road
 * temperatures with an adjustable offset. Only the motor frequency has a push flag; the offset
 * slots change the core's sensor data and raise none. Those slots call update() themselves so the
 * new number appears at once, and updateStatic() ends with the same call.
 */
#include "global2_c.h"

#include "SliderButton.h"
#include "cfgRows.h"
#include "tvCore.h"

#include <QLabel>
#include <QPushButton>
#include <utility>

namespace {
// The weather sensor reports exactly this when it has no reading.
constexpr double NO_SENSOR = 4095.0;

// Converts Celsius to Fahrenheit: 10 becomes 10 * 1.8 + 32 = 50.
double toF(double c)
{
    return c * 1.8 + 32;
}
} // namespace

global2_c::global2_c(tvCore *&core, QWidget *parent) : cfgFrame(core, parent)
{
    tvCore *c = csys;
    cfgRows r(this, namedObjects, parent, c);

    r.title(0, "PWM Freq Motor");
    r.slider(0, "pwm", "%d Hz", &c->coreoper.pwmFreqMotor, SliderDialog::UINT8, "cfg.glo.fm", 1, 10,
             &c->data_bus.csend_main);
    r.title(1, "Air Temp");
    r.label(1, "air", "0 Deg F");
    r.title(2, "Road Temp");
    r.label(2, "road", "0 Deg F / Offset: 0");
    r.title(3, "Temp Adjust");
    connect(r.button(3, "down", "Down", HALF_ROW_1), &QPushButton::clicked, this, &global2_c::tempOffsetDown);
    connect(r.button(3, "up", "Up", HALF_ROW_2), &QPushButton::clicked, this, &global2_c::tempOffsetUp);
    // The thresholds stay in the panel: no push. Any threshold below -10
    // is off (the default is -40): shown as "Disabled" and kept.
    const std::pair<const char *, Shared<int32_t> *> alerts[] = {{"rtalert", &c->sensors.rtAlert},
                                                         {"atalert", &c->sensors.atAlert}};
    r.title(4, "Road Temp Alert");
    r.title(5, "Air Temp Alert");
    for (uint8_t i = 0; i < 2; ++i) {
        // The index keeps row, key and rule in step: i = 0 is the road alert on row 4, i = 1 the
        // air alert on row 5.
        SliderButton *s = r.slider(uint8_t(4 + i), alerts[i].first, "%d F", alerts[i].second, SliderDialog::INT32,
                                   i == 0 ? "cfg.glo.rta" : "cfg.glo.ata", 1, 1, nullptr);
        s->setMinMaxText("Disabled", "60 F");
        s->setOffText("Disabled");
    }
}

global2_c::~global2_c() = default;

void global2_c::update()
{
    // The raw reading is compared before conversion, because NO_SENSOR is in the sensor's own
    // unit. The offset is printed beside the road reading and is not added here.
    const auto &s = csys->sensors;
    if (QLabel *l = qobject_cast<QLabel *>(findNamed("air")))
        l->setText(s.airTemp[0] == NO_SENSOR ? QString("No Sensor")
                                             : QString::asprintf("%02.1f Deg F", toF(s.airTemp[0])));
    if (QLabel *l = qobject_cast<QLabel *>(findNamed("road")))
        l->setText(s.roadTemp[0] == NO_SENSOR
                       ? QString::asprintf("No Sensor / Offset: %d", int(s.tempOffset))
                       : QString::asprintf("%02.1f Deg F / Offset: %d", toF(s.roadTemp[0]), int(s.tempOffset)));
}

void global2_c::updateStatic()
{
    setPageTitle("Global Settings Pg. 8");
    for (const char *k : {"pwm", "rtalert", "atalert"})
        processNamed<SliderButton>(k);
    update();
}

void global2_c::tempOffsetUp()
{
    // Stops at 10, as tempOffsetDown() does at -10, so repeated presses stay in that range.
    if (csys->sensors.tempOffset < 10)
        ++csys->sensors.tempOffset;
    update();
}

void global2_c::tempOffsetDown()
{
    if (csys->sensors.tempOffset > -10)
        --csys->sensors.tempOffset;
    update();
}
