#ifndef ALERTBOX_H
#define ALERTBOX_H

#include <QFrame>
#include <QString>
#include <list>
#include <string>

// The operating screen's one-line alert banner: holds the alerts shown and
// not yet taken back, newest first, and shows the newest. A tap clears it.
class AlertBox : public QFrame
{
    Q_OBJECT

public:
    struct ALERT_OBJ {
        std::string id;
        std::string text;
    };

    explicit AlertBox(QWidget *parent);
    ~AlertBox() override;

    const QString &displayText() const { return text; }
    const std::list<ALERT_OBJ> &queue() const { return alertQueue; }
    // First entry with the id, searching from the front; end() when none.
    std::list<ALERT_OBJ>::iterator searchQueue(const std::string &id);

signals:
    void alertCleared(std::string id);

public slots:
    void triggerAlert(std::string id, std::string msg, bool reshow);
    void alertOff(std::string id);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // Shows `t`; the style sheet colours the banner by its "showing" property,
    // so an empty banner does not look like an alarm.
    void showText(const QString &t);

    QString text;
    std::list<ALERT_OBJ> alertQueue;
};

#endif
