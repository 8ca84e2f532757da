#include "logger.h"

#include "LogFolderLock.h"
#include "LogSizes.h"
#include "SysRoot.h"
#include "safeFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <iostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

logger::logger(const std::string &logDir, const std::string &file, int maxSize, bool compact, bool rotate)
    : logPath(logDir), logFile(file), maxFileSize(maxSize), compactFormat(compact), canRotate(rotate)
{
}

logger::~logger()
{
    if (!compactFormat)
        log_item("Saving Log: " + logFile, LOG_NOTICE);
    log_file_process(LAST_FLUSH_WAIT_MS);
}

void logger::debugMode()
{
    debug = true;
}

void logger::setWarningSink(std::function<void(const std::string &)> sink)
{
    std::lock_guard<std::mutex> flush(flushLock);
    warningSink = std::move(sink);
}

std::string logger::oneLine(std::string text)
{
    // Text from outside (a profile, a remote peer) could otherwise end the
    // line and write one of its own.
    for (char &c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            c = ' ';
    }
    return text;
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
    int fd = ::open(stagingPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::cout << "Could not open Log File!" << std::endl;
        return false;
    }
    const std::string out = line + "\r\n";
    // A line that does not fit is taken back whole: no half line for the next to follow.
    bool ok = safeFile::append(fd, out.data(), out.size());
    ok = (::close(fd) == 0) && ok;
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
    line += compactFormat ? msg : oneLine(msg);
    if (debug) {
        std::cout << line << std::endl;
        std::cout.flush();
    }
    return appendStaged(line);
}

bool logger::write_text(const std::string &text)
{
    return appendStaged(oneLine(text));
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
    std::string kept;
    // A datalog file holds records only.
    if (!compactFormat)
        kept = get_time() + " [" + levelWord(LOG_WARNING) + "]: Older log lines dropped: the log folder could not be written\r\n";
    kept += text.substr(cut);
    // Replaced whole: when /tmp can't take the shorter file, the longer one stays.
    std::string error;
    (void)safeFile::write(staging, kept, 0644, error);
}

bool logger::rotate(const std::string &logName)
{
    // The log itself: a link in its place is no log, and shifting the copies
    // for it would push one out at every flush.
    auto kindOf = [](const std::string &path) -> mode_t {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
    };
    if (kindOf(logName) != S_IFREG)
        return false;
    const std::string base = logName + ".";
    const std::string dropped = base + "4~";
    // The oldest copy a rotation cut short had set aside to drop.
    (void)unlink(dropped.c_str());
    // Copies move up only as far as the first slot without one, so a gap (a
    // rotation cut short leaves one) is filled rather than a copy dropped.
    int gap = 0;
    while (gap <= 4 && kindOf(base + std::to_string(gap)) == S_IFREG)
        ++gap;
    std::vector<std::pair<std::string, std::string>> moves;
    if (gap > 4) {
        gap = 4;
        moves.push_back({base + "4", dropped});
    } else if (kindOf(base + std::to_string(gap)) == S_IFDIR) {
        return false; // a folder where a copy must go
    }
    for (int n = gap - 1; n >= 0; --n)
        moves.push_back({base + std::to_string(n), base + std::to_string(n + 1)});
    moves.push_back({logName, base + "0"});
    // Renames need no room on the disk, and each one done is undone when a
    // later one fails: a rotation either happens whole or changes nothing.
    for (size_t i = 0; i < moves.size(); ++i) {
        if (::rename(moves[i].first.c_str(), moves[i].second.c_str()) != 0) {
            while (i-- > 0)
                (void)::rename(moves[i].second.c_str(), moves[i].first.c_str());
            return false;
        }
    }
    (void)unlink(dropped.c_str());
    safeFile::syncFolder(logName);
    return true;
}

std::string logger::handOverPath() const
{
    return stagingPath() + ".handover";
}

bool logger::handOver(const std::string &from, const std::string &logName)
{
    // The log as it was before the append: after a kill, the next flush tells
    // from it whether the lines went in, in part, or not at all.
    const std::string journal = from + ".at";
    struct stat st;
    std::string mark = "0 0";
    if (lstat(logName.c_str(), &st) == 0)
        mark = std::to_string(st.st_ino) + " " + std::to_string(st.st_size);
    std::string error;
    if (!safeFile::write(journal, mark, 0644, error))
        return false;
    if (!fnts.copyFile(from, logName, false, true)) {
        (void)unlink(journal.c_str());
        return false;
    }
    (void)unlink(from.c_str());
    (void)unlink(journal.c_str());
    return true;
}

