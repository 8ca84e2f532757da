/*
 * Shows a stored text in an entry field, lets on-screen keys edit it and writes it back through
 * the caller's pointer on Return. The constructor lays the keys out once; after that relabel()
 * alone changes what they carry, picking the row of key_values that mode names. Character keys and
 * space go through type(), which holds the byte limit, while backspace edits the field directly;
 * both record a real change in touched. pressReturn() compares the field with opened, the text at
 * the start, to decide whether the caller's string is written.
 */
#include "KeyboardDialog.h"
#include "SettingRules.h"
#include "StoredText.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

// Indexed by mode, and within a row by the key's place in keys. The two letter rows hold 26
// characters to match the 10 + 9 + 7 keys of the full layout, so a key added or moved there needs
// the same change in each row.
const char *const KeyboardDialog::key_values[3] = {
    "qwertyuiopasdfghjklzxcvbnm",
    "QWERTYUIOPASDFGHJKLZXCVBNM",
    SettingRules::KEYBOARD_SYMBOLS,
};

namespace {

QPixmap symbolPixmap(int w, int h)
{
    // A new pixmap's content is undefined, so it is cleared before a symbol is drawn on it.
    QPixmap pm(w, h);
    pm.fill(Qt::transparent);
    return pm;
}

QPen symbolPen()
{
    // The square cap carries each line half a pen width past its end, which closes the corners
    // where separate lines meet.
    QPen pen(Qt::white, 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

QPixmap returnSymbol()
{
    QPixmap pm = symbolPixmap(50, 40);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRect(35, 5, 8, 28);
    path.addRect(20, 25, 15, 8);
    QPolygonF tri;
    // The arrow head's tip at y 29 is the middle of the shaft, which runs from y 25 to 33.
    tri << QPointF(20, 20) << QPointF(20, 38) << QPointF(5, 29);
    path.addPolygon(tri);
    path.setFillRule(Qt::WindingFill);
    p.fillPath(path, Qt::white);
    return pm;
}

QPixmap backspaceSymbol()
{
    QPixmap pm = symbolPixmap(50, 40);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(symbolPen());
    p.drawLine(15, 10, 40, 10);
    p.drawLine(15, 30, 40, 30);
    p.drawLine(40, 10, 40, 30);
    p.drawLine(15, 30, 5, 20);
    p.drawLine(15, 10, 5, 20);
    p.drawLine(22, 25, 33, 15);
    p.drawLine(33, 25, 22, 15);
    return pm;
}

QPixmap spaceSymbol()
{
    QPixmap pm = symbolPixmap(35, 30);
    QPainter p(&pm);
    p.setPen(symbolPen());
    p.drawLine(5, 25, 30, 25);
    p.drawLine(5, 25, 5, 15);
    p.drawLine(30, 25, 30, 15);
    return pm;
}

QPushButton *symbolKey(const QPixmap &pm, const char *name, QWidget *parent, const QRect &geo)
{
    QPushButton *b = new QPushButton(parent);
    b->setObjectName(name);
    b->setIcon(QIcon(pm));
    b->setIconSize(pm.size());
    b->setGeometry(geo);
    // A key that took the focus on a tap would take the cursor away from the entry field.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

} // namespace

// `value` is kept as a pointer and written in pressReturn(), so it must stay valid until the
// dialog is done. It may be null: the field then starts empty and Return stores nothing.
KeyboardDialog::KeyboardDialog(bool numeric, unsigned int maxLength, QString title, std::string *value,
                               QWidget *parent, bool masked)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), container(value), caps(nullptr), sym(nullptr),
      mode(MODE_LOWER), limit(0), utf8(true)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(480, 272);
    move(0, 0);

    QFrame *box = new QFrame(this);
    box->setObjectName("blkBox");
    box->setGeometry(5, 5, 470, 262);

    QLabel *titleLabel = new QLabel(title, box);
    titleLabel->setObjectName("header3");
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setGeometry(5, 5, 320, 25);

    textEntry = new QLineEdit(box);
    textEntry->setObjectName("kbEntry");
    textEntry->setGeometry(5, 30, 320, 30);
    // A stored text longer than the limit (taken by another road) is shown
    // whole; the limit only refuses characters typed past it.
    utf8 = !value || StoredText::isUtf8(*value);
    opened = value ? StoredText::show(*value) : QString();
    // 32767 is the line edit's own default maximum, used here both as the cap and as the meaning
    // of 0. The field's maximum counts characters and is set before the text, since setText() cuts
    // what is past it. With a limit of 10 and a stored text of 14 characters it becomes 14, so the
    // text is shown whole, while type() still refuses additions by the limit of 10.
    limit = maxLength > 32767 ? 32767 : int(maxLength);
    textEntry->setMaxLength(limit == 0 ? 32767 : std::max(limit, int(opened.size())));
    textEntry->setText(opened);
    setMasked(masked);

    QPushButton *ret = symbolKey(returnSymbol(), "kbReturn", box, QRect(330, 10, 60, 50));
    connect(ret, &QPushButton::clicked, this, &KeyboardDialog::pressReturn);
    QPushButton *back = symbolKey(backspaceSymbol(), "kbBackspace", box, QRect(400, 10, 60, 50));
    connect(back, &QPushButton::clicked, this, &KeyboardDialog::pressBackspace);

    // Keys are appended in the order they are laid out, and that order ties each one to its
    // character in relabel().
    auto charKey = [this, box](const QRect &geo) {
        QPushButton *b = new QPushButton(box);
        b->setGeometry(geo);
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, &KeyboardDialog::pressKey);
        keys.append(b);
    };

