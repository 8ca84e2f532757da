/*
 * Shows a bound string or number in a read-only line and lets the user replace it through a modal
 * keyboard dialog. process() polls the live value and asks for a repaint when it changed; the
 * paint itself fetches the text, so the two need no shared copy. edit() works on its own text and
 * writes the live field, then the mirror in slot 1, only after an accepted change within the
 * maximum. The bound memory is not owned and must stay valid while the keyboard is open.
 */
#include "TextEntry.h"
#include "KeyboardDialog.h"
#include "Shared.h"
#include "StoredText.h"
#include "TextFit.h"
#include "Tenths.h"

#include <QPointer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

std::string numberText(const void *p, TextEntry::TYPE type)
{
    char buf[64];
    if (type == TextEntry::UINT32)
        std::snprintf(buf, sizeof buf, "%u", sharedLoad(static_cast<const uint32_t *>(p)));
    else
        return Tenths::text(sharedLoad(static_cast<const double *>(p)));
    return buf;
}

// Leading decimal digits; none gives 0, more than fit give the largest.
uint32_t parseUint(const std::string &s)
{
    uint64_t v = 0;
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + uint64_t(s[i] - '0');
        // Checked after each digit, so the 64-bit sum cannot wrap: "4294967296" gives 4294967295,
        // "12.5" gives 12 and "-3" gives 0.
        if (v > UINT32_MAX)
            return UINT32_MAX;
    }
    return uint32_t(v);
}

// The leading number; none (or one that is not finite) gives 0.
double parseDouble(const std::string &s)
{
    errno = 0;
    const double d = std::strtod(s.c_str(), nullptr);
    return std::isfinite(d) ? d : 0.0;
}

} // namespace

const char *const TextEntry::REFUSED_TEXT = "Out Of Range";

TextEntry::TextEntry(QString title, QWidget *parent)
    : QLineEdit(parent), containers{nullptr, nullptr, nullptr}, cType{STRING, STRING, STRING}, lengthLimit(0),
      lastValueI(0), lastValueD(0), dlgTitle(title), masked(false), editing(false)
{
    // Typing goes through the keyboard dialog, never straight into the line.
    setReadOnly(true);
}

TextEntry::~TextEntry() = default;

void TextEntry::setContainer(void *container, TextEntry::TYPE type, uint8_t index)
{
    if (index >= 3)
        return;
    containers[index] = container;
    cType[index] = type;
    // Only slot 0 is shown, so binding the others needs no repaint.
    if (index == 0)
        update();
}

void TextEntry::setLengthLimit(unsigned int limit)
{
    lengthLimit = limit;
}

void TextEntry::setMaximum(double most)
{
    // Wrapped as a function so edit() has a single way to ask for the limit, fixed or changing.
    maximum = [most] { return most; };
}

void TextEntry::setMaximum(std::function<double()> most)
{
    maximum = std::move(most);
}

void TextEntry::setTrigger(BoundFlag trigger)
{
    c_trigger = trigger;
}

void TextEntry::setLock(BoundFlag lock)
{
    c_lock = lock;
}

void TextEntry::setMasked(bool m)
{
    masked = m;
    setEchoMode(m ? QLineEdit::Password : QLineEdit::Normal);
}

QString TextEntry::valueText() const
{
    const void *p = containers[0];
    if (!p)
        return QString();
    if (cType[0] == STRING)
        return StoredText::show(*static_cast<const std::string *>(p));
    return QString::fromLatin1(numberText(p, cType[0]).c_str());
}

void TextEntry::process()
{
    const void *p = containers[0];
    if (!p)
        return;
    // The refusal stays up until the next poll, then the repaint brings back the stored value.
    if (refusedShown) {
        refusedShown = false;
        update();
    }
    bool changed = false;
    switch (cType[0]) {
    case STRING: {
        const std::string &s = *static_cast<const std::string *>(p);
        changed = s != lastValueS;
        lastValueS = s;
        break;
    }
    case UINT32: {
        const uint32_t v = sharedLoad(static_cast<const uint32_t *>(p));
        changed = v != lastValueI;
        lastValueI = v;
        break;
    }
    case DOUBLE: {
        const double v = sharedLoad(static_cast<const double *>(p));
        changed = !(v == lastValueD);
        lastValueD = v;
        break;
    }
    }
    if (changed)
        update();
}

