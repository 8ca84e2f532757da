#ifndef ROOTFSUPDATE_H
#define ROOTFSUPDATE_H

#include "action.h"

// Records the root file system's version; the image itself is installed elsewhere.
class rootfsUpdate : public action
{
public:
    explicit rootfsUpdate(updateCore *core) : action(core) {}
    STATUS needsUpdate(bool force) override;
    bool run() override;
};

#endif
