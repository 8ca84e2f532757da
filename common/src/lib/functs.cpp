#include "functs.h"

#include "safeFile.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// ---- text ----

std::string functs::join(const std::vector<std::string> &cont, char separator) const
{
    std::string out;
    for (const auto &s : cont) {
        out += s;
        out += separator;
    }
    return out;
}

std::vector<std::string> functs::split(const std::string &strValue, char separator) const
{
    return split(strValue, std::string(1, separator));
}

std::vector<std::string> functs::split(const std::string &strValue, const std::string &separator) const
{
    std::vector<std::string> out;
    if (separator.empty())
        return out;
    size_t pos = strValue.find(separator);
    if (pos == std::string::npos)
        return out;
    size_t start = 0;
    while (pos != std::string::npos) {
        out.push_back(strValue.substr(start, pos - start));
        start = pos + separator.size();
        pos = strValue.find(separator, start);
    }
    out.push_back(strValue.substr(start));
    return out;
}

std::string functs::strip_characters(std::string s, char c) const
{
    std::string out;
    out.reserve(s.size());
    for (char ch : s)
        if (ch != c)
            out += ch;
    return out;
}

static bool isWhite(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

void functs::ltrim(std::string &s) const
{
    size_t i = 0;
    while (i < s.size() && isWhite(s[i]))
        ++i;
    s.erase(0, i);
}

void functs::rtrim(std::string &s) const
{
    size_t n = s.size();
    while (n > 0 && isWhite(s[n - 1]))
        --n;
    s.erase(n);
}

void functs::trim(std::string &s) const
{
    ltrim(s);
    rtrim(s);
}

void functs::strCase(std::string &s, bool toUpper) const
{
    for (char &c : s) {
        if (toUpper && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (!toUpper && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
}

// ---- files ----

bool functs::isFile(const std::string &file) const
{
    struct stat st;
    return stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool functs::isDirectory(const std::string &dir) const
{
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool functs::makeDir(const std::string &dir) const
{
    return mkdir(dir.c_str(), 0755) == 0;
}

bool functs::makePath(const std::string &dir) const
{
    for (size_t p = dir.find('/', 1); p != std::string::npos; p = dir.find('/', p + 1))
        (void)mkdir(dir.substr(0, p).c_str(), 0755);
    (void)mkdir(dir.c_str(), 0755);
    return isDirectory(dir);
}

int functs::getFileSize(const std::string &file) const
{
    struct stat st;
    if (stat(file.c_str(), &st) != 0)
        return 0;
    return static_cast<int>(st.st_size);
}

int functs::fileMTime(const std::string &file) const
{
    struct stat st;
    if (stat(file.c_str(), &st) != 0)
        return 0;
    return static_cast<int>(st.st_mtime);
}

std::string functs::getFileContents(const std::string &fileName) const
{
    std::ifstream in(fileName, std::ios::in | std::ios::binary);
    if (!in.is_open())
        return std::string();
    if (!padEndedFile) {
        // Each line followed by "\n": only a last line without one gains it.
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!all.empty() && all.back() != '\n')
            all += '\n';
        return all;
    }
    // Every piece between line feeds gains "\n", including the empty last one.
    std::string result, line;
    while (in.good()) {
        std::getline(in, line);
        result += line;
        result += '\n';
    }
    return result;
}

bool functs::getFileContentsBounded(const std::string &fileName, size_t maxBytes, std::string &out) const
{
    out.clear();
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= maxBytes;
    std::string text;
    if (ok)
        text.reserve(size_t(st.st_size));
    // Read to its end, as it is now: a file that grew past the bound since
    // its size was taken is refused too.
    char chunk[16384];
    while (ok) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (text.size() + size_t(n) > maxBytes)
            ok = false;
        else
            text.append(chunk, size_t(n));
    }
    ::close(fd);
    if (!ok)
        return false;
    // The same lines getFileContents gives.
    if (padEndedFile || (!text.empty() && text.back() != '\n'))
        text += '\n';
    out.swap(text);
    return true;
}

bool functs::writeFileContents(const std::string &fileName, const std::string &content, bool app) const
{
    int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (app ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0)
        return false;
    const bool ok = app ? safeFile::append(fd, content.data(), content.size())
                        : safeFile::writeAll(fd, content.data(), content.size());
    return (::close(fd) == 0) && ok;
}

bool functs::writeFileContents(const std::string &fileName, const std::string &content) const
{
    return writeFileContents(fileName, content, false);
}

bool functs::copyFile(const std::string &source, const std::string &dest, bool bin, bool app) const
{
    (void)bin; // text and binary are the same bytes here
    // Without a source the destination is left as it was. A FIFO or device
    // (a stick may hold one under a package's name) is no source, and is
    // never waited on.
    int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    const bool existed = ::stat(dest.c_str(), &st) == 0;
    int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (app ? O_APPEND : O_TRUNC), 0666);
    bool ok = out >= 0;
    if (ok) {
        off_t oldLength = 0;
        bool regular = false; // a device taken as the destination is never removed
        if (::fstat(out, &st) == 0) {
            oldLength = st.st_size;
            regular = S_ISREG(st.st_mode);
        }
        // Only bytes that reached the disk count: callers delete the source on success.
        ok = safeFile::pump(in, out) && safeFile::flushToDisk(out);
        // A failed append is cut back, so that a retry does not repeat its
        // lines; a failed copy (its old content already gone) is removed, so
        // that what it wrote does not go on filling the disk. Both act on the
        // file this copy wrote, through its descriptor: another file put
        // under the name meanwhile is not touched.
        if (!ok && regular) {
            if (app && existed) {
                (void)::ftruncate(out, oldLength);
            } else {
                struct stat named;
                if (::lstat(dest.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino)
                    (void)::unlink(dest.c_str());
            }
        }
        // The bytes are on the disk (or cut off) by now: a close that still
        // reports an error changes neither.
        (void)::close(out);
    }
    ::close(in);
    if (copyMode == CM_ALWAYS || (copyMode == CM_ON_SUCCESS && ok))
        (void)chmod(dest.c_str(), 0774);
    return ok;
}

bool functs::copyFile(const std::string &source, const std::string &dest, bool bin) const
{
    return copyFile(source, dest, bin, false);
}

bool functs::rmDir(const std::string &start, bool recursive, bool leaveTopDir) const
{
    DIR *dir = opendir(start.c_str());
    if (!dir)
        return false;
    while (struct dirent *e = readdir(dir)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        std::string path = start + "/" + e->d_name;
        struct stat st;
        // Some file systems don't report the type in the listing; never follow a link.
        bool isDir = e->d_type == DT_DIR ||
                     (e->d_type == DT_UNKNOWN && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        if (isDir && recursive)
            rmDir(path, true, false);
        (void)remove(path.c_str());
    }
    closedir(dir);
    if (recursive && !leaveTopDir)
        (void)rmdir(start.c_str());
    return true;
}

bool functs::copyDir(const std::string &source, const std::string &dest, bool recursive) const
{
    if (!isDirectory(dest))
        (void)mkdir(dest.c_str(), 0755);
    DIR *dir = opendir(source.c_str());
    if (!dir)
        return false;
    bool ok = true;
    while (struct dirent *e = readdir(dir)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        std::string path = source + "/" + e->d_name;
        std::string target = dest + "/" + e->d_name;
        bool isDir = e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && isDirectory(path));
        if (isDir) {
            if (recursive)
                ok = copyDir(path, target, true) && ok;
        } else {
            // Each file is replaced whole: a full disk leaves the old one.
            std::string error;
            ok = safeFile::copy(path, target, copyMode == CM_KEEP ? 0644 : 0774, error) && ok;
        }
    }
    closedir(dir);
    return ok;
}

// ---- processes ----

std::vector<std::string> functs::splitCommand(const std::string &cmd)
{
    // Blanks separate arguments; double quotes group; three quotes in a row
    // inside a quoted text give one literal quote.
    std::vector<std::string> args;
    std::string tmp;
    int quoteCount = 0;
    bool inQuote = false;
    for (size_t i = 0; i < cmd.size(); ++i) {
        if (cmd[i] == '"') {
            ++quoteCount;
            if (quoteCount == 3) {
                quoteCount = 0;
                tmp += '"';
            }
            continue;
        }
        if (quoteCount) {
            if (quoteCount == 1)
                inQuote = !inQuote;
            quoteCount = 0;
        }
        if (!inQuote && cmd[i] == ' ') {
            if (!tmp.empty()) {
                args.push_back(tmp);
                tmp.clear();
            }
        } else {
            tmp += cmd[i];
        }
    }
    if (!tmp.empty())
        args.push_back(tmp);
    return args;
}

bool functs::runProcess(const std::string &cmd, std::string &response) const
{
    return runProcess(cmd, response, PROCESS_FINISH_MS);
}

bool functs::runProcess(const std::string &cmd, std::string &response, int finishMs) const
{
    std::vector<std::string> args = splitCommand(cmd);
    if (args.empty())
        return false;

    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Own process group, so a time-out ends everything the command started.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t noMask;
    sigemptyset(&noMask);
    posix_spawnattr_setsigmask(&attr, &noMask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return false;
    }
    // A grandchild may keep the pipe open after the child ends: never block on it.
    fcntl(pipefd[0], F_SETFL, fcntl(pipefd[0], F_GETFL) | O_NONBLOCK);

    std::string out;
    const bool bounded = finishMs > 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bounded ? finishMs : 0);
    bool eof = false;
    int status = 0;
    bool reaped = false;
    char buf[4096];
    while (true) {
        auto left = bounded ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()
                            : 50;
        if (left <= 0)
            break;
        if (!eof) {
            struct pollfd p = {pipefd[0], POLLIN, 0};
            int n = poll(&p, 1, static_cast<int>(left > 50 ? 50 : left));
            if (n > 0) {
                ssize_t r = read(pipefd[0], buf, sizeof buf);
                if (r > 0)
                    out.append(buf, static_cast<size_t>(r));
                else if (r == 0 || (errno != EINTR && errno != EAGAIN))
                    eof = true;
            }
        } else {
            usleep(10000);
        }
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            reaped = true;
            // Collect whatever is still in the pipe.
            ssize_t r;
            while ((r = read(pipefd[0], buf, sizeof buf)) > 0)
                out.append(buf, static_cast<size_t>(r));
            break;
        }
    }
    close(pipefd[0]);

    if (!reaped) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return false;
    }

    size_t nul = out.find('\0');
    if (nul != std::string::npos)
        out.erase(nul);
    response = out;
    // A child that ends by a signal did not do its job.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- checksum trailer ----

namespace {

// Writes out from the open in: up to limit bytes of it, then tail; a file
// cut short by a full disk is removed.
bool writeFrom(int in, const std::string &out, uint64_t limit, const std::string &tail)
{
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = safeFile::pump(in, fd, limit) && safeFile::writeAll(fd, tail.data(), tail.size());
    ok = (::close(fd) == 0) && ok;
    if (!ok)
        ::unlink(out.c_str());
    return ok;
}

} // namespace

bool functs::addTGZChecksum(std::string fileName, const std::string &checksum) const
{
    if (checksum.size() != 40)
        return false;
    int in = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const bool ok = writeFrom(in, fileName + "s", UINT64_MAX, checksum);
    ::close(in);
    return ok;
}

bool functs::splitTGZChecksum(std::string fileName, std::string &checksum) const
{
    // Streamed: a package is never held whole in memory.
    int in = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    char tail[40];
    // Too short to hold a trailer: nothing to take.
    bool ok = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 40 &&
              ::pread(in, tail, sizeof tail, st.st_size - 40) == static_cast<ssize_t>(sizeof tail);
    if (ok)
        ok = writeFrom(in, fileName + ".tgz", static_cast<uint64_t>(st.st_size) - 40, std::string());
    ::close(in);
    if (ok)
        checksum.assign(tail, sizeof tail);
    return ok;
}