void TextEntry::mousePressEvent(QMouseEvent *)
{
    edit();
}

bool TextEntry::edit()
{
    void *live = containers[0];
    // exec() keeps handling events, so another call could arrive while the keyboard is open;
    // editing turns it away.
    if (!live || editing)
        return false;
    const TYPE type = cType[0];
    if (type != STRING && type != UINT32 && type != DOUBLE)
        return false;

    // The keyboard gets this copy, so cancelling leaves the live value untouched.
    std::string text = type == STRING ? *static_cast<const std::string *>(live) : numberText(live, type);

    // Copies: the entry may be deleted while the keyboard runs.
    const QPointer<TextEntry> self(this);
    const BoundFlag lock = c_lock, trigger = c_trigger;
    // Restored at the end instead of cleared, so a lock someone already held stays held.
    const bool lockBefore = lock.get();

    editing = true;
    lock.set(true);
    QPointer<KeyboardDialog> dlg = new KeyboardDialog(type != STRING, lengthLimit, dlgTitle, &text, this, masked);
    // The order matters: exec() runs first, and dlg is tested afterwards because the dialog is a
    // child of the entry and is deleted with it.
    bool stored = dlg->exec() == QDialog::Accepted && dlg && dlg->edited();
    delete dlg.data();
    // Strings count as 0, so a maximum of 0 or more never refuses them. For numbers the limit
    // itself is allowed: with 50, "50" is taken and "50.1" refused.
    const double typed = type == STRING ? 0.0 : parseDouble(text);
    // Judged as the settings are when the keyboard returns.
    if (stored && self && maximum && typed > maximum()) {
        stored = false;
        // Refused: said where the number is, not left as if it were taken.
        refusedShown = true;
        update();
    }

    // self comes first because containers and the other members may only be touched while the
    // entry still exists.
    if (self && stored) {
        switch (type) {
        case STRING:
            *static_cast<std::string *>(live) = text;
            break;
        case UINT32:
            sharedStore(static_cast<uint32_t *>(live), parseUint(text));
            break;
        case DOUBLE:
            sharedStore(static_cast<double *>(live), parseDouble(text));
            break;
        }
        // The mirror gets the live value converted to its own type.
        if (void *mirror = containers[1]) {
            if (cType[1] == STRING)
                *static_cast<std::string *>(mirror) =
                    type == STRING ? *static_cast<std::string *>(live) : numberText(live, type);
            else if (cType[1] == UINT32)
                sharedStore(static_cast<uint32_t *>(mirror),
                            type == STRING   ? parseUint(*static_cast<std::string *>(live))
                            : type == UINT32 ? sharedLoad(static_cast<uint32_t *>(live))
                                             : uint32_t(std::clamp(sharedLoad(static_cast<double *>(live)), 0.0,
                                                                   double(UINT32_MAX))));
            else if (cType[1] == DOUBLE)
                sharedStore(static_cast<double *>(mirror),
                            type == STRING   ? parseDouble(*static_cast<std::string *>(live))
                            : type == UINT32 ? double(sharedLoad(static_cast<uint32_t *>(live)))
                                             : sharedLoad(static_cast<double *>(live)));
        }
    }
    // Uses the local copies, so the lock is released even if the entry was deleted meanwhile. The
    // trigger follows, once the new value is in place and the lock is back to its earlier state.
    lock.set(lockBefore);
    if (stored)
        trigger.set(true);
    if (self) {
        editing = false;
        update();
    }
    return self && stored;
}

void TextEntry::showValue()
{
    const QString t = valueText();
    if (masked) {
        // Bullets stand for no letters: nothing to read, nothing to cut.
        if (t != text())
            setText(t);
        setCursorPosition(0);
        return;
    }
    // Compared with the full text because the line may hold a fitted form of it. A new size needs
    // a new fit even when the value is the same.
    if (t != TextFit::fullText(this) || size() != fittedSize) {
        fittedSize = size();
        TextFit::setText(this, t);
    }
}

void TextEntry::paintEvent(QPaintEvent *event)
{
    // Takes precedence over the value, which has not changed and would otherwise be drawn as if
    // nothing had been refused.
    if (refusedShown) {
        if (text() != REFUSED_TEXT)
            setText(REFUSED_TEXT);
        QLineEdit::paintEvent(event);
        return;
    }
    if (containers[0])
        showValue();
    QLineEdit::paintEvent(event);
}
