#ifndef LOGGER_H
#define LOGGER_H

#include "functs.h"

#include <atomic>
#include <mutex>
#include <string>

// One program's log: lines are staged in "/tmp/" + file and appended to the
// log folder by log_file_process(), which also rotates or deletes the log file
// once it grows past its size limit.
class logger
{
public:
    enum LOG_TYPE { LOG_ERROR = 0, LOG_WARNING = 1, LOG_NOTICE = 2 };

    // logDir ends in "/"; compact: "%Y%m%d%H%M%S" stamps without level;
    // rotate: keep ".0" ... ".4" copies instead of deleting an oversized log.
    logger(const std::string &logDir, const std::string &file, int maxSize, bool compact, bool rotate);
    ~logger();
    logger(const logger &) = delete;
    logger &operator=(const logger &) = delete;

    // Echo every later log_item line to standard output.
    void debugMode();

    // Appends one line to the staging file; false when it could not be written.
    bool log_item(const std::string &msg, int msgType);
    // Appends the text alone (no time, no level) and CR LF.
    bool write_text(const std::string &text);

    // Flush: staged lines go to the log folder, then the size check and rotation.
    // A flush killed at any step neither loses nor repeats a line at the next one.
    void log_file_process();
    // Puts text (and CR LF) in front of the log file's lines: the first line
    // of a new log, ahead of lines that reached the file meanwhile; staged
    // lines follow at the next flush. False when it could not be written.
    bool putFirst(const std::string &text);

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
    // Makes the log ".0", shifting the copies up to the first free slot
    // (".4" is dropped when all are taken); false (and nothing changed) when
    // a step fails or the log is no plain file.
    bool rotate(const std::string &logName);

    std::string logPath;
    std::string logFile;
    std::atomic<bool> lockWrite{false};
    std::atomic<bool> debug{false};
    int maxFileSize;
    bool compactFormat;
    bool canRotate;
    functs fnts{functs::CM_ALWAYS};
    // Serialises appends against the hand-over of the staging file.
    std::mutex stageLock;
};

#endif
