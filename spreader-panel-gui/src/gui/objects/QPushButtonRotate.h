#ifndef QPUSHBUTTONROTATE_H
#define QPUSHBUTTONROTATE_H

#include <QPushButton>

// A push button drawn turned clockwise by a fixed angle.
class QPushButtonRotate : public QPushButton
{
    Q_OBJECT

public:
    QPushButtonRotate(QString text, int rotateCW, QWidget *parent);
    ~QPushButtonRotate() override;

    // Draws button as a push button turned by rcw degrees (shared with the
    // rotated list button).
    static void paintRotated(QPushButton *button, int rcw);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int rcw;
};

#endif
