/*
 * Creates the widgets of a configuration page: a call makes one, places it in the page's grid and
 * registers it under its key, and the editing widgets also get their lock or push flag here. The
 * builders return the widget, so a page can go on to add mirrors, callbacks or limits. Widgets
 * belong to their Qt parent, while the key map holds plain pointers.
 */
#include "cfgRows.h"

#include "SettingRules.h"
#include "TextFit.h"

#include "RangeEntry.h"
#include "SharedTextEntry.h"
#include "SliderButton.h"
#include "tvCore.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

cfgRows::cfgRows(cfgFrame *p, std::map<std::string, QWidget *> &n, QWidget *dlgParent, tvCore *c)
    : page(p), named(n), dialogParent(dlgParent), core(c)
{
}

void cfgRows::add(const std::string &key, QWidget *w)
{
    // An empty key leaves the widget unregistered. A key used twice keeps only the later widget;
    // the earlier one stays on the page but can't be found any more.
    if (!key.empty())
        named[key] = w;
}

QFrame *cfgRows::headers()
{
    // Made at the first title and shared by the later ones. A page that builds its own title
    // column, as body_c does, should not call title(), or a second frame would lie over the first.
    if (!head) {
        head = new QFrame(page);
        head->setObjectName("cfgheaders");
        head->setGeometry(0, 0, 165, cfgFrame::PAGE_HEIGHT);
    }
    return head;
}

QLabel *cfgRows::title(uint8_t row, const QString &text, const std::string &key)
{
    QLabel *l = new QLabel(text, headers());
    page->getGeometry(cfgFrame::TITLE, row, l);
    // A long function name takes the row's second line before a smaller type.
    l->setWordWrap(true);
    fitText(l);
    add(key, l);
    return l;
}

QLabel *cfgRows::title(uint8_t row, const QString &name, const QString &setting, const std::string &key)
{
    QLabel *l = title(row, name + " " + setting, key);
    // Whole when what the label shows is the text, line breaks aside.
    auto whole = [l](const QString &text) { return QString(l->text()).replace(QLatin1Char('\n'), ' ') == text; };
    // Shortens only the name and never the setting. For the name "Spinner" the first try keeps 6
    // letters, "Spinne…", the next 5, until the label shows its text whole. One letter is the
    // least that stays, even if that still doesn't fit.
    for (int n = int(name.size()) - 1; n > 0 && !whole(TextFit::fullText(l)); --n)
        TextFit::setText(l, name.left(n) + QChar(0x2026) + " " + setting);
    return l;
}

void cfgRows::fitText(QLabel *label)
{
    TextFit::setText(label, label->text());
}

bool cfgRows::processSlider(QWidget *slider)
{
    // A null pointer or another kind of widget fails the cast and gives false.
    SliderButton *s = dynamic_cast<SliderButton *>(slider);
    return s && s->process();
}

SliderButton *cfgRows::slider(uint8_t row, const std::string &key, const std::string &format, void *field,
                              SliderDialog::TYPE type, const char *rule, unsigned inc, double multi,
                              BoundFlag trigger)
{
    // The bounds are read once, when the slider is built, and cut to whole numbers: 2.5 would
    // become 2.
    const SettingRules::Range r = SettingRules::range(rule);
    return slider(row, key, format, field, type, int(r.lo), int(r.hi), inc, multi, trigger);
}

SliderButton *cfgRows::slider(uint8_t row, const std::string &key, const std::string &format, void *field,
                              SliderDialog::TYPE type, int min, int max, unsigned inc, double multi,
                              BoundFlag trigger)
{
    // A dialog row of 0 or more replaces the widget's own row for placing the dialog. In antiice_c
    // the slider in row 1 has dialog row 3, so its dialog gets height 43 + 105 = 148 instead of
    // 78.
    const int at = dialogRow >= 0 ? dialogRow : row;
    SliderButton *s = new SliderButton(format, int(page->getAbsY(uint8_t(at))), page, dialogParent);
    s->setContainer(field, type, 0);
    s->set1DSlider(min, max, inc, multi);
    s->setLock(&core->runtime.noPageChange);
    s->setTrigger(trigger);
    page->getGeometry(cfgFrame::FULL_ROW, row, s);
    add(key, s);
    return s;
}

