#ifndef SLIDERBUTTON_H
#define SLIDERBUTTON_H

#include "BoundFlag.h"
#include "SliderDialog.h"

#include <QPointer>
#include <QPushButton>
#include <cstdint>
#include <string>

// Push button showing a bound number (or low/high pair) through a printf
// format; a tap opens the slider dialog that steps it in place.
//
// Binding order: construct, setContainer(0) and mirrors, set1DSlider or
// set2DSlider, setMinMaxText, setButtonDialog, setLock, setTrigger,
// connectOnChange. Lock and trigger take a bool* or a std::atomic<bool>*.
class SliderButton : public QPushButton
{
    Q_OBJECT

public:
    // top: where the dialog's box goes (see SliderDialog::boxTop);
    // window: the dialog's parent.
    SliderButton(std::string format, int top, QWidget *parent, QWidget *window);
    ~SliderButton() override;

    // index 0 the live value, 1 to 4 mirrors; 5 or more is ignored.
    void setContainer(void *container, SliderDialog::TYPE type, uint8_t index);
    void set1DSlider(int min, int max, unsigned int inc, double multi);
    void set2DSlider(unsigned int min, unsigned int max, unsigned int inc);
    void setMinMaxText(std::string min, std::string max);
    // A value below the minimum means "off": shown as `text`, kept by the
    // poll; a step from it goes to the first value that is not off.
    void setOffText(std::string text);
    // The mirror (1 to 4) that also takes a value the poll corrects.
    void setPollMirror(uint8_t index);
    // The bound byte is end `end` (0 low, 1 high) of a RangePair: each step
    // stores the pair whole with the other end pulled along, while `when`
    // (if given) says the pair is a range.
    void keepPairOrdered(int8_t end, std::function<bool()> when = nullptr);
    // en: open the dialog with the LEFT/CENTER/RIGHT boom toggles bound to
    // t1..t3; they are cleared when it closes.
    void setButtonDialog(bool en, BoundFlag t1, BoundFlag t2, BoundFlag t3);
    // Held true while the dialog is open, then back to what it was.
    void setLock(BoundFlag lock);
    // Set true after every dialog, changed or not.
    void setTrigger(BoundFlag trigger);
    // A rule kept between two fields goes on each step of a hold.
    template <typename Receiver, typename Slot>
    void connectOnStep(const Receiver *reciever, Slot slot)
    {
        connect(this, &SliderButton::stepped, reciever, slot);
    }
    void connectOnChange(const QObject *reciever, const char *method);
    template <typename Receiver, typename Slot>
    void connectOnChange(const Receiver *reciever, Slot slot)
    {
        connect(this, &SliderButton::changed, reciever, slot);
    }

    // The page's poll: holds the value in range, repaints when it changed.
    // A value it had to bring into range came from elsewhere (a profile, a
    // remote reply): it is then pushed like an edit (the trigger is set),
    // so the controller holds what the button shows. True in that case.
    bool process();

    // The face text.
    QString valueText() const;

    SliderDialog::SLIDER_CONFIG config;

signals:
    // On every release of the dialog's Up or Down keys.
    void changed();
    // On every step of the dialog's value.
    void stepped();

public slots:
    void buttonClick();
    void dlgChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    // The face keeps every value it can show whole: a long one takes a smaller type.
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitFace();
    BoundFlag c_trigger;
    BoundFlag hbTrig1, hbTrig2, hbTrig3;
    bool buttonDialog;
    QWidget *rootWin;
    BoundFlag lockCont;
    int topPos;
    int lastValue1, lastValue2;
    QPointer<SliderDialog> dialog;
};

#endif
