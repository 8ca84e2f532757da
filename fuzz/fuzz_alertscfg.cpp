// alerts.cfg: the alert definitions, loaded by the alerts controller.
#include "FuzzCheck.h"
#include "FuzzRoot.h"
#include "alertsParser.h"
#include "tvAlertsController.h"
#include "tvCore.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tvCore &core = fuzzCore();
    const std::string text(reinterpret_cast<const char *>(data), size);

    ALERT_TABLE table;
    alertsParser::parse(text, &table);
    for (const auto &a : table) {
        // Names the panel opens as files stay plain names inside the files folder.
        FUZZ_CHECK(a.second.sound.empty() || alertsParser::safeFileName(a.second.sound), "unsafe sound name");
        FUZZ_CHECK(a.second.image.empty() || alertsParser::safeFileName(a.second.image), "unsafe icon name");
        // Module alerts format their template with the module's name and number.
        const std::string shown = tvAlertsController::formatTemplate(a.second.text, "S1", 3, true);
        FUZZ_CHECK(shown.size() <= 63, "formatted text too long");
        tvAlertsController::formatTemplate(a.second.text, "Motor", 0, false);
    }

    // The controller's own load: parse, templates, input names.
    fuzzWrite(core.runtime.rootPath + "/config/alerts.cfg", data, size);
    tvAlertsController *alerts = core.o.alertsController.data();
    alerts->load(false);
    ALERT a;
    for (const auto &t : table)
        alerts->getAlert(t.first, a);
    return 0;
}
