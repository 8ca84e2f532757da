#ifndef PAGEROWS_H
#define PAGEROWS_H

#include "cfgFrame.h"
#include "tvCore.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// One bound widget of a page as the table of its page states it: the field
// it edits, its range and step, what it shows, the push flag it raises and
// where the controller finds the value in its configuration block.
struct PageRow {
    enum Kind { SLIDER, PAIR, LIST, ENTRY, TEXT };
    std::string key;
    Kind kind;
    // The bound field as a number (a pair as low * 1000 + high).
    std::function<double(tvCore &)> get;
    std::function<void(tvCore &, double)> set;
    // SLIDER: stored min, max and step. PAIR: min is the pair set before
    // the tap. ENTRY: min is the value stored after typing texts[0].
    double min, max, step;
    // SLIDER: shown at min and at max. PAIR: shown at min. LIST: the
    // labels. ENTRY: the text typed. TEXT: typed, then stored.
    std::vector<std::string> texts;
    std::function<std::atomic<bool> *(tvCore &)> flag; // null: no push
    uint8_t block;                                      // 0: in no block
    std::function<double(const std::vector<uint8_t> &)> wire;
    std::function<std::string(tvCore &)> getText = nullptr; // TEXT rows
    std::function<double(tvCore &)> mirror = nullptr;       // checked equal to get
};

struct PageTable {
    std::string name;
    std::function<void(tvCore &)> prepare;
    std::function<cfgFrame *(tvCore *&, QWidget *)> make;
    std::vector<PageRow> rows;
};

// Every page's table.
const std::vector<PageTable> &pageTables();

#endif
