#ifndef LOGSNAPSHOT_H
#define LOGSNAPSHOT_H

#include <cstddef>
#include <string>
#include <sys/stat.h>

// The snapshot of a log file that an upload sends. The file is moved aside
// so that lines appended meanwhile go into a new file; after the upload the
// unsent part goes back in front of them. Both steps hold the log folder's
// lock, which every log writer takes for its appends, so no line is lost.
//
// Each step leaves a note beside the snapshot before it changes a file, so
// that a put-back cut short by a kill or a power cut and run again at the
// next start ends as a whole one would: every line in the log once, and what
// the server took not put back.
class LogSnapshot
{
public:
    enum class Taken {
        TAKEN,   // moved aside and read whole
        MISSING, // no such file (nothing to send)
        REFUSED  // an earlier snapshot is still aside, or it could not be moved or read
    };

    // What reached the server: the first `sent` bytes of the snapshot, of
    // which the first `head` (its header) stay in front of the unsent rest.
    struct Progress {
        size_t sent = 0;
        size_t head = 0;
    };

    // Moves `file` to `aside`; `sent` receives its bytes. A snapshot that
    // can't be read is put back at once.
    static Taken setAside(const std::string &file, const std::string &aside, std::string &sent);
    // Notes beside `aside` that the server took `done`: a put-back after a
    // restart leaves it out. False when the note could not be written.
    static bool markSent(const std::string &aside, const Progress &done);
    // Puts the snapshot, less what the server took (as noted by markSent),
    // back in front of what `file` holds now, and removes `aside`. Without
    // `aside` nothing is left to do (true). False when it could not be
    // written (a full disk): the snapshot stays aside for a later try.
    static bool putBack(const std::string &file, const std::string &aside);
    // The same with the progress given rather than noted.
    static bool putBack(const std::string &file, const std::string &aside, const Progress &done);

    // A snapshot left aside (its put-back could not be written: a full
    // disk): `text` receives it whole and `done` what the server took of it,
    // so that its rest goes straight from where it lies; a putBack with all
    // of it sent removes it. MISSING when none is aside.
    static Taken readHeld(const std::string &file, const std::string &aside, std::string &text, Progress &done);

    // The notes a put-back keeps beside the snapshot.
    static std::string sentNote(const std::string &aside) { return aside + ".sent"; }
    static std::string appendNote(const std::string &aside) { return aside + ".at"; }

private:
    // With the log folder's lock held.
    static bool putBackHeld(const std::string &file, const std::string &aside, const Progress *given);
    // Undoes an append behind the snapshot that a kill cut short; st
    // follows. False when it could not be undone.
    static bool undoCutAppend(const std::string &aside, struct stat &st);
    // What the sent note says of the snapshot `st` describes, else nothing.
    static Progress notedProgress(const std::string &aside, const struct stat &st);
};

#endif
