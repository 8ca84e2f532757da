#ifndef KERNELUPDATE_H
#define KERNELUPDATE_H

#include "action.h"

#include <string>

// Writes the package's kernel image to the kernel partition.
class kernelUpdate : public action
{
public:
    explicit kernelUpdate(updateCore *core) : action(core) {}
    STATUS needsUpdate(bool force) override;
    bool run() override;

private:
    // Why the image must not be written to the partition; empty when it fits.
    static std::string unfitReason(const std::string &image, const std::string &partition);
};

#endif
