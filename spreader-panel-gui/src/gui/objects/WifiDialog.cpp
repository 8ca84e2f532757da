/*
 * Lets the operator edit or remove one Wi-Fi network record. The fields write into the caller's
 * variables as they change; the texts are checked first in editText(), and Edit checks the whole
 * record before it closes the dialog. Cancel only sets the dialog's result and puts no earlier
 * value back. The security choice decides whether the key and index rows show.
 */
#include "WifiDialog.h"

#include "AlertDialog.h"
#include "KeyboardDialog.h"
#include "ListButton.h"
#include "TextEntry.h"
#include "SettingRules.h"
#include "TextFit.h"
#include "tvWifi.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace {
// The name and geometry are set before the text because setText() fits it at once, reading the
// styled font and the label's box.
QLabel *label(const char *text, QWidget *parent, int x, int y)
{
    QLabel *l = new QLabel(parent);
    l->setObjectName("header3");
    l->setGeometry(x, y, 60, 40);
    TextFit::setText(l, QString::fromLatin1(text));
    return l;
}

// The caption is also the object name, so changing one changes what style rules and lookups by
// name find.
QPushButton *button(const char *text, QWidget *parent, int x)
{
    QPushButton *b = new QPushButton(text, parent);
    b->setObjectName(text);
    b->setGeometry(x, 205, 130, 45);
    return b;
}
}

// The pointers are kept and written through for the dialog's whole life, so what they point to
// must outlive it; index and sec are read here and may not be null. Both numbers are limited
// before they are narrowed to 8 bits: a security of 256 would otherwise wrap to 0, which is None.
WifiDialog::WifiDialog(std::string *ssid, std::string *key, bool *hidden, unsigned int *index, unsigned int *sec,
                       QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), del(false), ssid(ssid), key(key), hidden(hidden),
      index(index), security(sec), indexValue(uint8_t(*index > 3 ? 0 : *index)),
      securityValue(uint8_t(*sec > 255 ? 255 : *sec))
{
    setFixedSize(480, 272);
    setAttribute(Qt::WA_TranslucentBackground);

    QFrame *box = new QFrame(this);
    box->setObjectName("blkBox");
    box->setGeometry(10, 10, 460, 252);

    label("SSID:", box, 10, 10);
    ssidEntry = new TextEntry("Enter SSID", box);
    ssidEntry->setObjectName("ssid");
    ssidEntry->setGeometry(75, 10, 155, 40);
    ssidEntry->setContainer(ssid, TextEntry::STRING, 0);
    // The filter sees a tap before the entry does, so eventFilter() can open the keyboard in place
    // of TextEntry's own handler.
    ssidEntry->installEventFilter(this);
    ssidEntry->showValue();

    keyGui = new QFrame(box);
    keyGui->setGeometry(0, 60, 230, 40);
    label("Key:", keyGui, 10, 0);
    keyEntry = new TextEntry("Enter Key", keyGui);
    keyEntry->setObjectName("key");
    keyEntry->setGeometry(75, 0, 155, 40);
    keyEntry->setContainer(key, TextEntry::STRING, 0);
    // A passphrase is never shown, neither here nor on the keyboard.
    keyEntry->setMasked(true);
    keyEntry->installEventFilter(this);
    keyEntry->showValue();

    indexGui = new QFrame(box);
    indexGui->setGeometry(0, 110, 230, 40);
    label("Index:", indexGui, 10, 0);
    ListButton *idx = new ListButton(indexGui);
    idx->setObjectName("index");
    idx->setGeometry(75, 0, 155, 40);
    // The list works on an 8-bit copy, while the caller's index is an unsigned int; indexChanged()
    // carries the choice over.
    idx->setContainer(&indexValue, ListButton::UINT8, 0);
    connect(idx, SIGNAL(changed()), this, SLOT(indexChanged()));
    for (const char *t : {"1", "2", "3", "4"})
        idx->addItem(t);

    label("Security:", box, 240, 10);
    ListButton *secBtn = new ListButton(box);
    secBtn->setObjectName("security");
    secBtn->setGeometry(305, 10, 145, 40);
    secBtn->setContainer(&securityValue, ListButton::UINT8, 0);
    connect(secBtn, SIGNAL(changed()), this, SLOT(securityChanged()));
    // The order matters: securityChanged() takes 0 as no security, 1 to 3 as the WEP kinds and 4
    // to 6 as the WPA kinds.
    for (const char *t : {"None", "WEP-KEY", "WEP-64", "WEP-128", "WPA/WPA2", "WPA-EAP", "WPA2-EAP"})
        secBtn->addItem(t);

    label("Hidden:", box, 240, 60);
    ListButton *hid = new ListButton(box);
    hid->setObjectName("hidden");
    hid->setGeometry(305, 60, 145, 40);
    // Bound straight to the caller's bool, so no slot has to copy it.
    hid->setContainer(hidden, ListButton::BOOL, 0);
    hid->addItem("No");
    hid->addItem("Yes");

    connect(button("Edit", this, 15), &QPushButton::clicked, this, &WifiDialog::editAction);
    connect(button("Remove", this, 165), &QPushButton::clicked, this, &WifiDialog::deleteAction);
    connect(button("Cancel", this, 315), &QPushButton::clicked, this, &QDialog::reject);
}

