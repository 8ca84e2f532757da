/*
 * Turns a mouse press on the label into its clicked signal.
 */
#include "ButtonLabel.h"

#include <QMouseEvent>

ButtonLabel::ButtonLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {}

void ButtonLabel::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    emit clicked();
}
