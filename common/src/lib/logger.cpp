#include "logger.h"

#include "FrontCut.h"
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

namespace {

// The first byte of a file, or nothing when it is empty or missing.
std::string firstByteOf(const std::string &path)
{
    // Never through a link nor waiting on a FIFO put in a log's place: the
    // log folder's lock is held.
    const int fd = safeFile::openPlain(path, O_RDONLY);
    if (fd < 0)
        return std::string();
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    ::close(fd);
    return n == 1 ? std::string(1, c) : std::string();
}

} // namespace

logger::logger(const std::string &logDir, const std::string &file, int maxSize, bool compact, bool rotate)
    : logPath(logDir), logFile(file), maxFileSize(maxSize), compactFormat(compact), canRotate(rotate),
      writer([this] { return flush(WRITER_WAIT_MS); }, WRITER_RETRY_MS)
{
}

logger::~logger()
{
    // The writer's flush in progress ends first; what it still owed goes
    // with the last flush.
    writer.stop();
    if (!compactFormat)
        log_item("Saving Log: " + logFile, LOG_NOTICE);
    log_file_process(LAST_FLUSH_WAIT_MS);
}

void logger::requestFlush()
{
    writer.request();
}

bool logger::waitFlushed(int waitMs)
{
    return writer.waitIdle(waitMs);
}

void logger::setHeader(const std::string &text)
{
    std::lock_guard<std::mutex> guard(headerLock);
    header = oneLine(text);
}

void logger::startWithHeader(const std::string &text)
{
    {
        std::lock_guard<std::mutex> guard(headerLock);
        header = oneLine(text);
        ++headerAsked;
    }
    writer.request();
}

