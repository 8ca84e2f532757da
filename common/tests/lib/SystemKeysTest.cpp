/*
 * Feeds a table of keys and values through SystemKeys by way of a real file. Each row rewrites
 * keys.cfg under the test's TempRoot, parses it afresh with ConfigFile and reads its one key as a
 * line speed or as a path. The row then checks the value returned and whether a note was left that
 * names the key.
 */
#include "ConfigFile.h"
#include "SystemKeys.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <fstream>

// The folder and serial-line keys of hx3.cfg, as each program reads them: a
// value left empty or naming no speed keeps the program's default and says so.
TEST(SystemKeys, EmptyOrUnusableKeysKeepTheDefault)
{
    const struct {
        const char *key;
        const char *value; // nullptr: key absent
        bool speed;        // read as a line speed, else as a path
        std::string want;
        bool noted;
    } rows[] = {
        {"dir", nullptr, false, "/fallback/", false},
        {"dir", "", false, "/fallback/", true},
        {"dir", "   ", false, "/fallback/", true},
        {"dir", "/data/", false, "/data/", false},
        {"up_mbus", "", false, "/fallback/", true},
        {"up_mbus", "/dev/ttyS3", false, "/dev/ttyS3", false},
        {"up_wifi", "", false, "/fallback/", true},
        {"ub_mbus", nullptr, true, "460800", false},
        {"ub_mbus", "", true, "460800", true},
        {"ub_mbus", "0", true, "460800", true},
        {"ub_mbus", "fast", true, "460800", true},
        {"ub_mbus", "500000", true, "460800", true},
        {"ub_mbus", "115200x", true, "460800", true},
        {"ub_mbus", "-9600", true, "460800", true},
        {"ub_mbus", "99999999999999", true, "460800", true},
        {"ub_mbus", "921600", true, "921600", false},
        {"ub_wifi", "", true, "460800", true},
        {"ub_wifi", "0", true, "460800", true},
        {"ub_wifi", "garbage", true, "460800", true},
        {"ub_wifi", "9600", true, "9600", false},
    };
    TempRoot root;
    const std::string cfg = root.path("/trelvan/config/keys.cfg");
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.key) + " = " + (row.value ? row.value : "(absent)"));
        {
            // Opening truncates the previous row's file, and leaving this block closes it, so the
            // text is flushed before ConfigFile reads it.
            std::ofstream out(cfg);
            // A null value writes no line at all: an absent key must stay silent, while an empty
            // one must leave a note.
            if (row.value)
                out << row.key << " = " << row.value << "\n";
            out << "EndConfigFile\n";
        }
        const ConfigFile file(cfg);
        std::vector<std::string> notes;
        // Speeds become text to share the want column; 500000 is all digits, yet must give 460800.
        const std::string got = row.speed ? std::to_string(SystemKeys::lineSpeed(file, row.key, 460800, notes))
                                          : SystemKeys::path(file, row.key, "/fallback/", notes);
        EXPECT_EQ(got, row.want);
        // Fatal on a mismatch, because notes[0] below needs an entry to exist.
        ASSERT_EQ(notes.size(), row.noted ? 1u : 0u);
        if (row.noted) {
            EXPECT_NE(notes[0].find(row.key), std::string::npos) << notes[0];
        }
    }
}
