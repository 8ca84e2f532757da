#ifndef DATALOG_H
#define DATALOG_H

#include "Window.h"

#include <QString>
#include <string>

// The datalog's running totals and averages, the ground speed, truck id,
// local date and time, tank level and hour meters. Reads the core only.
class datalog : public Window
{
    Q_OBJECT

public:
    datalog(tvCore *&core, QWidget *parent);

    // The text of the totals dialogs.
    QString granularTotalsText() const;
    QString liquidTotalsText() const;

public slots:
    void fastUpdate() override;
    void slowUpdate() override;
    void updateStatic() override;
    void granTextClicked();
    void liquidTextClicked();

private:
    void setText(const std::string &key, const QString &text);
    void showTotals(const QString &text);
};

#endif
