#include "SettingRows.h"

#include "tvCore.h"

bool SettingRows::offered(const tvCore &c, const std::string &id)
{
    const auto &has = c.runtime.hasFeature;
    // The auxiliary page's directional spinner rows.
    if (id == "cfg.aux.dsm" || id == "cfg.aux.lw")
        return has.dspin;
    // The liquid page's pre-wet ratio rows.
    if (id == "cfg.liq.rat" || id == "cfg.liq.wgt")
        return has.pwratio;
    // The anti-ice page, left out of the pages of a truck without anti-ice.
    if (id == "cfg.liq.pm" || id.rfind("cfg.liq.ps.", 0) == 0)
        return has.antiIce;
    // The presets page shows six fixed presets: the seventh is on no page.
    if (id == "cfg.sprd.ps.6")
        return false;
    return true;
}

bool SettingRows::leftOut(const std::map<std::string, Function> &group, const Function &f)
{
    if (!f.groupWithOpposite)
        return false;
    const auto opp = group.find(f.opposite_idS);
    return opp != group.end() && opp->second.drawn;
}
