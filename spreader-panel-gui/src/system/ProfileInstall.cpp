#include "ProfileInstall.h"

#include "ProfileArchive.h"
#include "SysRoot.h"
#include "safeFile.h"
#include "tvAlertsController.h"
#include "tvConfigLoader.h"
#include "tvCore.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool plainFile(const std::string &path, off_t &size)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = st.st_size;
    return true;
}

} // namespace

ProfileInstall::ProfileInstall(tvCore &core)
    : c(core), tmp(SysRoot::path("/trelvan/tmp/")), filesDir(SysRoot::path("/trelvan/files/"))
{
}

std::string ProfileInstall::run()
{
    tvConfigLoader *store = c.o.sysConfig;
    if (!store || !c.o.alertsController)
        return "profileload_fail";
    if (!stageAlertDefinitions() || !stageAlertFiles()) {
        dropStaged();
        return "profileload_fail";
    }

    // Until the swap is done the memory may hold a truck that is on no disk.
    store->holdSaves(true);
    loaded = true;
    bool ok = store->load(2);
    if (ok) {
        ok = store->commitLoaded(staged);
        staged.clear(); // the commit put them in place or dropped them
    }
    if (!ok) {
        // The old files are in place: the memory follows them again.
        if (!store->load(0) && !store->load(1))
            c.logError("Could not reload the configuration after a failed profile load");
    }
    store->holdSaves(false);
    if (!ok) {
        dropStaged();
        return "profileload_fail";
    }

    // The panel runs the loaded configuration from now on: the controller
    // and the WiFi daemon get it too.
    c.data_bus.csend_all = true;
    c.wifi_ctrl.accessPointsChanged = true;
    c.wifi_ctrl.serverChanged = true;
    c.wifi_ctrl.tabletKeyChanged = true;
    c.wifi_ctrl.dataLogEmailChanged = true;
    c.wifi_ctrl.clearModeChanged = true;

    if (!alertsInUse()) {
        // The files are in place and load at the next start; until then the
        // old definitions run, and so keep every file they name.
        c.logError("Profile installed, but its alert definitions are not the ones in use");
        return "profileload_fail";
    }
    c.logNotice("Alerts Configuration Updated!");
    if (replacesFiles)
        removeOthers();
    return "profileload_success";
}

bool ProfileInstall::alertsInUse()
{
    tvAlertsController &alerts = *c.o.alertsController;
    // A busy table is tried again: the core thread holds it only for one evaluation.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (alerts.load(false) && alerts.loadedDigest() == definitionsDigest)
            return true;
    return false;
}

bool ProfileInstall::stageAlertDefinitions()
{
    const std::string defs = tmp + "alerts.cfg";
    off_t size = 0;
    if (!plainFile(defs, size)) {
        c.logError("Profile refused: it holds no alert definitions");
        return false;
    }
    // Taken as the alerts controller will take them from their place.
    ALERT_TABLE table;
    std::string error;
    if (tvAlertsController::readDefinitions(defs, table, definitionsDigest, error) !=
        tvAlertsController::READ_WHOLE) {
        c.logError("Profile refused: its alert definitions do not load: " + (error.empty() ? "too short" : error));
        return false;
    }
    // Where the panel reads them: under the configured root.
    const std::string dest = c.runtime.rootPath + "/config/alerts.cfg";
    if (!safeFile::stage(defs, dest, 0774, error)) {
        c.logError("Could not install the profile's alert definitions: " + error);
        return false;
    }
    staged.push_back(dest);
    return true;
}

bool ProfileInstall::stageAlertFiles()
{
    const std::string from = tmp + "files/";
    DIR *dp = ::opendir(from.c_str());
    if (!dp)
        return true; // a package without files keeps the panel's
    replacesFiles = true;
    struct stat st;
    if (::lstat(filesDir.c_str(), &st) != 0 && ::mkdir(filesDir.c_str(), 0755) != 0) {
        ::closedir(dp);
        c.logError("Could not install the profile's alert files: no folder");
        return false;
    }
    bool ok = true;
    uint64_t total = 0;
    while (dirent *e = ::readdir(dp)) {
        const std::string n = e->d_name;
        off_t size = 0;
        if (n == "." || n == ".." || !plainFile(from + n, size))
            continue;
        packageFiles.push_back(n);
        // The copy is bounded as the package was.
        total += uint64_t(size);
        std::string error;
        const bool journalName = n.size() > 6 && (n.compare(n.size() - 6, 6, ".tvnew") == 0 ||
                                                  n.compare(n.size() - 6, 6, ".tvold") == 0);
        if (journalName) {
            c.logError("Could not install the profile's alert files: " + n + " has an install's own name");
            ok = false;
        } else if (total > ProfileArchive::MAX_BYTES) {
            c.logError("Could not install the profile's alert files: more than a profile can hold");
            ok = false;
        } else if (!safeFile::plainOrMissing(filesDir + n)) {
            c.logError("Could not install the profile's alert files: " + n + " is a link or folder");
            ok = false;
        } else if (!safeFile::stage(from + n, filesDir + n, 0644, error)) {
            c.logError("Could not install the profile's alert files: " + error);
            ok = false;
        } else {
            staged.push_back(filesDir + n);
        }
        if (!ok)
            break;
    }
    ::closedir(dp);
    return ok;
}

void ProfileInstall::dropStaged()
{
    for (const std::string &s : staged)
        ::unlink(safeFile::tempFor(s).c_str());
    staged.clear();
}

void ProfileInstall::removeOthers()
{
    // What the definitions in use name stays, even when the package lacks
    // it: without it that alert has no sound or icon.
    std::set<std::string> inUse;
    if (!c.o.alertsController->filesInUse(inUse)) {
        c.logWarning("Alert files of the earlier profile kept: the alert table is busy");
        return;
    }
    DIR *dp = ::opendir(filesDir.c_str());
    if (!dp)
        return;
    std::vector<std::string> others;
    while (dirent *e = ::readdir(dp)) {
        const std::string n = e->d_name;
        off_t size = 0;
        if (plainFile(filesDir + n, size) && !inUse.count(n) &&
            std::find(packageFiles.begin(), packageFiles.end(), n) == packageFiles.end())
            others.push_back(n);
    }
    ::closedir(dp);
    for (const std::string &n : others)
        ::unlink((filesDir + n).c_str());
    safeFile::syncFolder(filesDir + ".");
}
