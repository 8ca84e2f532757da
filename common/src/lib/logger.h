#ifndef LOGGER_H
#define LOGGER_H

#include "functs.h"

#include <atomic>
#include <functional>
#include <chrono>
#include <mutex>
#include <string>

// One program's log: lines are staged in "/tmp/" + file and appended to the
// log folder by log_file_process(), which also rotates the log file once it
// grows past its size limit, or, for a log kept without copies, drops its
// oldest lines.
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
    // Puts text (and CR LF) in front of the log file's lines: the first line
    // of a new log, ahead of lines that reached the file meanwhile; staged
    // lines follow at the next flush. Lines a cut-short flush had taken go in
    // first. False when it could not be written, or (with *busy set) when the
    // log folder stayed busy past waitMs (< 0: no bound).
    bool putFirst(const std::string &text, int waitMs = -1, bool *busy = nullptr);

    bool logFileExists(const std::string &file);
    // True when logPath + file is larger than maxFileSize.
    bool checkSize(const std::string &file);
    // Current local time in this log's format.
    std::string get_time();

    const std::string &getLogPath() const { return logPath; }
    const std::string &getLogFile() const { return logFile; }
    // The staging file under /tmp/ (system-root aware).
    std::string stagingPath() const;

    static const char *levelWord(int msgType);
    // text with every control character replaced by a space.
    static std::string oneLine(std::string text);

private:
    bool appendStaged(const std::string &line);
    // Where staged lines wait while they are appended to the log.
    std::string handOverPath() const;
    // Appends `from` to the log and removes it, noting the log's length first.
    bool handOver(const std::string &from, const std::string &logName);
    // Ends a hand-over a kill cut short: done when its lines are all in the
    // log, else the log is cut back to its noted length for a new try.
    void finishHandOver(const std::string &from, const std::string &logName);
    void flushStaged();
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
};

#endif