void logger::finishHandOver(const std::string &from, const std::string &logName)
{
    const std::string journal = from + ".at";
    if (!fnts.isFile(from)) {
        (void)unlink(journal.c_str());
        return;
    }
    unsigned long long ino = 0, before = 0;
    std::ifstream in(journal);
    const bool marked = static_cast<bool>(in >> ino >> before);
    in.close();
    struct stat st;
    // Only this logger appends to its log, so its length tells how far the
    // cut-short append got; a log that was missing before may be new.
    if (marked && lstat(logName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (ino == 0 || st.st_ino == ino)) {
        const unsigned long long size = static_cast<unsigned long long>(st.st_size);
        const unsigned long long staged = static_cast<unsigned long long>(fnts.getFileSize(from));
        if (size >= before + staged) {
            (void)unlink(from.c_str());
            (void)unlink(journal.c_str());
            return;
        }
        if (size > before)
            (void)::truncate(logName.c_str(), static_cast<off_t>(before));
    }
    (void)unlink(journal.c_str());
}

void logger::flushStaged()
{
    // The caller holds flushLock and the log folder; stageLock is taken only
    // where the staging file itself moves or is rewritten.
    const std::string staging = stagingPath();
    const std::string handover = handOverPath();
    const std::string logName = logPath + logFile;
    finishHandOver(handover, logName);
    // Lines a cut-short flush had taken go in before the newer ones.
    if (fnts.isFile(handover) && !handOver(handover, logName)) {
        boundStaging(handover);
        std::lock_guard<std::mutex> guard(stageLock);
        if (fnts.isFile(staging))
            boundStaging(staging);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(stageLock);
        if (!fnts.isFile(staging))
            return;
        // Taken aside first, so that a kill leaves the lines under a name of
        // their own, never mixed with lines staged after the restart.
        if (::rename(staging.c_str(), handover.c_str()) != 0) {
            boundStaging(staging);
            return;
        }
    }
    // Lines logged from here on start a new staging file.
    if (handOver(handover, logName))
        return;
    // The staged lines stay until they are safely in the log folder: back
    // under their name when no newer ones came, else aside, ahead of them.
    std::lock_guard<std::mutex> guard(stageLock);
    if (!fnts.isFile(staging) && ::rename(handover.c_str(), staging.c_str()) == 0)
        boundStaging(staging);
    else
        boundStaging(handover);
}

int logger::dropOldest(const std::string &logName)
{
    std::ifstream in(logName, std::ios::in | std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return -1;
    in.close();
    // Every line log_item writes begins with its time stamp; a first line
    // that does not is the header the file was started with.
    size_t head = 0;
    if (!text.empty() && (text[0] < '0' || text[0] > '9')) {
        const size_t eol = text.find("\r\n");
        head = eol == std::string::npos ? text.size() : eol + 2;
    }
    const size_t target = LogSizes::trimTarget(maxFileSize);
    size_t cut = head;
    int dropped = 0;
    while (head + (text.size() - cut) > target) {
        const size_t eol = text.find("\r\n", cut);
        // The newest line always stays.
        if (eol == std::string::npos || eol + 2 >= text.size())
            break;
        cut = eol + 2;
        ++dropped;
    }
    if (dropped == 0)
        return 0;
    // Replaced whole (temporary file and rename): a kill or a full disk
    // leaves the log as it was.
    std::string error;
    if (!safeFile::write(logName, text.substr(0, head) + text.substr(cut), 0774, error, false))
        return -1;
    return dropped;
}

bool logger::lockBy(std::unique_lock<std::mutex> &lock, int waitMs, std::chrono::steady_clock::time_point deadline)
{
    if (waitMs < 0) {
        lock.lock();
        return true;
    }
    // Polled: a timed lock's wait is one the thread checker can't see.
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void logger::log_file_process(int waitMs)
{
    const std::string logName = logPath + logFile;
    std::string warning;
    std::function<void(const std::string &)> sink;
    {
        // One wait for both locks.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        std::unique_lock<std::mutex> flush(flushLock, std::defer_lock);
        if (!lockBy(flush, waitMs, deadline))
            return; // another flush or a put-first runs: the lines stay staged
        using std::chrono::milliseconds;
        const long long rest =
            std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        const int left = waitMs < 0 ? -1 : static_cast<int>(std::max(0LL, rest));
        // Other programs may rewrite the log file (an upload's put-back): they
        // take the same lock, so no line is appended into a file being
        // replaced. Writers meanwhile keep staging their lines.
        LogFolderLock folderLock(logPath, left);
        if (folderLock.busy()) {
            // The lines wait in /tmp (memory on the board): kept bounded
            // however long the folder stays busy.
            std::lock_guard<std::mutex> guard(stageLock);
            if (fnts.isFile(stagingPath()))
                boundStaging(stagingPath());
            return;
        }
        flushStaged();

        if (checkSize(logFile)) {
            if (canRotate) {
                (void)rotate(logName);
            } else {
                // Transfers and uploads read this file alone: no copies, and
                // never deleted whole.
                const int dropped = dropOldest(logName);
                if (dropped > 0)
                    warning = logFile + " passed its size limit: " + std::to_string(dropped) +
                              " oldest records dropped";
                else if (dropped < 0)
                    warning = logFile + " passed its size limit and could not be shortened";
            }
        }
        sink = warningSink;
    }
    // Told with no lock held: the sink may be another logger.
    if (warning.empty())
        return;
    if (sink)
        sink(warning);
    else
        std::cout << warning << std::endl;
}

bool logger::putFirst(const std::string &text, int waitMs, bool *busy)
{
    if (busy)
        *busy = false;
    // Lines are still staged while it waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::unique_lock<std::mutex> flush(flushLock, std::defer_lock);
    if (!lockBy(flush, waitMs, deadline)) {
        if (busy)
            *busy = true;
        return false;
    }
    const long long rest = std::chrono::duration_cast<std::chrono::milliseconds>(
                               deadline - std::chrono::steady_clock::now()).count();
    LogFolderLock folderLock(logPath, waitMs < 0 ? -1 : static_cast<int>(std::max(0LL, rest)));
    if (folderLock.busy()) {
        if (busy)
            *busy = true;
        return false;
    }
    const std::string logName = logPath + logFile;
    // A flush cut short (a power cut) finishes first: its journal describes
    // the log as that flush left it, not as the header would.
    const std::string handover = handOverPath();
    finishHandOver(handover, logName);
    if (fnts.isFile(handover) && !handOver(handover, logName))
        return false;
    std::string kept;
    if (fnts.isFile(logName)) {
        std::ifstream in(logName, std::ios::in | std::ios::binary);
        kept.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof())
            return false;
    }
    std::string error;
    return safeFile::write(logName, oneLine(text) + "\r\n" + kept, 0774, error, false);
}
