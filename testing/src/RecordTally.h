#ifndef RECORDTALLY_H
#define RECORDTALLY_H

#include <map>
#include <string>

// Numbered test records ("<stamp>: <tag> <n>,...") and a count of how often
// each whole one appears across texts (a server's bodies, a log, a copy);
// a line naming a record that is not whole (torn or glued) counts as torn.
class RecordTally
{
public:
    static std::string record(const std::string &tag, int n);
    static std::string records(const std::string &tag, int from, int count);

    explicit RecordTally(std::string tag) : tag(std::move(tag)) {}
    void add(const std::string &text);
    int seen(int n) const;
    int torn() const { return tornLines; }
    // How many of records [0, count) appear other than once.
    int twice(int count) const;
    int lost(int count) const;

private:
    std::string tag;
    std::map<int, int> counts;
    int tornLines = 0;
};

#endif
