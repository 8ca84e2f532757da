#ifndef SETTINGROWS_H
#define SETTINGROWS_H

#include "Function.h"

#include <map>
#include <string>

class tvCore;

// Which settings the configuration pages offer on this truck, by the
// conditions that build their rows. A page shows a row only when it is
// offered, and a remote item for a setting is taken only when it is, so no
// road sets what the operator can't see.
class SettingRows
{
public:
    // The setting named as the remote items name it ("cfg.aux.lw"). One no
    // condition hides is offered.
    static bool offered(const tvCore &c, const std::string &id);
    // A function whose rows its opposite carries on the group's pages: it
    // has none of its own.
    static bool leftOut(const std::map<std::string, Function> &group, const Function &f);
};

#endif