WifiDialog::~WifiDialog() = default;

bool WifiDialog::keyShown() const
{
    // isHidden() tells whether the row itself was hidden; isVisible() would also be false while
    // the dialog is not on screen.
    return !keyGui->isHidden();
}

bool WifiDialog::indexShown() const
{
    return !indexGui->isHidden();
}

// Checks the caller's variables, not the 8-bit copies. On a refusal the dialog stays open with the
// values as they are.
void WifiDialog::editAction()
{
    // The record as the daemon will get it, by the rule a load and the push
    // apply: a hidden key counts too, and no network that can't be joined is stored.
    const QString why = recordRefusal(*ssid, *key, *security, *index);
    if (why.isEmpty())
        accept();
    else
        tell(why);
}

void WifiDialog::deleteAction()
{
    // Remove and Edit both end in accept(), so this flag tells them apart. The record is not
    // checked, so one that breaks the rules can still be removed.
    del = true;
    accept();
}

void WifiDialog::indexChanged()
{
    *index = indexValue;
}

void WifiDialog::securityChanged()
{
    // A number past the last item, such as the 255 an oversized value is limited to, is not stored
    // and leaves the rows as they are.
    if (securityValue > 6)
        return;
    *security = securityValue;
    keyGui->setHidden(securityValue == 0);
    // The index goes with the WEP kinds only: 2 shows key and index, 5 shows the key alone. Hiding
    // a row does not clear its value.
    indexGui->setHidden(securityValue == 0 || securityValue >= 4);
}

// An empty result means the record is accepted. The reason is placed between a heading and a full
// stop, so the rule's text has to read as the body of a sentence.
QString WifiDialog::recordRefusal(const std::string &ssid, const std::string &key, unsigned int sec,
                                  unsigned int index)
{
    const std::string why = SettingRules::networkRefusal(ssid, key, sec, index);
    if (why.empty())
        return QString();
    return "The network was not changed:\n" + QString::fromStdString(why) + ".";
}

QString WifiDialog::refusal(const QString &what, const std::string &text)
{
    // The rule a load and the push apply: what Edit stores is never dropped later.
    const std::string why = SettingRules::networkFieldRefusal(text);
    if (why.empty())
        return QString();
    return what + " was not changed:\n" + QString::fromStdString(why) + ".";
}

bool WifiDialog::eventFilter(QObject *watched, QEvent *event)
{
    // A quick second tap arrives as a double click, so both kinds are taken. Returning true keeps
    // the event from the entry, which would otherwise open a keyboard that stores without this
    // check.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        if (watched == ssidEntry) {
            editText(ssidEntry, ssid, "Enter SSID", "The network name", false);
            return true;
        }
        if (watched == keyEntry) {
            editText(keyEntry, key, "Enter Key", "The key", true);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void WifiDialog::editText(TextEntry *entry, std::string *target, const QString &title, const QString &what,
                          bool masked)
{
    // The keyboard works on a copy, so a refused text never reaches the caller's string.
    std::string text = *target;
    // exec() runs its own event loop, in which the keyboard could be destroyed; the QPointer is
    // then null and the delete does nothing.
    QPointer<KeyboardDialog> kb = new KeyboardDialog(false, 0, title, &text, this);
    kb->setMasked(masked);
    kb->exec();
    delete kb.data();

    const QString why = refusal(what, text);
    if (why.isEmpty()) {
        *target = text;
        // The entry is bound to the same string, so it is refreshed once the new text is in place.
        entry->process();
        entry->showValue();
        return;
    }
    tell(why);
}

// Blocks until the message is closed, with the same QPointer guard as the keyboard.
void WifiDialog::tell(const QString &why)
{
    QPointer<AlertDialog> msg = new AlertDialog(why, nullptr, this);
    msg->exec();
    delete msg.data();
}
