#ifndef SLIDERVALUE_H
#define SLIDERVALUE_H

#include "Shared.h"
#include "SliderDialog.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// The value rules of a slider binding: reading and writing a bound value by
// its type, the face text, the steps of the dialog and the range check of the
// button's poll. Every result stays within [min, max] and within the width of
// the field it is written to.
class SliderValue
{
public:
    typedef SliderDialog::SLIDER_CONFIG CONFIG;

    static int64_t read(const void *container, SliderDialog::TYPE type);
    // Stores v held to the range of the field's type.
    static void write(void *container, SliderDialog::TYPE type, int64_t v);

    // The text of the button face and of the dialog's value label.
    static QString text(const CONFIG &c);

    // The face texts at the ends of the range (and one step in, where the
    // number has the most digits): the longest texts the value can give.
    static QStringList extremeTexts(const CONFIG &c);

    // One step of the dialog; button is SliderDialog::BTN_*. Writes the
    // live value and the mirrors; one end of a kept pair goes with its other
    // end in one store. Nothing happens while the value is unbound.
    static void step(CONFIG &c, uint32_t button);

    // The poll's range check: a value outside its range is stored clamped
    // to the nearest bound (an "off" value is kept); a pair's high is held to
    // the range, a low outside it becomes min, and low stays below high.
    // A corrected value also goes to the poll mirror, no other mirror is
    // touched. True when the stored value was rewritten.
    static bool normalize(CONFIG &c);

    // The bounds a pair is held to: [min, max] within a byte.
    static int pairMin(const CONFIG &c);
    static int pairMax(const CONFIG &c);

private:
    static void storePairEnd(const CONFIG &c, int64_t v);
};

#endif
