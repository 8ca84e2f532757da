#ifndef CFGROWS_H
#define CFGROWS_H

#include "BoundFlag.h"
#include "ListButton.h"
#include "SliderDialog.h"
#include "TextEntry.h"
#include "cfgFrame.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <string>

class QFrame;
class QLabel;
class QPushButton;
class RangeEntry;
class SharedTextEntry;
class SliderButton;
class tvCore;

// Builds the rows of a configuration page: the title column and the bound
// value widgets, placed on the page's grid, locked while their dialog is
// open and registered under their keys.
class cfgRows
{
public:
    // named: the page's widget registry. dialogParent: the parent of the
    // slider dialogs (the manager); null opens them without one.
    cfgRows(cfgFrame *page, std::map<std::string, QWidget *> &named, QWidget *dialogParent, tvCore *core);

    // The "cfgheaders" title column.
    QFrame *headers();
    // A row title in the column; registered when key is given.
    QLabel *title(uint8_t row, const QString &text, const std::string &key = std::string());
    // A title naming a thing and its setting: a name too long for the cell
    // is cut from its end, the setting stays whole.
    QLabel *title(uint8_t row, const QString &name, const QString &setting, const std::string &key);

    // A single-value slider bound to field (index 0).
    SliderButton *slider(uint8_t row, const std::string &key, const std::string &format, void *field,
                         SliderDialog::TYPE type, int min, int max, unsigned inc, double multi, BoundFlag trigger);
    // A slider over the range of the setting `rule` names (SettingRules).
    SliderButton *slider(uint8_t row, const std::string &key, const std::string &format, void *field,
                         SliderDialog::TYPE type, const char *rule, unsigned inc, double multi, BoundFlag trigger);
    // A low/high pair slider, 0..100 percent.
    SliderButton *pair(uint8_t row, const std::string &key, uint8_t *field, BoundFlag trigger);
    ListButton *list(uint8_t row, const std::string &key, void *field, ListButton::TYPE type,
                     const QStringList &labels, BoundFlag trigger);
    TextEntry *text(uint8_t row, const std::string &key, const QString &kbTitle, void *field, TextEntry::TYPE type,
                    unsigned limit, BoundFlag trigger, cfgFrame::GEOM_TYPE cell = cfgFrame::FULL_ROW,
                    QWidget *parent = nullptr);
    // A text that other threads read (a product name): edited as a copy and
    // handed over under the core's text lock.
    SharedTextEntry *sharedText(uint8_t row, const std::string &key, const QString &kbTitle, std::string *field,
                                unsigned limit, cfgFrame::GEOM_TYPE cell = cfgFrame::FULL_ROW,
                                QWidget *parent = nullptr);
    RangeEntry *range(uint8_t row, const std::string &key, const QString &kbTitle, BoundFlag trigger);
    QLabel *label(uint8_t row, const std::string &key, const QString &text,
                  cfgFrame::GEOM_TYPE cell = cfgFrame::LABEL);
    QPushButton *button(uint8_t row, const std::string &key, const QString &text,
                        cfgFrame::GEOM_TYPE cell = cfgFrame::FULL_ROW);

    // Shrinks the label's font until its text fits its width, so a long
    // title stays readable instead of being cut off.
    static void fitText(QLabel *label);

    // Polls a slider; true when the poll had to bring its stored value back
    // into the slider's range (its push flag is then raised).
    static bool processSlider(QWidget *slider);

    // Where the dialog of a slider opened from the row is placed.
    void setDialogRow(int row) { dialogRow = row; }

private:
    void add(const std::string &key, QWidget *w);

    cfgFrame *page;
    std::map<std::string, QWidget *> &named;
    QWidget *dialogParent;
    tvCore *core;
    QFrame *head = nullptr;
    int dialogRow = -1;
};

#endif
