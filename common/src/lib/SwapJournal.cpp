#include "SwapJournal.h"

#include "SysRoot.h"
#include "safeFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char HEADER[] = "tvswap 1\n";

std::function<void()> &beforeRename()
{
    static std::function<void()> hook;
    return hook;
}

bool present(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

std::string SwapJournal::path()
{
    return SysRoot::path("/trelvan/install.journal");
}

void SwapJournal::setBeforeRename(std::function<void()> hook)
{
    beforeRename() = std::move(hook);
}

bool SwapJournal::swap(const std::vector<std::string> &dests, std::string &why)
{
    std::vector<Entry> entries;
    std::string journal = HEADER;
    std::set<std::string> folders;
    for (const std::string &d : dests) {
        entries.push_back({d, present(d)});
        journal += (entries.back().existed ? "1" : "0") + d + '\0';
        if (folders.insert(d.substr(0, d.find_last_of('/'))).second)
            safeFile::syncFolder(d); // the staged files' names reach the disk before the journal names them
    }
    if (!safeFile::write(path(), journal, 0644, why)) {
        why = path() + " (" + why + ")";
        for (const Entry &e : entries)
            unlink(safeFile::tempFor(e.dest).c_str());
        return false;
    }
    size_t done = 0;
    for (; done < entries.size(); ++done) {
        const Entry &e = entries[done];
        const std::string kept = keptFor(e.dest);
        unlink(kept.c_str());
        if (e.existed && link(e.dest.c_str(), kept.c_str()) != 0) {
            why = e.dest + " (cannot keep the old file: " + strerror(errno) + ")";
            break;
        }
        if (beforeRename())
            beforeRename()();
        if (rename(safeFile::tempFor(e.dest).c_str(), e.dest.c_str()) != 0) {
            why = e.dest + " (" + strerror(errno) + ")";
            unlink(kept.c_str());
            break;
        }
    }
    if (done == entries.size()) {
        close(entries);
        return true;
    }
    // Each one renamed goes back to how it was before its rename, so that a
    // cut here still leaves a swap the next start can finish.
    for (size_t i = done; i-- > 0;) {
        const Entry &e = entries[i];
        const std::string staged = safeFile::tempFor(e.dest);
        if (e.existed) {
            link(e.dest.c_str(), staged.c_str());
            rename(keptFor(e.dest).c_str(), e.dest.c_str());
        } else {
            rename(e.dest.c_str(), staged.c_str());
        }
    }
    close(entries);
    for (const Entry &e : entries)
        unlink(safeFile::tempFor(e.dest).c_str());
    return false;
}

std::vector<SwapJournal::Entry> SwapJournal::read(bool &found)
{
    std::vector<Entry> entries;
    std::ifstream in(path(), std::ios::binary);
    found = in.is_open();
    if (!found)
        return entries;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    const size_t header = sizeof HEADER - 1;
    if (text.compare(0, header, HEADER) != 0)
        return entries;
    for (size_t pos = header; pos < text.size();) {
        const size_t end = text.find('\0', pos);
        if (end == std::string::npos || end - pos < 2 || (text[pos] != '0' && text[pos] != '1'))
            return {};
        entries.push_back({text.substr(pos + 1, end - pos - 1), text[pos] == '1'});
        pos = end + 1;
    }
    return entries;
}

std::string SwapJournal::recover()
{
    bool found = false;
    const std::vector<Entry> entries = read(found);
    if (!found)
        return "";
    std::string why;
    std::string report;
    if (forward(entries, why)) {
        report = "Finished an install cut short: " + std::to_string(entries.size()) + " files";
    } else {
        back(entries);
        report = "Undid an install cut short (" + why + "): " + std::to_string(entries.size()) + " files";
    }
    close(entries);
    return report;
}

bool SwapJournal::forward(const std::vector<Entry> &entries, std::string &why)
{
    for (const Entry &e : entries) {
        const std::string staged = safeFile::tempFor(e.dest);
        // Without its staged file an entry was renamed before the cut.
        if (!present(staged))
            continue;
        if (e.existed && !present(keptFor(e.dest)))
            link(e.dest.c_str(), keptFor(e.dest).c_str());
        if (rename(staged.c_str(), e.dest.c_str()) != 0) {
            why = e.dest + " (" + strerror(errno) + ")";
            return false;
        }
    }
    return true;
}

void SwapJournal::back(const std::vector<Entry> &entries)
{
    for (const Entry &e : entries) {
        if (e.existed) {
            if (present(keptFor(e.dest)))
                rename(keptFor(e.dest).c_str(), e.dest.c_str());
        } else {
            unlink(e.dest.c_str());
        }
        unlink(safeFile::tempFor(e.dest).c_str());
    }
}

void SwapJournal::close(const std::vector<Entry> &entries)
{
    std::set<std::string> folders;
    for (const Entry &e : entries) {
        unlink(keptFor(e.dest).c_str());
        if (folders.insert(e.dest.substr(0, e.dest.find_last_of('/'))).second)
            safeFile::syncFolder(e.dest);
    }
    // Only once every rename is on disk may the journal go.
    unlink(path().c_str());
    safeFile::syncFolder(path());
}
