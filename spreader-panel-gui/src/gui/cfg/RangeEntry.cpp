/*
 * Edits a shared number through a private copy and writes it back only when it lies in range. A
 * bind call chooses one of the two field kinds, pull copies the field in, and store writes it out
 * or marks the edit as refused.
 */
#include "RangeEntry.h"
#include "Tenths.h"

#include <cmath>

RangeEntry::RangeEntry(QString title, QWidget *parent) : TextEntry(title, parent) {}

RangeEntry::~RangeEntry() = default;

void RangeEntry::bindUInt(Shared<uint32_t> *field, uint32_t min, uint32_t max)
{
    uField = field;
    dField = nullptr;
    lo = min;
    hi = max;
    pull();
    setContainer(&uCopy, TextEntry::UINT32, 0);
}

void RangeEntry::bindTenths(Shared<double> *field, double min, double max)
{
    dField = field;
    uField = nullptr;
    lo = min;
    hi = max;
    pull();
    setContainer(&dCopy, TextEntry::DOUBLE, 0);
}

void RangeEntry::setTrigger(BoundFlag t)
{
    trigger = t;
}

void RangeEntry::process()
{
    if (lastRefused) {
        lastRefused = false;
        update();
    }
    pull();
    TextEntry::process();
}

void RangeEntry::pull()
{
    if (uField)
        uCopy = *uField;
    if (dField)
        dCopy = *dField;
}

void RangeEntry::store()
{
    lastRefused = true;
    if (uField && uCopy >= lo && uCopy <= hi) {
        *uField = uCopy;
        lastRefused = false;
    }
    if (dField) {
        // The range is tested on the value cut to tenths, the one that would be stored: a count of
        // 23 gives 2.3.
        const double v = double(Tenths::of(dCopy)) / 10.0;
        if (v >= lo && v <= hi) {
            *dField = v;
            lastRefused = false;
        }
    }
    pull();
}

void RangeEntry::mousePressEvent(QMouseEvent *)
{
    if (!uField && !dField)
        return;
    pull();
    if (!edit()) // runs the keyboard on the copy
        return;
    store();
    // A refused number changed nothing: no block to push.
    if (!lastRefused)
        trigger.set(true);
    // The base version is called by name, because this class's process would clear the refusal at
    // once.
    TextEntry::process();
    update();
}

void RangeEntry::paintEvent(QPaintEvent *event)
{
    pull();
    if (!lastRefused) {
        TextEntry::paintEvent(event);
        return;
    }
    // A typed value that was not stored must not look as if it were.
    if (text() != REFUSED_TEXT)
        setText(REFUSED_TEXT);
    QLineEdit::paintEvent(event);
}
