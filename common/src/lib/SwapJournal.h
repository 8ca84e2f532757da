#ifndef SWAPJOURNAL_H
#define SWAPJOURNAL_H

#include <functional>
#include <string>
#include <vector>

// Puts files staged beside their targets (safeFile::tempFor) into place as one
// install. The list of targets reaches the disk before the first rename and
// goes only once every file is in place, so a swap that a power cut or a kill
// stops part-way is finished at the next start (recover) before the panel
// runs, never left half old, half new.
class SwapJournal
{
public:
    static std::string path();
    // The old file, kept under a second name until the swap is finished.
    static std::string keptFor(const std::string &dest) { return dest + ".tvold"; }

    // Renames every staged file over its target. False with `why` (the target
    // and the reason) when one could not be: then every target holds its old
    // file again and the staged files are gone, or, where an old file cannot
    // be put back either, the journal stays pending for recover. A journal
    // still pending is never written over: the swap is refused, its own
    // staged files dropped.
    static bool swap(const std::vector<std::string> &dests, std::string &why);
    // Finishes a swap left behind (or, where a file cannot be put in place,
    // puts every old one back), making a read-only file system it needs
    // writable meanwhile. Where neither can be done the journal stays for the
    // next try. Returns what it did, "" when there was nothing.
    static std::string recover();
    // True while a journal names a swap not yet finished or undone: the tree
    // it names may be half old, half new.
    static bool pending();

    // Called before each rename of a swap or its recovery (tests stop the process there).
    static void setBeforeRename(std::function<void()> hook);

private:
    struct Entry {
        std::string dest;
        bool existed;
    };
    // Empty with `why` set when the journal is torn or names a file it may not.
    static std::vector<Entry> read(bool &found, std::string &why);
    // Every staged file into place; the old ones kept until then are dropped.
    static bool forward(const std::vector<Entry> &entries, std::string &why);
    // Every target back to its old file, or to none where it had none; the
    // staged files and the journal are then dropped. False with `why` when
    // one cannot be put back: the journal and the files it needs then stay.
    static bool back(const std::vector<Entry> &entries, std::string &why);
    // Drops the kept files and the journal; false when the journal stays.
    static bool close(const std::vector<Entry> &entries);
};

#endif
