#include "logger.h"

#include "LogFolderLock.h"
#include "SysRoot.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <iostream>
#include <unistd.h>

logger::logger(const std::string &logDir, const std::string &file, int maxSize, bool compact, bool rotate)
    : logPath(logDir), logFile(file), maxFileSize(maxSize), compactFormat(compact), canRotate(rotate)
{
}

logger::~logger()
{
    if (!compactFormat)
        log_item("Saving Log: " + logFile, LOG_NOTICE);
    log_file_process();
}

void logger::debugMode()
{
    debug = true;
}

const char *logger::levelWord(int msgType)
{
    switch (msgType) {
    case LOG_ERROR:
        return "Error";
    case LOG_WARNING:
        return "Warning";
    default:
        return "Notice";
    }
}

std::string logger::stagingPath() const
{
    return SysRoot::path("/tmp/" + logFile);
}

std::string logger::get_time()
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char buf[64];
    size_t n = strftime(buf, sizeof buf, compactFormat ? "%Y%m%d%H%M%S" : "%m-%d-%Y %H:%M:%S %z", &local);
    return std::string(buf, n);
}

bool logger::appendStaged(const std::string &line)
{
    // Held across the append so a flush never moves the staging file mid-line.
    std::lock_guard<std::mutex> guard(stageLock);
    FILE *f = fopen(stagingPath().c_str(), "a");
    if (!f) {
        std::cout << "Could not open Log File!" << std::endl;
        return false;
    }
    std::string out = line + "\r\n";
    bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    ok = (fclose(f) == 0) && ok;
    return ok;
}

bool logger::log_item(const std::string &msg, int msgType)
{
    std::string line = get_time();
    if (!compactFormat) {
        line += " [";
        line += levelWord(msgType);
        line += "]";
    }
    line += ": ";
    line += msg;
    if (debug) {
        std::cout << line << std::endl;
        std::cout.flush();
    }
    return appendStaged(line);
}

bool logger::write_text(const std::string &text)
{
    return appendStaged(text);
}

bool logger::logFileExists(const std::string &file)
{
    return fnts.isFile(logPath + file);
}

bool logger::checkSize(const std::string &file)
{
    return fnts.getFileSize(logPath + file) > maxFileSize;
}

void logger::boundStaging(const std::string &staging)
{
    // The log folder can't take the lines: keep only the newest ones, so that
    // /tmp (memory on the board) does not fill up.
    const int limit = maxFileSize > 0 ? maxFileSize : 1;
    if (fnts.getFileSize(staging) <= limit)
        return;
    std::ifstream in(staging, std::ios::in | std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    size_t cut = text.size() > static_cast<size_t>(limit / 2) ? text.size() - limit / 2 : 0;
    const size_t eol = text.find("\r\n", cut);
    cut = eol == std::string::npos ? text.size() : eol + 2;
    std::ofstream out(staging, std::ios::out | std::ios::trunc | std::ios::binary);
    // A datalog file holds records only.
    if (!compactFormat)
        out << get_time() << " [" << levelWord(LOG_WARNING) << "]: Older log lines dropped: the log folder could not be written\r\n";
    out << text.substr(cut);
}

void logger::log_file_process()
{
    const std::string staging = stagingPath();
    const std::string logName = logPath + logFile;
    // Writers wait for the hand-over instead of losing their lines.
    std::lock_guard<std::mutex> guard(stageLock);
    // Other programs may rewrite the log file (an upload's put-back): they
    // take the same lock, so no line is appended into a file being replaced.
    LogFolderLock folderLock(logPath);
    lockWrite = true;
    if (fnts.isFile(staging)) {
        // The staged lines stay until they are safely in the log folder.
        if (fnts.copyFile(staging, logName, false, true))
            unlink(staging.c_str());
        else
            boundStaging(staging);
    }

    if (checkSize(logFile)) {
        if (canRotate) {
            const std::string base = logName + ".";
            if (fnts.isFile(base + "4"))
                unlink((base + "4").c_str());
            for (int n = 3; n >= 0; --n) {
                std::string from = base + std::to_string(n);
                if (fnts.isFile(from))
                    fnts.copyFile(from, base + std::to_string(n + 1), false);
            }
            // Without its copy the log is kept rather than lost.
            if (fnts.copyFile(logName, base + "0", false))
                unlink(logName.c_str());
        } else {
            unlink(logName.c_str());
        }
    }
    lockWrite = false;
}