    // The pad has no mode keys and stays on the symbol row, whose first eleven characters label
    // its keys. The first nine form a grid of three columns: key 4 lands at x 10 + 85 = 95, y 70 +
    // 60 = 130.
    if (numeric) {
        mode = MODE_SYMBOL;
        for (int i = 0; i < 9; ++i)
            charKey(QRect(10 + 85 * (i % 3), 70 + 60 * (i / 3), 80, 55));
        charKey(QRect(300, 70, 80, 55));
        charKey(QRect(300, 130, 80, 55));
    } else {
        for (int i = 0; i < 10; ++i)
            charKey(QRect(10 + 45 * i, 70, 40, 50));
        for (int i = 0; i < 9; ++i)
            charKey(QRect(10 + 45 * i, 130, 40, 50));
        for (int i = 0; i < 7; ++i)
            charKey(QRect(80 + 45 * i, 190, 40, 50));
        caps = new QPushButton("CAPS", box);
        caps->setGeometry(10, 190, 60, 50);
        caps->setFocusPolicy(Qt::NoFocus);
        connect(caps, &QPushButton::clicked, this, &KeyboardDialog::pressCaps);
        sym = new QPushButton("Sym", box);
        sym->setGeometry(400, 190, 60, 50);
        sym->setFocusPolicy(Qt::NoFocus);
        connect(sym, &QPushButton::clicked, this, &KeyboardDialog::pressSymbol);
        QPushButton *space = symbolKey(spaceSymbol(), "kbSpace", box, QRect(415, 130, 45, 50));
        connect(space, &QPushButton::clicked, this, &KeyboardDialog::pressSpace);
    }
    // Needs the mode and the full key list, so it comes after both layouts; until then the
    // character keys are blank.
    relabel();
    textEntry->setFocus();
    textEntry->end(false);
}

KeyboardDialog::~KeyboardDialog() = default;

void KeyboardDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The focus given on show selects the whole text; a key must add to it,
    // not replace it.
    QTimer::singleShot(0, textEntry, [e = textEntry] {
        e->deselect();
        e->end(false);
    });
}

// Only the display changes: the field's text() stays the real one, so typing, comparing and
// storing work the same when masked.
void KeyboardDialog::setMasked(bool masked)
{
    textEntry->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
}

void KeyboardDialog::relabel()
{
    const char *row = key_values[mode];
    for (int i = 0; i < keys.size(); ++i) {
        const char c = row[i];
        // A single '&' in a button's text marks a shortcut and is not drawn, so the label doubles
        // it. The keyChar property keeps the plain character, which is what pressKey() types.
        keys[i]->setText(c == '&' ? QStringLiteral("&&") : QString(QChar::fromLatin1(c)));
        keys[i]->setProperty("keyChar", QString(QChar::fromLatin1(c)));
    }
}

void KeyboardDialog::pressKey()
{
    QPushButton *b = qobject_cast<QPushButton *>(sender());
    if (!b)
        return;
    const QString c = b->property("keyChar").toString();
    // A key whose character is a space types nothing; a real space comes from pressSpace().
    if (!c.isEmpty() && c.at(0) != QLatin1Char(' '))
        type(c);
}

void KeyboardDialog::pressSpace()
{
    type(QStringLiteral(" "));
}

// Counted in bytes as the text is stored: a field of the controller's frame
// or the daemon's record holds that many.
void KeyboardDialog::type(const QString &c)
{
    // With a selection left in place, insert() would replace it instead of adding. The test stores
    // the would-be text in the encoding the value came in: with a limit of 8, a one-byte character
    // after 7 bytes is taken and the next one is refused.
    textEntry->deselect();
    const QString before = textEntry->text();
    if (limit == 0 || StoredText::store(before + c, utf8).size() <= size_t(limit))
        textEntry->insert(c);
    // A key the limit refused changed nothing: no edit.
    touched = touched || textEntry->text() != before;
    textEntry->setFocus();
}

void KeyboardDialog::pressBackspace()
{
    // Without a selection exactly one character goes, the one before the cursor. At the start of
    // the field nothing changes, and touched keeps its value.
    textEntry->deselect();
    const QString before = textEntry->text();
    textEntry->backspace();
    touched = touched || textEntry->text() != before;
    textEntry->setFocus();
}

void KeyboardDialog::pressCaps()
{
    // From the symbol row this goes to upper case, not back to lower. Each caption names the row
    // the next tap leads to, so Sym is reset too. The numeric pad has neither key, hence the null
    // checks.
    mode = mode == MODE_UPPER ? MODE_LOWER : MODE_UPPER;
    if (caps)
        caps->setText(mode == MODE_UPPER ? "lwr" : "CAPS");
    if (sym)
        sym->setText("Sym");
    relabel();
}

void KeyboardDialog::pressSymbol()
{
    mode = mode == MODE_SYMBOL ? MODE_LOWER : MODE_SYMBOL;
    if (caps)
        caps->setText("CAPS");
    if (sym)
        sym->setText(mode == MODE_SYMBOL ? "lwr" : "Sym");
    relabel();
}

void KeyboardDialog::pressReturn()
{
    // Untouched, nothing is written. Typed back to what it was, the text is
    // the operator's all the same, and its stored bytes stay as they were.
    changed = touched || textEntry->text() != opened;
    // Typing "x" and deleting it again leaves edited() true but the caller's string unwritten, as
    // the text equals the opened one.
    if (container && textEntry->text() != opened)
        *container = StoredText::store(textEntry->text(), utf8);
    accept();
}

void KeyboardDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The pen is off so that no outline frames the dark, half-transparent veil around the box.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 130));
    p.drawRect(rect());
}
