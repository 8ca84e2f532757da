#ifndef ALERTDIALOG_H
#define ALERTDIALOG_H

#include <QDialog>
#include <string>

class QLabel;

// The panel's modal message box: a framed message over the dimmed screen,
// with "Accept" and "Close" when the caller wants an acknowledgement.
class AlertDialog : public QDialog
{
    Q_OBJECT

public:
    // `ack` (may be null, not owned) is cleared now and set by "Accept".
    AlertDialog(std::string text, bool *ack, QWidget *parent);
    AlertDialog(QString text, bool *ack, QWidget *parent);
    ~AlertDialog() override;

    void build(const QString &text, bool *ack);

public slots:
    void acknowledge();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool *c_ack = nullptr;
    QLabel *msg = nullptr;
};

#endif
