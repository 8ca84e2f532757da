/*
 * Lays out a frameless dialog the size of the panel, with a message box in its middle and the rest
 * dimmed. Both constructors go through build, the text is fitted in showEvent, and the buttons
 * close the dialog. The answer reaches the caller through the `ack` flag, which must therefore
 * outlive the dialog.
 */
#include "AlertDialog.h"
#include "Shared.h"

#include "TextFit.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

AlertDialog::AlertDialog(std::string text, bool *ack, QWidget *parent) : QDialog(parent)
{
    build(QString::fromStdString(text), ack);
}

AlertDialog::AlertDialog(QString text, bool *ack, QWidget *parent) : QDialog(parent)
{
    build(text, ack);
}

AlertDialog::~AlertDialog() = default;

void AlertDialog::build(const QString &text, bool *ack)
{
    setFixedSize(480, 272);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Lets the screen underneath show through the half-transparent fill of paintEvent.
    setAttribute(Qt::WA_TranslucentBackground);

    QFrame *box = new QFrame(this);
    box->setObjectName("blkBox");
    box->setGeometry(40, 61, 400, 150);

    msg = new QLabel(box);
    msg->setObjectName("alertText");
    msg->setGeometry(0, 0, 400, 100);
    msg->setAlignment(Qt::AlignCenter);
    msg->setWordWrap(true);
    // Markup characters in the message are shown as they are, not interpreted.
    msg->setTextFormat(Qt::PlainText);
    msg->setText(text);

    c_ack = ack;
    QPushButton *close = new QPushButton("Close", box);
    if (ack) {
        // Cleared before the dialog is shown, so closing it without "Accept" leaves false.
        sharedStore(ack, false);
        QPushButton *accept = new QPushButton("Accept", box);
        accept->setGeometry(30, 100, 150, 40);
        connect(accept, &QPushButton::clicked, this, &AlertDialog::acknowledge);
        close->setGeometry(220, 100, 150, 40);
    } else {
        close->setGeometry(125, 100, 150, 40);
    }
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

void AlertDialog::acknowledge()
{
    if (c_ack)
        sharedStore(c_ack, true);
    // Ends the same way as "Close", so the dialog's result code does not tell the two apart; only
    // the flag does.
    close();
}

void AlertDialog::showEvent(QShowEvent *event)
{
    // An alert's text comes from a file: kept whole, or cut from its end.
    // Fitted when shown, in the style the caller has named the dialog for.
    TextFit::setText(msg, TextFit::fullText(msg));
    QDialog::showEvent(event);
}

void AlertDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.fillRect(rect(), QColor(0, 0, 0, 130));
}
