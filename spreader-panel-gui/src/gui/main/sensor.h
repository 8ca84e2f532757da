#ifndef SENSOR_H
#define SENSOR_H

#include "Window.h"

#include <QString>
#include <cstdint>
#include <string>

class QWidget;
struct PWM_IN;

// Technician's view of the raw module inputs, the GPS fix and the weather
// sensor, eight rows a page, plus the simulated ground speed.
class sensor : public Window
{
    Q_OBJECT

public:
    static const uint8_t PAGE_COUNT = 11;

    sensor(tvCore *&csys, QWidget *parent);

    void nextPage();
    void prevPage();
    uint8_t currentPage() const { return page; }

    void setAnalog(std::string id, uint8_t value);
    void setDigital(std::string id, bool status);
    void setPWM(std::string id, PWM_IN &pwm, bool dual);
    void setText(std::string id, QString text);
    void setGeom(QWidget *widget, unsigned row, uint8_t type);

public slots:
    void fastUpdate() override;
    void slowUpdate() override;
    void updateStatic() override;

private:
    // Row names of the current page, then its values.
    void names(const QString (&n)[8]);

    uint8_t page;
};

#endif
