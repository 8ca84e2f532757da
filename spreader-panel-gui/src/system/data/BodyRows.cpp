/*
 * Derives from a body's type and pre-wet setting which rows its two settings pages carry, and from
 * those same rows which record fields may be set. page() builds the rows for one page; shows()
 * walks both pages, maps each row to field names through fieldOf() and drops the rows setsItself()
 * claims. Because both answers come from one table, a row added to page() also needs its field in
 * fieldOf(), or shows() will go on refusing that field.
 */
#include "BodyRows.h"

namespace {
void preWetRows(std::vector<BodyRows::Line> &lines)
{
    // Appended, not assigned: the tow plow and B_FRS pages already hold rows of their own when
    // this is called.
    lines.insert(lines.end(), {{"Pre-Wet Flow", BodyRows::PW_FLOW},
                               {"Pre-Wet Closed Loop", BodyRows::PW_CLOOP},
                               {"Pre-Wet Cal (OL / CL)", BodyRows::PW_CAL},
                               {"Run Pre-Wet Cal", BodyRows::TITLE_ONLY}});
}
} // namespace

std::vector<BodyRows::Line> BodyRows::page(const Body &b, int pg)
{
    std::vector<Line> lines;
    if (pg == 0) {
        switch (b.type) {
        case Body::B_NOSPREAD:
            // The body's one output must be mapped for its flow to mean anything.
            if (b.fcfg.omap[0][0] != 0)
                lines = {{"Output Flow", NOSPRD_FLOW}};
            break;
        case Body::B_STANDARD:
        case Body::B_XZALT:
        case Body::B_FRS:
        case Body::B_DIST_SPIN:
            lines = {{"Auger Flow", AUG_FLOW},
                     {"Spinner Flow", SPIN_FLOW},
                     {"Closed Loop", CLOOP},
                     {"Auger Cal (OL / CL)", AUG_CAL},
                     {"Run Auger Cal", TITLE_ONLY}};
            if (b.type == Body::B_DIST_SPIN)
                lines.push_back({"Spinner Lane Cal", SPIN_CAL});
            else if (b.type != Body::B_STANDARD)
                lines.push_back({"Max Spinner Dist", SPIN_DIST});
            break;
        case Body::B_TOW_PLOW:
            lines = {{"Auger Flow", AUG_FLOW},         {"Auger 2 Flow", AUG2_FLOW}, {"Spinner Flow", SPIN_FLOW},
                     {"Closed Loop", CLOOP},           {"Auger Cal (OL / CL)", AUG_CAL},
                     {"Run Auger Cal", TITLE_ONLY}};
            break;
        case Body::B_ANTIICE:
            lines = {{"Anti-Ice Flow", AI_FLOW},
                     {"Anti-Ice Closed Loop", AI_CLOOP},
                     {"Anti-Ice Cal (OL / CL)", AI_CAL},
                     {"Run Anti-Ice Cal", TITLE_ONLY}};
            break;
        case Body::B_SPRAY:
            lines = {{"Sprayer Flow", AI_FLOW},
                     {"Mixer Flow", MIX_FLOW},
                     {"Sprayer Closed Loop", AI_CLOOP},
                     {"Sprayer Cal (OL / CL)", AI_CAL},
                     {"Run Sprayer Cal", TITLE_ONLY}};
            break;
        default:
            break;
        }
        return lines;
    }
    // Reached for a pg other than 0. B_NOSPREAD, B_ANTIICE and B_SPRAY have no case below, so
    // their second page is empty whatever the pre-wet setting.
    const bool preWet = b.prewet != Body::PW_OFF;
    switch (b.type) {
    case Body::B_STANDARD:
    case Body::B_XZALT:
    case Body::B_DIST_SPIN:
        if (preWet)
            preWetRows(lines);
        break;
    case Body::B_TOW_PLOW:
        lines = {{"Auger 2 Cal (OL / CL)", AUG2_CAL}, {"Run Auger 2 Cal", TITLE_ONLY}};
        if (preWet)
            preWetRows(lines);
        break;
    case Body::B_FRS:
        lines = {{"Spinner Height", SPIN_HEIGHT}};
        if (preWet)
            preWetRows(lines);
        break;
    default:
        break;
    }
    return lines;
}

bool BodyRows::fieldOf(Row row, const std::string &field)
{
    // Several rows share one field because bodies use the same slot differently: "f0" is the
    // auger, anti-ice or single output flow. "cal1.0" belongs to the second auger on a tow plow
    // and to the spinner lane on B_DIST_SPIN, where "cal1.1" matches no row.
    switch (row) {
    case AUG_FLOW:
    case AI_FLOW:
    case NOSPRD_FLOW:
        return field == "f0";
    case SPIN_FLOW:
    case MIX_FLOW:
        return field == "f1";
    case AUG2_FLOW:
        return field == "f2";
    case PW_FLOW:
        return field == "f3";
    case CLOOP:
    case AI_CLOOP:
        return field == "cl0";
    case PW_CLOOP:
        return field == "cl1";
    case AUG_CAL:
    case AI_CAL:
        return field == "cal0.0" || field == "cal0.1";
    case AUG2_CAL:
        return field == "cal1.0" || field == "cal1.1";
    case PW_CAL:
        return field == "cal3.0" || field == "cal3.1";
    case SPIN_CAL:
        return field == "cal1.0";
    case SPIN_DIST:
        return field == "dsd";
    case SPIN_HEIGHT:
        return field == "dsh";
    case TITLE_ONLY:
        break;
    }
    return false;
}

bool BodyRows::setsItself(const Body &b, Row row)
{
    // On B_XZALT, "cal0.0" and "cal3.0" are therefore refused by shows(), while "f0" and "cl0" are
    // still accepted.
    return b.type == Body::B_XZALT && (row == AUG_CAL || row == PW_CAL);
}

bool BodyRows::shows(const Body &b, const std::string &field)
{
    // Both pages count, so "cal3.0" on a standard body is found on page 1, and is refused once
    // pre-wet is PW_OFF.
    for (int pg = 0; pg < 2; ++pg)
        for (const Line &l : page(b, pg))
            if (fieldOf(l.row, field) && !setsItself(b, l.row))
                return true;
    return false;
}
