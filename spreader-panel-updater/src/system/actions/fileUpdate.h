#ifndef FILEUPDATE_H
#define FILEUPDATE_H

#include "action.h"
#include "functs.h"

#include <string>

// Copies a package file or folder tree into an install path.
class fileUpdate : public action
{
public:
    explicit fileUpdate(updateCore *core) : action(core), configInstallPath("/") {}
    STATUS needsUpdate(bool force) override;
    bool run() override;

    // The path is a fixed system path; it is placed under the system root here.
    void setInstallPath(const std::string &path) { configInstallPath = path; }
    const std::string &installPath() const { return configInstallPath; }

    bool copyOneFile(const std::string &source, const std::string &dest, const functs &fn);
    bool copyDirectory(const std::string &source, const std::string &dest, const functs &fn);

private:
    bool copyLink(const std::string &source, const std::string &dest, std::string &error);

    std::string configInstallPath;
};

#endif
