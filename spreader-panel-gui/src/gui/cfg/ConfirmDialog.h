#ifndef CONFIRMDIALOG_H
#define CONFIRMDIALOG_H

#include <QDialog>

class QPushButton;

// A modal yes/no question over the dimmed screen, for steps that can't be
// taken back (quitting the panel for a firmware update).
class ConfirmDialog : public QDialog
{
    Q_OBJECT

public:
    ConfirmDialog(const QString &question, const QString &yesText, const QString &noText, QWidget *parent);
    ~ConfirmDialog() override;

    QPushButton *yesButton() const { return yes; }
    QPushButton *noButton() const { return no; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPushButton *yes;
    QPushButton *no;
};

#endif
