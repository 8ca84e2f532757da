#ifndef LOGGER_H
#define LOGGER_H

#include "FlushWorker.h"
#include "functs.h"

#include <atomic>
#include <functional>
#include <chrono>
#include <mutex>
#include <string>

// One program's log: lines are staged in "/tmp/" + file and appended to the
// log folder by log_file_process(), which also rotates the log file once it
// grows past its size limit, or, for a log kept without copies, drops its
// oldest lines. A flush may also be handed to the logger's own writer thread
// (requestFlush), so that a caller on a clock never waits for the log folder.
class logger
{
public:
    enum LOG_TYPE { LOG_ERROR = 0, LOG_WARNING = 1, LOG_NOTICE = 2 };

    // logDir ends in "/"; compact: "%Y%m%d%H%M%S" stamps without level;
    // rotate: keep ".0" ... ".4" copies; without, an oversized log keeps its
    // header and newest lines and drops the oldest.
    logger(const std::string &logDir, const std::string &file, int maxSize, bool compact, bool rotate);
    ~logger();
    logger(const logger &) = delete;
    logger &operator=(const logger &) = delete;

    // Echo every later log_item line to standard output.
    void debugMode();
    // Told (outside the logger's locks) what a flush had to drop.
    void setWarningSink(std::function<void(const std::string &)> sink);

    // How long a flush waits for the log folder before it leaves the lines
    // staged for the next one, and how long the last flush waits.
    static const int FLUSH_WAIT_MS = 300;
    static const int LAST_FLUSH_WAIT_MS = 5000;
    // The writer thread's wait for a busy log folder, and its pause before
    // it tries again.
    static const int WRITER_WAIT_MS = 1000;
    static const int WRITER_RETRY_MS = 1000;

    // Appends one line to the staging file; false when it could not be written.
    // Control characters in msg become spaces (a datalog record, compact, is
    // kept byte for byte): one call is one line.
    bool log_item(const std::string &msg, int msgType);
    // Appends the text alone (no time, no level, control characters as
    // spaces) and CR LF.
    bool write_text(const std::string &text);

    // Flush: staged lines go to the log folder, then the size check and rotation.
    // A flush killed at any step neither loses nor repeats a line at the next one.
    // A log folder another holder keeps busy past waitMs (< 0: no bound)
    // leaves the lines staged for the next flush.
    void log_file_process(int waitMs = FLUSH_WAIT_MS);
    // Hands the flush to the logger's writer thread and returns at once; the
    // writer tries again while the log folder stays busy.
    void requestFlush();
    // Waits up to waitMs until the flushes asked for are done; true when so.
    bool waitFlushed(int waitMs);

    // The line every log file of this logger begins with (the datalog's
    // header; text as write_text takes it). At each flush a log about to be
    // begun, or one that another program left beginning with a stamped line,
    // gets it in front of its lines, whatever order the writes met in.
    void setHeader(const std::string &text);
    // setHeader, and the next flush begins the log with the header even when
    // no line is staged (a new log after a clear). Returns at once; the
    // writer thread makes the flush.
    void startWithHeader(const std::string &text);

    bool logFileExists(const std::string &file);
    // True when logPath + file is larger than maxFileSize.
    bool checkSize(const std::string &file);
    // Current local time in this log's format.
    std::string get_time();

    const std::string &getLogPath() const { return logPath; }
    const std::string &getLogFile() const { return logFile; }
    // The staging file under /tmp/ (system-root aware).
    std::string stagingPath() const;

    // Where a flush keeps the staged lines it is appending to the log named
    // `file` (its name in the log folder); the note of the log's length
    // before the append is this path + ".at" while the append may be cut.
    static std::string handOverPathFor(const std::string &file);
    // Ends a flush of the log logName that a kill cut during or after its
    // append, as the writer's next flush would. Called, with the log folder's
    // lock held, by whatever is about to move or rewrite that log: the note's
    // length only holds for the log the append went to. True when no note is
    // left (the lines are in the log once, or not at all and still handed over).
    static bool settleHandOver(const std::string &logName);

    static const char *levelWord(int msgType);
    // text with every control character replaced by a space.
    static std::string oneLine(std::string text);

private:
    bool appendStaged(const std::string &line);
    // Where staged lines wait while they are appended to the log.
    std::string handOverPath() const;
    // Appends `from` to the log and removes it, noting the log's length first.
    bool handOver(const std::string &from, const std::string &logName);
    // Ends a hand-over a kill cut short: done when its lines follow the noted
    // length in the log; when only a part of them does (and nothing after),
    // that part is cut off again for a new try. A log whose bytes there are
    // not its lines (replaced or rewritten meanwhile) is never cut. False
    // when the note stays: the log or the lines could not be read.
    static bool finishHandOver(const std::string &from, const std::string &logName);
    // One flush; false when the log folder (or another flush) stayed busy
    // past waitMs and the lines wait staged.
    bool flush(int waitMs);
    // Appends the staged lines (and those a cut-short flush had taken); true
    // when the log begins with its header as asked.
    bool flushStaged(const std::string &header, bool headerOwed);
    // Puts the header in front of a log that is about to be begun or that
    // begins with a stamped line; `next` is what the flush appends first.
    // False when it could not be written.
    bool leadWithHeader(const std::string &logName, const std::string &header, bool owed, const std::string &next);
    // True when text begins with a line that log_item did not write (no time
    // stamp): a header.
    static bool startsWithHeader(const std::string &text);
    // Trims an over-long staging file to its newest lines.
    void boundStaging(const std::string &staging);
    // Takes the lock, waiting until deadline (waitMs < 0: as long as it takes); false when it gave up.
    static bool lockBy(std::unique_lock<std::mutex> &lock, int waitMs, std::chrono::steady_clock::time_point deadline);
    // Makes the log ".0", shifting the copies up to the first free slot
    // (".4" is dropped when all are taken); false (and nothing changed) when
    // a step fails or the log is no plain file.
    bool rotate(const std::string &logName);
    // Rewrites the log without its oldest lines, down to three quarters of
    // the limit; a first line that is no stamped line (a header) and the
    // newest line stay. Returns how many lines were dropped, -1 on failure.
    int dropOldest(const std::string &logName);

    std::string logPath;
    std::string logFile;
    std::atomic<bool> debug{false};
    int maxFileSize;
    bool compactFormat;
    bool canRotate;
    functs fnts{functs::CM_ALWAYS};
    // Serialises appends against the moves of the staging file; never held
    // while waiting for the log folder.
    std::mutex stageLock;
    // One flush or put-first at a time in this program.
    std::mutex flushLock;
    std::function<void(const std::string &)> warningSink;
    // The header and how many times a log was to start with it; given: how
    // many of those a flush has met.
    std::mutex headerLock;
    std::string header;
    unsigned long headerAsked = 0, headerGiven = 0;
    FlushWorker writer;
};

#endif
