#include "LogSnapshot.h"

#include <cstdio>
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
    if (std::rename(file.c_str(), aside.c_str()) != 0)
        return false;
    sent.clear();
    readBytes(aside, sent);
    return true;
}

void LogSnapshot::putBack(const std::string &file, const std::string &aside, size_t from)
{
    LogFolderLock lock(folderOf(file));
    std::string text;
    if (!readBytes(aside, text))
        return;
    if (from >= text.size()) {
        std::remove(aside.c_str());
        return;
    }
    text.erase(0, from);
    readBytes(file, text);
    const std::string tmp = file + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) == 0 && ok && std::rename(tmp.c_str(), file.c_str()) == 0)
        std::remove(aside.c_str());
    else
        std::remove(tmp.c_str());
}
