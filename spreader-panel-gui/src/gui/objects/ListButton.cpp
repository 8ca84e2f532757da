#include "ListButton.h"
#include "Shared.h"
#include "QPushButtonRotate.h"
#include "TextFit.h"

#include <atomic>
#include <utility>

// A BOOL binding may be a plain bool or one of the core's atomic flags; both
// are one byte holding 0 or 1, read and written here as that byte.
static_assert(sizeof(std::atomic<bool>) == sizeof(uint8_t), "atomic flag is one byte");

ListButton::ListButton(int rotateCW, QWidget *parent)
    : QPushButton(parent), containers{nullptr, nullptr, nullptr}, lastVal(0), cType{BOOL, BOOL, BOOL}, rcw(rotateCW)
{
    connect(this, &QPushButton::clicked, this, &ListButton::buttonClick);
}

ListButton::ListButton(QWidget *parent) : ListButton(0, parent) {}

ListButton::~ListButton() = default;

void ListButton::setContainer(void *container, ListButton::TYPE type, uint8_t index)
{
    if (index >= 3)
        return;
    containers[index] = container;
    cType[index] = type;
}

void ListButton::setTrigger(BoundFlag trigger)
{
    c_trigger = trigger;
}

void ListButton::setBeforeStore(std::function<void(uint8_t next)> rule)
{
    beforeStore = std::move(rule);
}

void ListButton::addItem(QString display)
{
    data.append(display);
    fitLabels();
    set(true);
}

void ListButton::clearItems()
{
    data.clear();
    setText(QString());
}

uint8_t ListButton::readValue() const
{
    const uint8_t b = sharedLoad(static_cast<const uint8_t *>(containers[0]));
    // A flag reads as 0 or 1 whatever byte it holds.
    if (cType[0] == BOOL)
        return b ? 1 : 0;
    return b;
}

void ListButton::set(bool force)
{
    if (!containers[0])
        return;
    const uint8_t v = readValue();
    if (v == lastVal && !force)
        return;
    lastVal = v;
    // A value past the labels shows none rather than the last one shown.
    TextFit::setText(this, v < data.size() ? data.at(v) : QString(), rcw);
    if (v > data.size())
        return;
    if (containers[1])
        sharedStore(static_cast<uint8_t *>(containers[1]), v);
    emit changed();
}

void ListButton::process()
{
    set(false);
}

void ListButton::buttonClick()
{
    if (!containers[0])
        return;
    uint8_t *p = static_cast<uint8_t *>(containers[0]);
    uint8_t v;
    if (cType[0] == UINT8) {
        v = uint8_t(sharedLoad(p) + 1);
        if (v >= data.size())
            v = 0;
    } else {
        v = sharedLoad(p) ? 0 : 1;
    }
    if (beforeStore)
        beforeStore(v);
    sharedStore(p, v);
    set(true);
    c_trigger.set(true);
}

void ListButton::paintEvent(QPaintEvent *event)
{
    set(false);
    if (rcw == 0)
        QPushButton::paintEvent(event);
    else
        QPushButtonRotate::paintRotated(this, rcw);
}

void ListButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    fitLabels();
}

void ListButton::fitLabels()
{
    TextFit::apply(this, data, QString(), rcw);
    // The value on show is drawn again in the type and room just chosen.
    TextFit::setText(this, TextFit::fullText(this), rcw);
}
