#ifndef ACTION_H
#define ACTION_H

#include "updateCore.h"

#include <cstdint>
#include <string>

// Base of every update step: decides whether its item needs installing, then installs it.
class action
{
public:
    enum STATUS { GOUPDATE = 0, NOMODULE = 1, NOUPDATE = 2, UPERROR = 3 };
    enum BLSTATUS { OK = 0, BADCHECKSUM = 1, MISSEDPACKET = 2, WRONGMODULE = 3, WRITEERR = 4, ERASEERR = 5, IGNOREPG = 6 };

    explicit action(updateCore *core) : base(nullptr), csys(core) {}
    virtual ~action() = default;

    virtual STATUS needsUpdate(bool force) = 0;
    virtual bool run() = 0;
    // Lets go of a module the check put into its bootloader when nothing more
    // is flashed there in this step.
    virtual void leaveBootloader() {}

    void setBase(updateCore::BASE_ITEM *item) { base = item; }
    bool needsUpdateBase(const std::string &compVersion, uint8_t hwRev, bool force) const;

protected:
    updateCore::BASE_ITEM *base;
    updateCore *csys;
};

#endif
