#ifndef KEYBOARDDIALOG_H
#define KEYBOARDDIALOG_H

#include <QDialog>
#include <QList>
#include <cstdint>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

// Full-screen on-screen keyboard (lower case, upper case, digits and
// symbols) or numeric pad. Return stores the text into *value and closes;
// there is no cancel.
class KeyboardDialog : public QDialog
{
    Q_OBJECT

public:
    enum { MODE_LOWER = 0, MODE_UPPER = 1, MODE_SYMBOL = 2 };

    // maxLength: most bytes typed, 0 = no limit; a longer stored text is kept. masked: the entry shows one bullet per character.
    KeyboardDialog(bool numeric, unsigned int maxLength, QString title, std::string *value, QWidget *parent,
                   bool masked = false);
    ~KeyboardDialog() override;

    void setMasked(bool masked);
    uint8_t currentMode() const { return mode; }
    // The entry field (its text is what Return stores).
    QLineEdit *entry() const { return textEntry; }
    // A key changed the text before Return: the text is the operator's, even
    // where it came back to the one the keyboard opened with.
    bool edited() const { return changed; }

    static const char *const key_values[3];

public slots:
    void pressCaps();
    void pressSymbol();
    void pressBackspace();
    void pressReturn();
    void pressSpace();
    void pressKey();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void relabel();
    void type(const QString &c);

    std::string *container;
    QLineEdit *textEntry;
    QList<QPushButton *> keys;
    QPushButton *caps;
    QPushButton *sym;
    uint8_t mode;
    QString opened;
    int limit;
    bool utf8;
    bool changed = false;
    bool touched = false;
};

#endif
