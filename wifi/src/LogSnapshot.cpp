#include "LogSnapshot.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

#include "LogFolderLock.h"

namespace {

std::string folderOf(const std::string &file)
{
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash + 1);
}

bool readBytes(const std::string &file, std::string &out)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out += ss.str();
    return true;
}

} // namespace

bool LogSnapshot::setAside(const std::string &file, const std::string &aside, std::string &sent)
{
    LogFolderLock lock(folderOf(file));
    // An earlier snapshot still aside holds unsent lines: never move over it.
    struct stat st;
    if (::stat(aside.c_str(), &st) == 0 || errno != ENOENT)
        return false;
    if (std::rename(file.c_str(), aside.c_str()) != 0)
        return false;
    sent.clear();
    readBytes(aside, sent);
    return true;
}

bool LogSnapshot::putBack(const std::string &file, const std::string &aside, size_t from)
{
    LogFolderLock lock(folderOf(file));
    std::string text;
    if (!readBytes(aside, text))
        return errno == ENOENT;
    if (from >= text.size())
        return std::remove(aside.c_str()) == 0;
    if (from == 0) {
        // The newer lines go behind the snapshot where it lies, which needs
        // room for them alone; a failed append is cut off again.
        std::string newer;
        readBytes(file, newer);
        const int fd = ::open(aside.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0)
            return false;
        size_t done = 0;
        while (done < newer.size()) {
            const ssize_t n = ::write(fd, newer.data() + done, newer.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        const bool ok = done == newer.size() && ::fsync(fd) == 0;
        if (!ok && ::ftruncate(fd, static_cast<off_t>(text.size())) != 0)
            done = 0;
        ::close(fd);
        return ok && std::rename(aside.c_str(), file.c_str()) == 0;
    }
    text.erase(0, from);
    readBytes(file, text);
    const std::string tmp = file + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) == 0 && ok && std::rename(tmp.c_str(), file.c_str()) == 0)
        return std::remove(aside.c_str()) == 0;
    std::remove(tmp.c_str());
    return false;
}
