#ifndef PROFILEINSTALL_H
#define PROFILEINSTALL_H

#include <set>
#include <string>
#include <vector>

class tvCore;

// Installs an unpacked profile (configuration, alert definitions, alert
// files) as one set: everything is checked and staged beside its target
// first, then put in place by one journaled swap with system.cfg last. A
// failure at any step leaves the old truck running and on disk; a power cut
// leaves a swap the next start finishes or undoes whole.
class ProfileInstall
{
public:
    explicit ProfileInstall(tvCore &core);

    // The outcome alert's id: "profileload_success" only when every file is in place.
    std::string run();
    // The lists in memory were replaced (pages pointing into them must go).
    bool listsReplaced() const { return loaded; }

private:
    bool stageAlertDefinitions();
    bool stageAlertFiles();
    void dropStaged();
    // True once the alerts controller holds the package's definitions, read
    // from where the panel reads them.
    bool alertsInUse();
    // Files of the panel's set that neither the installed package holds nor
    // the definitions in use name: an older profile's leftovers.
    void removeOthers();

    tvCore &c;
    std::string tmp;
    std::string filesDir;
    bool replacesFiles = false;
    bool loaded = false;
    std::vector<std::string> staged;
    std::vector<std::string> packageFiles;
    std::string definitionsDigest;
};

#endif