SliderButton *cfgRows::pair(uint8_t row, const std::string &key, uint8_t *field, BoundFlag trigger)
{
    const int at = dialogRow >= 0 ? dialogRow : row;
    SliderButton *s = new SliderButton("Min: %d%% / Max: %d%%", int(page->getAbsY(uint8_t(at))), page, dialogParent);
    // field must point at two adjacent bytes, the minimum first and the maximum after it.
    s->setContainer(field, SliderDialog::UINT8_ARR, 0);
    s->set2DSlider(0, 100, 1);
    s->setLock(&core->runtime.noPageChange);
    s->setTrigger(trigger);
    page->getGeometry(cfgFrame::FULL_ROW, row, s);
    add(key, s);
    return s;
}

ListButton *cfgRows::list(uint8_t row, const std::string &key, void *field, ListButton::TYPE type,
                          const QStringList &labels, BoundFlag trigger)
{
    ListButton *b = new ListButton(page);
    b->setContainer(field, type, 0);
    // The order of the labels gives their positions in the list. An empty set is allowed, as for
    // the body list of auxspread_c, which is filled later.
    for (const QString &l : labels)
        b->addItem(l);
    b->setTrigger(trigger);
    page->getGeometry(cfgFrame::FULL_ROW, row, b);
    add(key, b);
    return b;
}

TextEntry *cfgRows::text(uint8_t row, const std::string &key, const QString &kbTitle, void *field,
                         TextEntry::TYPE type, unsigned limit, BoundFlag trigger, cfgFrame::GEOM_TYPE cell,
                         QWidget *parent)
{
    // With a parent other than the page, the grid position below counts from that parent's corner.
    TextEntry *e = new TextEntry(kbTitle, parent ? parent : page);
    e->setContainer(field, type, 0);
    e->setLengthLimit(limit);
    e->setLock(&core->runtime.noPageChange);
    e->setTrigger(trigger);
    page->getGeometry(cell, row, e);
    add(key, e);
    return e;
}

SharedTextEntry *cfgRows::sharedText(uint8_t row, const std::string &key, const QString &kbTitle,
                                     std::string *field, unsigned limit, cfgFrame::GEOM_TYPE cell, QWidget *parent)
{
    // Reads and writes go through textCopy and setText, not straight to the string. The functions
    // keep only the pointer, so the string must outlive the widget.
    SharedTextEntry *e = new SharedTextEntry(
        kbTitle, parent ? parent : page, [field] { return tvCore::textCopy(*field); },
        [field](const std::string &s) { tvCore::setText(*field, s); });
    e->setLengthLimit(limit);
    e->setLock(&core->runtime.noPageChange);
    page->getGeometry(cell, row, e);
    add(key, e);
    return e;
}

RangeEntry *cfgRows::range(uint8_t row, const std::string &key, const QString &kbTitle, BoundFlag trigger)
{
    // No field is bound here, unlike in text() and sharedText().
    RangeEntry *e = new RangeEntry(kbTitle, page);
    e->setLock(&core->runtime.noPageChange);
    e->setTrigger(trigger);
    page->getGeometry(cfgFrame::FULL_ROW, row, e);
    add(key, e);
    return e;
}

QLabel *cfgRows::label(uint8_t row, const std::string &key, const QString &text, cfgFrame::GEOM_TYPE cell)
{
    QLabel *l = new QLabel(text, page);
    page->getGeometry(cell, row, l);
    add(key, l);
    return l;
}

QPushButton *cfgRows::button(uint8_t row, const std::string &key, const QString &text, cfgFrame::GEOM_TYPE cell)
{
    // The click is left unconnected; the caller connects it on the returned button.
    QPushButton *b = new QPushButton(text, page);
    page->getGeometry(cell, row, b);
    add(key, b);
    return b;
}
