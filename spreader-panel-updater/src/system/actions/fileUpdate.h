#ifndef FILEUPDATE_H
#define FILEUPDATE_H

#include "action.h"
#include "functs.h"

#include <string>
#include <vector>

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
    // A new file or link written beside the one it replaces, not yet in place.
    struct STAGED {
        std::string temp, dest;
    };
    bool stageOne(const std::string &source, const std::string &dest, std::vector<STAGED> &staged);
    bool stageTree(const std::string &source, const std::string &dest, const functs &fn,
                   std::vector<STAGED> &staged, std::vector<std::string> &madeDirs);
    bool swapIn(const std::vector<STAGED> &staged);
    static void discard(const std::vector<STAGED> &staged, const std::vector<std::string> &madeDirs);
    static bool stageLink(const std::string &source, const std::string &dest, std::string &error);

    std::string configInstallPath;
};

#endif
