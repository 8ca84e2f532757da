#ifndef KERNELUPDATE_H
#define KERNELUPDATE_H

#include "action.h"

// Writes the package's kernel image to the kernel partition.
class kernelUpdate : public action
{
public:
    explicit kernelUpdate(updateCore *core) : action(core) {}
    STATUS needsUpdate(bool force) override;
    bool run() override;
};

#endif
