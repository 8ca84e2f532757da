#ifndef WIFIDIALOG_H
#define WIFIDIALOG_H

#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>

class QFrame;
class TextEntry;

// Editor of one saved WiFi network, working in place on the caller's copy of
// the record. Edit and Remove accept, Cancel rejects; wasDeleted() tells the
// two accepted ends apart. A name or key that the link to the WiFi module
// could not carry is refused as it is typed, and Edit checks the whole
// record (a scanned name was never typed) by that same rule.
class WifiDialog : public QDialog
{
    Q_OBJECT

public:
    WifiDialog(std::string *ssid, std::string *key, bool *hidden, unsigned int *index, unsigned int *sec,
               QWidget *parent);
    ~WifiDialog() override;

    bool wasDeleted() const { return del; }
    bool keyShown() const;
    bool indexShown() const;

    // The refusal shown when `text` can't be stored, empty when it can.
    static QString refusal(const QString &what, const std::string &text);
    // The refusal Edit shows when the whole record can't be joined, empty when it can.
    static QString recordRefusal(const std::string &ssid, const std::string &key, unsigned int sec,
                                 unsigned int index = 0);

public slots:
    void editAction();
    void deleteAction();
    void securityChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void indexChanged();

private:
    // Runs the keyboard for one of the two texts and stores only an accepted text.
    void editText(TextEntry *entry, std::string *target, const QString &title, const QString &what, bool masked);
    void tell(const QString &why);

    bool del;
    std::string *ssid;
    std::string *key;
    bool *hidden;
    unsigned int *index;
    unsigned int *security;
    QFrame *keyGui;
    QFrame *indexGui;
    TextEntry *ssidEntry;
    TextEntry *keyEntry;
    // Byte-wide working copies for the list buttons; written back on each change.
    uint8_t indexValue;
    uint8_t securityValue;
};

#endif
