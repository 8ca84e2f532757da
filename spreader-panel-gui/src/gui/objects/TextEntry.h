#ifndef TEXTENTRY_H
#define TEXTENTRY_H

#include "BoundFlag.h"

#include <QLineEdit>
#include <QSize>
#include <cstdint>
#include <functional>
#include <string>

// Read-only line edit showing a bound text or number; a tap opens the
// on-screen keyboard (the numeric pad for numbers) and stores what is typed.
class TextEntry : public QLineEdit
{
    Q_OBJECT

public:
    enum TYPE {
        STRING = 0,  // std::string
        UINT32 = 1,  // uint32_t, shown "%u"
        DOUBLE = 2   // double, shown in tenths as it is sent
    };

    TextEntry(QString title, QWidget *parent);
    ~TextEntry() override;

    // index 0 the live value, 1 a mirror written after each edit; 3 or
    // more is ignored.
    void setContainer(void *container, TextEntry::TYPE type, uint8_t index);
    // Most bytes typed; 0 = no limit. A longer stored text is kept as it is.
    void setLengthLimit(unsigned int limit);
    // Largest number the entry takes; one typed past it leaves the value as
    // it was, and the entry says REFUSED_TEXT until the page polls it again.
    void setMaximum(double most);
    // The same, for a largest number that follows other settings: asked
    // when the keyboard returns, so a change made meanwhile counts.
    void setMaximum(std::function<double()> most);
    // Set true after each edit that stored a value.
    void setTrigger(BoundFlag trigger);
    // Held true while the keyboard is open, then back to what it was.
    void setLock(BoundFlag lock);
    // Passcodes and keys: the entry and its keyboard show one bullet per
    // character; the text stored is the text typed.
    void setMasked(bool masked);
    bool isMasked() const { return masked; }

    // The page's poll: repaints when the bound value changed; ends the
    // notice of a refused number.
    void process();
    // What an entry shows in place of a number it refused.
    static const char *const REFUSED_TEXT;

    // The text of the bound value ("" when unbound).
    QString valueText() const;
    // Shows the bound value from its first letter: whole in a type no
    // smaller than the panel's floor, or else ending in "…". The stored
    // value and what the keyboard opens with stay whole.
    void showValue();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // Runs the keyboard on the bound value. False when nothing was stored:
    // Return on the text as it opened writes nothing, so a value another
    // road set meanwhile stays.
    bool edit();

private:

    void *containers[3];
    TYPE cType[3];
    uint32_t lengthLimit;
    std::function<double()> maximum;
    std::string lastValueS;
    uint32_t lastValueI;
    double lastValueD;
    BoundFlag c_trigger;
    BoundFlag c_lock;
    QString dlgTitle;
    bool masked;
    bool editing;
    bool refusedShown = false;
    QSize fittedSize;
};

#endif
