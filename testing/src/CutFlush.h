#ifndef CUTFLUSH_H
#define CUTFLUSH_H

#include <map>
#include <string>
#include <vector>

// The files a log writer's flush leaves when a kill ends it after its append
// and before its clean-up: the log with the staged lines in it, and those
// lines still handed over beside their note. Taken from the real logger
// killed at each system call in turn until that state is met; where the
// machine lets no test trace a child, written as the logger names them.
class CutFlush
{
public:
    // A log the upload and the USB transfer take, as its writer keeps it.
    struct Kind {
        const char *file;
        bool compact;
        bool rotate;
    };
    static const std::vector<Kind> &kinds();

    // Path -> bytes (fileBytes::MISSING for a file that is not there).
    using Files = std::map<std::string, std::string>;

    // The log folder `logs` holding `before` (none when empty) and `staged`
    // waiting in the writer's staging file, flushed and killed after the
    // append. The folder's other files are left as they were.
    static Files afterAppend(const std::string &logs, const Kind &kind, const std::string &before,
                             const std::string &staged);
    // Writes them back, removing those that were missing.
    static void put(const Files &files);
    // The writer's own files for the log `file`: staging, hand-over, note.
    static std::vector<std::string> writerFiles(const std::string &file);
};

#endif
