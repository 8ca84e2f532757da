#include "ItemPickerDialog.h"

#include "TextFit.h"

#include <QFrame>
#include <QPainter>
#include <QPushButton>

const std::vector<std::string> ItemPickerDialog::none;
const QString ItemPickerDialog::ROOT_LABEL = QStringLiteral("/ (last export)");

ItemPickerDialog::ItemPickerDialog(const std::vector<std::string> &items, QWidget *parent)
    : ItemPickerDialog(&items, parent)
{
}

ItemPickerDialog::ItemPickerDialog(const std::vector<std::string> *items, QWidget *parent)
    : QDialog(parent), data(items ? items : &none)
{
    count = static_cast<unsigned>(data->size());
    maxPages = count == 0 ? 0 : (count - 1) / 4;
    curPage = 0;

    setFixedSize(480, 272);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    QFrame *box = new QFrame(this);
    box->setObjectName("blkBox");
    box->setGeometry(10, 5, 460, 262);
    for (int i = 0; i < 4; ++i) {
        btns[i] = new QPushButton("This is a profile", box);
        btns[i]->setGeometry(30, 10 + 50 * i, 400, 40);
        btns[i]->setProperty("row", i);
        connect(btns[i], &QPushButton::clicked, this, &ItemPickerDialog::itemSelected);
    }
    btns[4] = new QPushButton("PREV", box);
    btns[4]->setGeometry(20, 210, 200, 40);
    connect(btns[4], &QPushButton::clicked, this, &ItemPickerDialog::prev);
    btns[5] = new QPushButton("NEXT", box);
    btns[5]->setGeometry(230, 210, 200, 40);
    connect(btns[5], &QPushButton::clicked, this, &ItemPickerDialog::next);

    update();
    exec();
}

ItemPickerDialog::~ItemPickerDialog() = default;

void ItemPickerDialog::update()
{
    btns[4]->setEnabled(curPage > 0);
    btns[5]->setEnabled(curPage < maxPages);
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned n = curPage * 4 + i;
        if (n < count) {
            const std::string &name = (*data)[n];
            // The root entry never reads like a folder, whatever the stick's
            // file system lets a folder be called ("default" included).
            const QString text = name.empty() ? ROOT_LABEL : QString::fromStdString(name);
            TextFit::apply(btns[i], {text});
            // Folders of one fleet often share a long start: their ends tell them apart.
            TextFit::setText(btns[i], text, 0, Qt::ElideMiddle);
            btns[i]->setEnabled(true);
        } else {
            btns[i]->setText(QString());
            btns[i]->setEnabled(false);
        }
    }
}

void ItemPickerDialog::next()
{
    if (curPage < maxPages) {
        ++curPage;
        update();
    }
}

void ItemPickerDialog::prev()
{
    if (curPage > 0) {
        --curPage;
        update();
    }
}

void ItemPickerDialog::itemSelected()
{
    // The entry's own bytes: a name shown through a conversion (a folder
    // name in another encoding) must come back as it is on the stick.
    if (QObject *b = sender()) {
        const unsigned n = curPage * 4 + b->property("row").toUInt();
        if (n < count) {
            // As listed: only the empty entry is the root, whatever a folder
            // is called ("default" included).
            item = (*data)[n];
            chosen = true;
        }
    }
    close();
}

void ItemPickerDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.fillRect(rect(), QColor(0, 0, 0, 130));
}
