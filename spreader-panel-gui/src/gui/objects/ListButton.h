#ifndef LISTBUTTON_H
#define LISTBUTTON_H

#include "BoundFlag.h"

#include <QPushButton>
#include <QStringList>
#include <cstdint>
#include <functional>

// Push button showing the label of a bound index or flag; a tap advances
// the index (wrapping to 0 past the last label) or flips the flag.
// Its own tap handling is connected first, so a page's clicked() slot sees
// the new value.
class ListButton : public QPushButton
{
    Q_OBJECT

public:
    enum TYPE {
        BOOL = 0,   // a bool (or std::atomic<bool>) flipped by a tap
        UINT8 = 1   // an unsigned byte stepped by a tap
    };

    // rotateCW: clockwise rotation of the drawing in degrees (0 = none).
    ListButton(int rotateCW, QWidget *parent);
    explicit ListButton(QWidget *parent = nullptr);
    ~ListButton() override;

    // index 0 the live value (bind before the first addItem), 1 a mirror
    // receiving the value's byte; 3 or more is ignored.
    void setContainer(void *container, ListButton::TYPE type, uint8_t index);
    void setTrigger(BoundFlag trigger);
    // Runs with the value a tap is about to store, before it is stored and
    // the trigger raised: what the new value needs in place goes first.
    void setBeforeStore(std::function<void(uint8_t next)> rule);
    // Appends a label and shows the current value's label at once.
    void addItem(QString display);
    // Empties the labels; value and text stay.
    void clearItems();
    int itemCount() const { return int(data.size()); }
    const QStringList &items() const { return data; }
    int rotation() const { return rcw; }
    // Shows the bound value's label, writes the mirror, emits changed();
    // without force only when the value changed since last time.
    void set(bool force);
    void process();

signals:
    void changed();

public slots:
    void buttonClick();

protected:
    void paintEvent(QPaintEvent *event) override;
    // Every label keeps to the button: a long one takes a smaller type.
    void resizeEvent(QResizeEvent *event) override;

private:
    uint8_t readValue() const;
    void fitLabels();

    void *containers[3];
    BoundFlag c_trigger;
    std::function<void(uint8_t)> beforeStore;
    uint8_t lastVal;
    TYPE cType[3];
    QStringList data;
    int rcw;
};

#endif
