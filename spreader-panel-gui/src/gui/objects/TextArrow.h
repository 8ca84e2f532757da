#ifndef TEXTARROW_H
#define TEXTARROW_H

#include "Shared.h"

#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>
#include <sys/types.h>

// Horizontal bar growing with a bound byte and ending in an arrow head,
// with the value and a unit written on it; reversed it grows leftwards.
class TextArrow : public QWidget
{
    Q_OBJECT

public:
    TextArrow(QString text, bool rev, QWidget *parent);
    ~TextArrow() override;

    void setDefaults(int off, int maxLen, int arrowW, bool rev);
    // The value at which the bar reaches full length; 0 or less draws full length.
    void setLength(int l);
    void setAppendText(QString text);
    void setContainer(u_int8_t *cont);
    void setCDValue(std::string *val);
    void setValOffset(double val);

    // The page's poll: repaints at once when the bound value changed.
    void update();

    // Bar length in pixels for value v at the widget's width.
    int barLength(int v) const;
    // Text drawn on the bar for value v.
    QString valueText(int v) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString textContainer;
    int offset;
    int maxLength;
    int arrowWidth;
    bool reverse;
    double valOffset;
    u_int8_t lastValue;
    u_int8_t *valCont;
    std::string *c_dispValue;
};

#endif
