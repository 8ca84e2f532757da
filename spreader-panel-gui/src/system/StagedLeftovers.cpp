#include "StagedLeftovers.h"

#include "SwapJournal.h"
#include "safeFile.h"

#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool endsWith(const std::string &s, const std::string &end)
{
    return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

} // namespace

std::string StagedLeftovers::remove(const std::vector<std::string> &folders)
{
    struct stat st;
    const std::string staged = safeFile::tempFor(""), kept = SwapJournal::keptFor("");
    std::vector<std::string> found;
    std::set<std::string> touched;
    std::set<std::pair<dev_t, ino_t>> seen; // one folder may come under two spellings
    for (const std::string &folder : folders) {
        if (::stat(folder.c_str(), &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second)
            continue;
        DIR *dp = ::opendir(folder.c_str());
        if (!dp)
            continue;
        while (dirent *e = ::readdir(dp)) {
            const std::string path = folder + e->d_name;
            if ((endsWith(e->d_name, staged) || endsWith(e->d_name, kept)) && ::lstat(path.c_str(), &st) == 0 &&
                S_ISREG(st.st_mode)) {
                found.push_back(path);
                touched.insert(folder);
            }
        }
        ::closedir(dp);
    }
    if (found.empty())
        return "";
    if (::lstat(SwapJournal::path().c_str(), &st) == 0)
        return "An install is still pending: " + std::to_string(found.size()) + " staged files kept";
    for (const std::string &f : found)
        ::unlink(f.c_str());
    for (const std::string &folder : touched)
        safeFile::syncFolder(folder + ".");
    return "Removed " + std::to_string(found.size()) + " files staged by an install that was cut short";
}
