/*
 * Lays a question box with two buttons over the whole panel and reports the answer as the dialog's
 * accepted or rejected result.
 */
#include "ConfirmDialog.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

ConfirmDialog::ConfirmDialog(const QString &question, const QString &yesText, const QString &noText,
                             QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setFixedSize(480, 272);
    // Lets the half-transparent fill from paintEvent show the screen behind; the box is a child
    // widget and is drawn on top of it.
    setAttribute(Qt::WA_TranslucentBackground);

    QFrame *box = new QFrame(this);
    box->setObjectName("blkBox");
    box->setGeometry(40, 50, 400, 172);

    QLabel *text = new QLabel(question, box);
    text->setObjectName("header2");
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setGeometry(10, 10, 380, 90);

    yes = new QPushButton(yesText, box);
    yes->setGeometry(20, 112, 170, 45);
    no = new QPushButton(noText, box);
    no->setGeometry(210, 112, 170, 45);
    // Yes ends exec with Accepted and no with Rejected. Escape also rejects, as in every plain
    // QDialog.
    connect(yes, &QPushButton::clicked, this, &QDialog::accept);
    connect(no, &QPushButton::clicked, this, &QDialog::reject);
}

ConfirmDialog::~ConfirmDialog() = default;

void ConfirmDialog::paintEvent(QPaintEvent *)
{
    // Dim the screen behind so the question stands out.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 130));
    p.drawRect(rect());
}
