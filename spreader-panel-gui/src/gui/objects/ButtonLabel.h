#ifndef BUTTONLABEL_H
#define BUTTONLABEL_H

#include <QLabel>

// A label that acts as a button: tappable captions and page titles.
class ButtonLabel : public QLabel
{
    Q_OBJECT

public:
    ButtonLabel(const QString &text, QWidget *parent);

signals:
    void clicked();

protected:
    // Fires on the press itself, as a touch screen expects; the press is not passed on.
    void mousePressEvent(QMouseEvent *event) override;
};

#endif
