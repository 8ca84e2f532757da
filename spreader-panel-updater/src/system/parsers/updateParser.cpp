/*
 * Fills the update item lists from a JSON stream. A longer key that opens an object selects the
 * item, the one-letter keys inside it say what its strings are, and each string goes to every list
 * the item maps to. Files append entries and versions fill them in by position, so within an item
 * "f" has to come before "v".
 */
#include "updateParser.h"

updateParser::updateParser(updateCore *core) : sys(core) {}

bool updateParser::Null() { hasKey = false; return true; }
bool updateParser::Bool(bool) { hasKey = false; return true; }
bool updateParser::Int(int) { hasKey = false; return true; }
bool updateParser::Uint(unsigned) { hasKey = false; return true; }
bool updateParser::Int64(int64_t) { hasKey = false; return true; }
bool updateParser::Uint64(uint64_t) { hasKey = false; return true; }
bool updateParser::Double(double) { hasKey = false; return true; }
bool updateParser::EndObject(rapidjson::SizeType) { return true; }
bool updateParser::EndArray(rapidjson::SizeType) { return true; }

bool updateParser::Key(const char *str, rapidjson::SizeType length, bool)
{
    key.assign(str, length);
    index = 0;
    hasKey = true;
    return true;
}

bool updateParser::StartObject()
{
    // One-letter keys such as "f" and "v" never become the item, and neither does the empty key at
    // the outermost object.
    if (key.size() > 1)
        item = key;
    index = 0;
    return true;
}

bool updateParser::StartArray()
{
    index = 0;
    return true;
}

// Points straight into the core's own lists. A shared key such as "slave" yields four lists that
// receive the same entries, and an unknown key yields none, which makes String ignore its values.
std::vector<std::vector<updateCore::UPDATE_ITEM> *> updateParser::targets(const std::string &itemKey) const
{
    updateCore &c = *sys;
    if (itemKey == "kernel") return {&c.core.kernel.update.items};
    if (itemKey == "rootfs") return {&c.core.rootfs.update.items};
    if (itemKey == "updater") return {&c.core.updater.update.items};
    if (itemKey == "gui") return {&c.core.gui.update.items};
    if (itemKey == "drivers") return {&c.core.drivers.update.items};
    if (itemKey == "ctrl") return {&c.ctrl.base.update.items};
    if (itemKey == "master") return {&c.master.base.update.items};
    if (itemKey == "motor") return {&c.motor.base.update.items};
    if (itemKey == "wxsn") return {&c.wxsn.base.update.items};
    if (itemKey == "slave")
        return {&c.s1.base.update.items, &c.s2.base.update.items, &c.s3.base.update.items, &c.s4.base.update.items};
    if (itemKey == "mf")
        return {&c.mf1.base.update.items, &c.mf2.base.update.items, &c.mf3.base.update.items};
    return {};
}

bool updateParser::String(const char *str, rapidjson::SizeType length, bool)
{
    hasKey = false;
    std::vector<std::vector<updateCore::UPDATE_ITEM> *> lists = targets(item);
    if (lists.empty())
        return true;
    std::string text(str, length);
    if (key == "f") {
        citem.item = text;
        // Leaves the version empty until a "v" string reaches this entry.
        citem.version.clear();
        for (auto *l : lists)
            l->push_back(citem);
    } else if (key == "v") {
        // The first list decides, as all lists of a shared key grow together.
        if (index < lists.front()->size()) {
            // For "ctrl": {"f": ["a", "b"], "v": ["1", "2"]}, the key "v" resets index to 0, so
            // "1" goes to a and "2" to b. A third version would find index 2 not below size 2 and
            // be dropped.
            for (auto *l : lists) {
                if (index < l->size())
                    (*l)[index].version = text;
            }
            ++index;
        }
    }
    return true;
}
