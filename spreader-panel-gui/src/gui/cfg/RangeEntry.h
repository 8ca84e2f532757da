#ifndef RANGEENTRY_H
#define RANGEENTRY_H

#include "Shared.h"
#include "TextEntry.h"

#include <cstdint>

// A numeric text entry whose field only ever takes a value the controller's
// block can carry: the keyboard edits a copy, and a typed value outside the
// range is refused (the field keeps its value). A double is held to tenths.
class RangeEntry : public TextEntry
{
    Q_OBJECT

public:
    RangeEntry(QString title, QWidget *parent);
    ~RangeEntry() override;

    void bindUInt(Shared<uint32_t> *field, uint32_t min, uint32_t max);
    void bindTenths(Shared<double> *field, double min, double max);
    // Set true after every typed edit, accepted or refused (the block then
    // carries the field as it stands).
    void setTrigger(BoundFlag trigger);

    // The page's poll; it also ends the notice of a refused edit.
    void process();
    // The last edit was refused: the entry says so until the page is shown again.
    bool refused() const { return lastRefused; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void pull();
    void store();

    Shared<uint32_t> *uField = nullptr;
    Shared<double> *dField = nullptr;
    uint32_t uCopy = 0;
    double dCopy = 0;
    double lo = 0, hi = 0;
    BoundFlag trigger;
    bool lastRefused = false;
};

#endif
