/*
 * Gives configuration pages their fixed panel, the grid their widgets are placed on and the lookup
 * of widgets by key. The manager is found by casting the parent, and page titles are passed to it.
 * Messages open in a modal box that holds the core's page lock until it is closed.
 */
#include "cfgFrame.h"

#include "AlertDialog.h"
#include "ConfigManager.h"
#include "DialogHold.h"
#include "OperatorOutcome.h"
#include "tvCore.h"

#include <QLabel>
#include <QPointer>

// csys refers to the caller's pointer variable and does not copy it, so that variable must outlive
// the page.
cfgFrame::cfgFrame(tvCore *&core, QWidget *parent)
    : QFrame(parent), skip(false), cfgMgr(qobject_cast<ConfigManager *>(parent)), csys(core)
{
    setObjectName("blkBox");
    setGeometry(PAGE_LEFT, PAGE_TOP, PAGE_WIDTH, PAGE_HEIGHT);
}

cfgFrame::~cfgFrame()
{
    namedObjects.clear();
}

void cfgFrame::getGeometry(GEOM_TYPE kind, uint8_t row, QWidget *widget)
{
    if (!widget)
        return;
    // Row 2 starts at 35 * 2 = 70, so a FULL_ROW widget there sits at y 73 and a TITLE at y 77.
    const int y = ROW_PITCH * row;
    QLabel *label = qobject_cast<QLabel *>(widget);
    switch (kind) {
    case LABEL:
        widget->setGeometry(170, y + 7, 260, 30);
        if (label)
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        break;
    case HALF_ROW_1:
        widget->setGeometry(170, y + 3, 110, 30);
        break;
    case HALF_ROW_2:
        widget->setGeometry(290, y + 3, 110, 30);
        break;
    case TITLE:
        widget->setGeometry(0, y + 7, 155, 35);
        if (label)
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case EDIT_TITLE:
        widget->setGeometry(10, y + 3, 145, 30);
        break;
    case FULL_ROW:
    default:
        widget->setGeometry(170, y + 3, 220, 30);
        break;
    }
}

unsigned cfgFrame::getAbsY(uint8_t row)
{
    // Row 2 gives 43 + 70 = 113.
    return 43u + unsigned(ROW_PITCH) * row;
}

QWidget *cfgFrame::findNamed(const std::string &key) const
{
    auto it = namedObjects.find(key);
    return it == namedObjects.end() ? nullptr : it->second;
}

void cfgFrame::setPageTitle(const QString &text)
{
    if (cfgMgr)
        cfgMgr->setTitle(text);
}

void cfgFrame::showOutcome(const std::string &id)
{
    if (csys)
        OperatorOutcome::tell(*csys, id, this);
}

void cfgFrame::showMessage(const QString &text)
{
    DialogHold hold(csys->runtime.noPageChange);
    QPointer<AlertDialog> msg = new AlertDialog(text, nullptr, this);
    msg->exec();
    delete msg.data();
}
