#ifndef BODYROWS_H
#define BODYROWS_H

#include "Body.h"

#include <string>
#include <vector>

// The rows of a body's two settings pages, by the body's type and pre-wet.
// The pages are built from this table, and a remote item for a body field is
// taken only when one of the body's rows shows that field.
class BodyRows
{
public:
    enum Row {
        AUG_FLOW,
        SPIN_FLOW,
        AUG2_FLOW,
        PW_FLOW,
        AI_FLOW,
        MIX_FLOW,
        CLOOP,
        PW_CLOOP,
        AI_CLOOP,
        AUG_CAL,
        AUG2_CAL,
        PW_CAL,
        AI_CAL,
        SPIN_CAL,
        SPIN_DIST,
        SPIN_HEIGHT,
        NOSPRD_FLOW,
        TITLE_ONLY // a title whose widget is the row above's (the "Calibrate" button)
    };
    struct Line {
        const char *title;
        Row row;
    };

    // The lines of page pg (0 or 1), top down; empty: the body has no such page.
    static std::vector<Line> page(const Body &b, int pg);
    // Whether a row of the body's pages sets the record's field, named as the
    // remote items name it: "f0".."f3", "cl0", "cl1", "cal<k>.<j>", "dsd", "dsh".
    static bool shows(const Body &b, const std::string &field);
    // The XZ body calibrates itself: its auger and pre-wet calibrations are shown, never set.
    static bool setsItself(const Body &b, Row row);

private:
    static bool fieldOf(Row row, const std::string &field);
};

#endif
