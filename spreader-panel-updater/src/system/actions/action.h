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
    // The item holds a flash begun and not finished.
    virtual bool unfinished() const { return false; }

    void setBase(updateCore::BASE_ITEM *item)
    {
        base = item;
        rev = 0;
    }
    // Also takes hwRev as the revision whose entry the step installs.
    bool needsUpdateBase(const std::string &compVersion, uint8_t hwRev, bool force);
    // The hardware revision the check judged: the run installs that entry,
    // whatever identity message arrives in between.
    uint8_t revision() const { return rev; }

protected:
    void takeRevision(uint8_t r) { rev = r; }

    updateCore::BASE_ITEM *base;
    updateCore *csys;

private:
    uint8_t rev = 0;
};

#endif