bool logger::startsWithHeader(const std::string &text)
{
    // Every line log_item writes begins with its time stamp.
    return !text.empty() && (text[0] < '0' || text[0] > '9');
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
    // A cut of the staged lines that a kill ended partway is finished first.
    (void)FrontCut::finish(stagingPath());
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
    // Replaced whole, so that a kill leaves the lines as they were. A full
    // /tmp has no room for the new file: the oldest lines are then cut out
    // where they lie, which frees their room for the notice.
    std::string error;
    if (safeFile::write(staging, kept, 0644, error) || !FrontCut::noRoom(errno) || !FrontCut::cut(staging, 0, cut) ||
        compactFormat)
        return;
    const std::string notice = kept.substr(0, kept.size() - (text.size() - cut));
    const int fd = safeFile::openPlain(staging, O_WRONLY | O_APPEND);
    if (fd >= 0) {
        (void)safeFile::append(fd, notice.data(), notice.size());
        ::close(fd);
    }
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

std::string logger::handOverPathFor(const std::string &file)
{
    return SysRoot::path("/tmp/" + file) + ".handover";
}

std::string logger::handOverPath() const
{
    return handOverPathFor(logFile);
}

bool logger::settleHandOver(const std::string &logName)
{
    const size_t slash = logName.rfind('/');
    const std::string file = slash == std::string::npos ? logName : logName.substr(slash + 1);
    return finishHandOver(handOverPathFor(file), logName);
}

bool logger::handOver(const std::string &from, const std::string &logName)
{
    // The log's length before the append: after a kill, the next flush tells
    // from the bytes past it whether the lines went in, in part, or not at all.
    const std::string journal = from + ".at";
    struct stat st;
    std::string mark = "0";
    if (lstat(logName.c_str(), &st) == 0)
        mark = std::to_string(st.st_size);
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

bool logger::finishHandOver(const std::string &from, const std::string &logName)
{
    const std::string journal = from + ".at";
    auto noteGone = [&] {
        struct stat note;
        return ::lstat(journal.c_str(), &note) != 0 && errno == ENOENT;
    };
    auto dropNote = [&] {
        (void)unlink(journal.c_str());
        return noteGone();
    };
    if (noteGone())
        return true;
    (void)FrontCut::finish(from);
    struct stat st;
    if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return dropNote();
    // The length is the note's last number (an older note led with the
    // log's inode, which a file made meanwhile may have been given again).
    unsigned long long before = 0;
    bool marked = false;
    {
        std::ifstream in(journal);
        for (unsigned long long v; in >> v;) {
            before = v;
            marked = true;
        }
    }
    if (!marked)
        return dropNote();
    std::ifstream staged(from, std::ios::in | std::ios::binary);
    const std::string lines((std::istreambuf_iterator<char>(staged)), std::istreambuf_iterator<char>());
    const bool readWhole = staged.is_open() && !staged.bad();
    staged.close();
    if (!readWhole)
        return false; // undecided: the log is not to be moved meanwhile
    const int fd = ::open(logName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // No log: nothing of the lines is in one here.
        return errno == ENOENT ? dropNote() : false;
    }
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > before) {
        // What follows the note, read through the descriptor that may cut it.
        const size_t after = static_cast<size_t>(static_cast<unsigned long long>(st.st_size) - before);
        std::string tail(std::min(after, lines.size()), '\0');
        size_t got = 0;
        while (got < tail.size()) {
            const ssize_t n = ::pread(fd, &tail[got], tail.size() - got, static_cast<off_t>(before + got));
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got == tail.size() && lines.compare(0, tail.size(), tail) == 0) {
            if (tail.size() == lines.size()) {
                // All in: the flush was cut after its append.
                ::close(fd);
                (void)unlink(from.c_str());
                return dropNote();
            }
            // A part of its lines and nothing else: cut off for a new try.
            if (::ftruncate(fd, static_cast<off_t>(before)) != 0) {
                ::close(fd);
                return false;
            }
        }
    }
    ::close(fd);
    return dropNote();
}

bool logger::leadWithHeader(const std::string &logName, const std::string &head, bool owed, const std::string &next)
{
    if (head.empty())
        return true;
    const std::string first = firstByteOf(logName);
    if (first.empty()) {
        // A log about to be begun: by the header, unless its first lines are one.
        if (!owed && (next.empty() || startsWithHeader(next)))
            return true;
    } else if (startsWithHeader(first)) {
        return true;
    }
    std::string kept;
    if (!first.empty() && !safeFile::readPlain(logName, kept))
        return false;
    // Replaced whole (temporary file and rename): a kill or a full disk
    // leaves the log as it was.
    std::string error;
    return safeFile::write(logName, head + "\r\n" + kept, 0774, error, false);
}

bool logger::flushStaged(const std::string &head, bool headerOwed)
{
    // The caller holds flushLock and the log folder; stageLock is taken only
    // where the staging file itself moves or is rewritten.
    const std::string staging = stagingPath();
    const std::string handover = handOverPath();
    const std::string logName = logPath + logFile;
    if (!finishHandOver(handover, logName)) {
        // Undecided whether the lines a cut flush took are in the log: no
        // line goes in behind them until it is.
        std::lock_guard<std::mutex> guard(stageLock);
        if (fnts.isFile(staging))
            boundStaging(staging);
        return false;
    }
    // The header goes in ahead of the first lines appended; checked again
    // before each append, as it is what that append begins with.
    bool headed = true;
    auto lead = [&](const std::string &next) {
        headed = leadWithHeader(logName, head, headerOwed, next) && headed;
    };
    {
        std::string next = firstByteOf(handover);
        if (next.empty()) {
            std::lock_guard<std::mutex> guard(stageLock);
            next = firstByteOf(staging);
        }
        lead(next);
    }
    // Lines a cut-short flush had taken go in before the newer ones.
    if (fnts.isFile(handover) && !handOver(handover, logName)) {
        boundStaging(handover);
        std::lock_guard<std::mutex> guard(stageLock);
        if (fnts.isFile(staging))
            boundStaging(staging);
        return headed;
    }
    {
        std::lock_guard<std::mutex> guard(stageLock);
        (void)FrontCut::finish(staging);
        if (!fnts.isFile(staging))
            return headed;
        // Taken aside first, so that a kill leaves the lines under a name of
        // their own, never mixed with lines staged after the restart.
        if (::rename(staging.c_str(), handover.c_str()) != 0) {
            boundStaging(staging);
            return headed;
        }
    }
    // Lines logged from here on start a new staging file.
    lead(firstByteOf(handover));
    if (handOver(handover, logName))
        return headed;
    // The staged lines stay until they are safely in the log folder: back
    // under their name when no newer ones came, else aside, ahead of them.
    std::lock_guard<std::mutex> guard(stageLock);
    if (!fnts.isFile(staging) && ::rename(handover.c_str(), staging.c_str()) == 0)
        boundStaging(staging);
    else
        boundStaging(handover);
    return headed;
}

int logger::dropOldest(const std::string &logName)
{
    std::string text;
    if (!safeFile::readPlain(logName, text))
        return -1;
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
    // Replaced whole (temporary file and rename): a kill leaves the log as
    // it was. A full disk has no room for the new file: the oldest lines are
    // then cut out where they lie, which is what frees the room.
    std::string error;
    if (!safeFile::write(logName, text.substr(0, head) + text.substr(cut), 0774, error, false) &&
        !(FrontCut::noRoom(errno) && FrontCut::cut(logName, head, cut)))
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
    (void)flush(waitMs);
}

bool logger::flush(int waitMs)
{
    const std::string logName = logPath + logFile;
    std::string warning;
    std::function<void(const std::string &)> sink;
    {
        // One wait for both locks.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        std::unique_lock<std::mutex> flushGuard(flushLock, std::defer_lock);
        if (!lockBy(flushGuard, waitMs, deadline)) {
            // Another flush runs (it may be waiting for a busy folder): the
            // lines stay staged, bounded as below.
            std::lock_guard<std::mutex> guard(stageLock);
            if (fnts.isFile(stagingPath()))
                boundStaging(stagingPath());
            return false;
        }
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
            return false;
        }
        // Neither a link nor a FIFO in the log's place is written, and a trim
        // a kill cut short is finished before any line goes in behind it.
        if (!safeFile::plainOrMissing(logName) || !FrontCut::finish(logName)) {
            std::lock_guard<std::mutex> guard(stageLock);
            if (fnts.isFile(stagingPath()))
                boundStaging(stagingPath());
            return false;
        }
        std::string head;
        unsigned long asked;
        bool owed;
        {
            std::lock_guard<std::mutex> guard(headerLock);
            head = header;
            asked = headerAsked;
            owed = headerAsked != headerGiven;
        }
        if (flushStaged(head, owed)) {
            std::lock_guard<std::mutex> guard(headerLock);
            headerGiven = std::max(headerGiven, asked);
        }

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
        return true;
    if (sink)
        sink(warning);
    else
        std::cout << warning << std::endl;
    return true;
}
