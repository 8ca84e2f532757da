/*
 * Generates one page of settings rows from a group of functions. The constructor first sorts the
 * functions into one list per row kind, then walks the lists in order, counting rows, and builds
 * only those that fall on the page asked for. Two flags record whether the page filled up and
 * whether it got a row at all. updateStatic() later picks the widget type to poll from the ending
 * of each key.
 */
#include "dynamic_c.h"

#include "SettingRows.h"
#include "SettingRules.h"

#include "ListButton.h"
#include "SliderButton.h"
#include "cfgRows.h"

#include <QLabel>
#include <vector>

namespace {
// The order here is the order of the rows across the pages, and ROW_KINDS sizes the lists and ends
// the loop. A new kind needs its own case in the constructor's switch, or it is drawn as a speed
// row.
enum RowKind { FLOAT_ROW, CYLINDER_ROW, FLOAT_PRESS_ROW, RELIEF_ROW, SPEED_ROW, ROW_KINDS };

const int ROWS_PER_PAGE = 6;

bool endsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
} // namespace

dynamic_c::dynamic_c(FGROUP *group, int cpage, int pageNum, tvCore *&core, QWidget *parent)
    : cfgFrame(core, parent), hasNextPage(false), isBlankPage(true)
{
    tvCore *c = csys;
    cfgRows r(this, namedObjects, parent, c);
    r.headers();

    std::vector<Function *> lists[ROW_KINDS];
    std::string displayName;
    if (group) {
        bool first = true;
        for (auto &entry : *group) {
            Function &f = entry.second;
            // Taken before the left-out check, so the title has its group name even when the first
            // function carries no rows.
            if (first)
                displayName = f.groupName;
            first = false;
            if (SettingRows::leftOut(*group, f))
                continue; // its opposite carries the rows
            if (f.canSetDoubleAct) {
                lists[CYLINDER_ROW].push_back(&f);
                lists[RELIEF_ROW].push_back(&f);
            }
            if (f.canSetFlow)
                lists[SPEED_ROW].push_back(&f);
            if (SettingRules::floatTypeMax(f) != 0) {
                lists[FLOAT_ROW].push_back(&f);
                if (SettingRules::floatTypeMax(f) == 2)
                    lists[FLOAT_PRESS_ROW].push_back(&f);
            }
        }
    }
    titleText = displayName + " Pg. " + std::to_string(pageNum);

    std::atomic<bool> *push = &c->data_bus.csend_fconfig;
    const int firstRow = cpage * ROWS_PER_PAGE;
    int count = 0;
    uint8_t row = 0;
    for (int kind = 0; kind < ROW_KINDS && !hasNextPage; ++kind) {
        for (Function *f : lists[kind]) {
            // Rows of earlier pages are counted but not built: with cpage 1, firstRow is 6 and the
            // rows counted 6 to 11 are drawn as grid rows 0 to 5.
            if (count >= firstRow) {
                // The group is named in the page title: the row keeps its room
                // for the function and its setting.
                const QString head = QString::fromStdString(f->name);
                r.setDialogRow(row);
                switch (kind) {
                case FLOAT_ROW: {
                    QStringList labels = {"Float Disabled", "Float Enabled"};
                    if (SettingRules::floatTypeMax(*f) == 2)
                        labels << "Power Float Enabled";
                    r.title(row, head, "Float", std::string());
                    r.list(row, f->name + "_flt", &f->floatType, ListButton::UINT8, labels, push);
                    break;
                }
                case CYLINDER_ROW:
                    r.title(row, head, "Cylinder", std::string());
                    r.list(row, f->name + "_da", &f->doubleActEn, ListButton::BOOL, {"Single Acting", "Double Acting"},
                           push);
                    break;
                case FLOAT_PRESS_ROW:
                    r.title(row, head, "Float Pressure", std::string());
                    r.slider(row, f->name + "_pfp", "%d PSI", &f->pfpress, SliderDialog::UINT8, "fn.pfp", 1, 50, push);
                    break;
                case RELIEF_ROW:
                    r.title(row, head, "Relief", std::string());
                    r.slider(row, f->name + "_rel", "%d PSI", &f->rpress, SliderDialog::UINT8, "fn.p", 1, 50, push);
                    break;
                default:
                    r.title(row, head, "Speed", std::string());
                    r.pair(row, f->name + "_spd", f->flow[0].address(), push);
                    break;
                }
                ++row;
                isBlankPage = false;
            }
            ++count;
            // True as soon as the sixth row is placed, without looking for a seventh. A group of
            // exactly 6 rows therefore sets hasNextPage on page 0, and its page 1 stays blank,
            // which canRemovePage() reports.
            if (count > firstRow + ROWS_PER_PAGE - 1) {
                hasNextPage = true;
                break;
            }
        }
    }
}

dynamic_c::~dynamic_c() = default;

void dynamic_c::update() {}

void dynamic_c::updateStatic()
{
    setPageTitle(QString::fromStdString(titleText));
    for (const auto &entry : namedObjects) {
        // Only list rows use these two endings; the other keys belong to sliders. A new list row
        // needs its ending added here.
        if (endsWith(entry.first, "_da") || endsWith(entry.first, "_flt"))
            processNamed<ListButton>(entry.first);
        else
            processNamed<SliderButton>(entry.first);
    }
}
