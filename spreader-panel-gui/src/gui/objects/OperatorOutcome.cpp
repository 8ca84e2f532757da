/*
 * Raises an operator outcome through the alert controller and falls back to a message box when the
 * loaded definitions would show nothing. One table supplies both the list of ids and the fallback
 * words, so an outcome added there is known to both.
 */
#include "OperatorOutcome.h"

#include "AlertDialog.h"
#include "DialogHold.h"
#include "tvAlertsController.h"
#include "tvCore.h"

#include <QPointer>

namespace {
struct Outcome {
    const char *id;
    const char *text;
};
// As the shipped alerts.cfg words them.
const Outcome OUTCOMES[] = {
    {"usb_not_active", "No USB Drive Found"},
    {"file_trans", "Files Transferred To USB Drive"},
    {"file_trans_fail", "File Transfer To USB Drive Failed"},
    {"profileload_success", "Profile Loaded Successfully"},
    {"profileload_fail", "Profile Load Failed"},
    {"profileload_nofile", "No Profile Found On USB Drive"},
    {"profilesave_fail", "Profile Save Failed"},
    {"pass_bad", "Incorrect Passcode"},
};
} // namespace

const std::vector<std::string> &OperatorOutcome::ids()
{
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid.
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v;
        for (const Outcome &o : OUTCOMES)
            v.push_back(o.id);
        return v;
    }();
    return all;
}

QString OperatorOutcome::shippedText(const std::string &id)
{
    for (const Outcome &o : OUTCOMES)
        if (id == o.id)
            return QString::fromLatin1(o.text);
    return QString();
}

void OperatorOutcome::tell(tvCore &core, const std::string &id, QWidget *parent)
{
    tvAlertsController *alerts = core.o.alertsController.data();
    ALERT def;
    // A missing controller, an unknown id or a definition with show off all count as not shown.
    const bool shown = alerts && alerts->getAlert(id, def) && def.show;
    if (alerts) {
        // Raised even when it shows nothing: the alert log still names it.
        alerts->clearTrigger(id);
        alerts->trigger(id, true);
        alerts->clearTrigger(id);
    }
    const QString text = shippedText(id);
    if (shown || text.isEmpty())
        return;
    // The hold spans the modal loop and ends with this function.
    DialogHold hold(core.runtime.noPageChange);
    // If the parent is destroyed during exec() it takes the box with it; the pointer then reads
    // null and the delete does nothing.
    QPointer<AlertDialog> msg = new AlertDialog(text, nullptr, parent);
    msg->exec();
    delete msg.data();
}
