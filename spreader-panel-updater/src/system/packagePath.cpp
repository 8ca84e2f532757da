/*
 * Judges package names as text and unpacked trees as they lie on disk. The tree check walks
 * folders recursively with lstat, so a link is seen as a link, and hands each one to a resolver
 * that follows it by name within the top folder. The first offending member stops the walk and its
 * reason travels back up through `why`. The text check touches no file, so it can run before
 * anything is unpacked.
 */
#include "packagePath.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Empty parts are dropped, so doubled, leading and trailing slashes vanish: "/a//b/" gives "a" and
// "b", and "" gives an empty list.
std::vector<std::string> parts(const std::string &path)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string> &p)
{
    std::string s;
    for (const std::string &c : p)
        s += "/" + c;
    return s;
}

bool readLink(const std::string &path, std::string &target)
{
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    // readlink cuts a long target silently and adds no terminator, so a completely filled buffer
    // is treated as a failure.
    if (n < 0 || n >= static_cast<ssize_t>(sizeof buf))
        return false;
    target.assign(buf, static_cast<size_t>(n));
    return true;
}

// Bounds the links followed for one target, which is what ends a loop such as a -> b -> a.
constexpr int MAX_LINK_HOPS = 40;
// Each level of the walk keeps its folder open, so this also bounds open descriptors: depths 0 to
// 64 hold at most 65.
constexpr int MAX_DEPTH = 64;

} // namespace

bool packagePath::isSafe(const std::string &name)
{
    if (name.empty() || name[0] == '/')
        return false;
    // Read as unsigned so that bytes above 0x7F, as in UTF-8 names, do not turn negative and fail
    // the control-character test.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        // Whole parts are compared, so "a/../b" is refused while "a..b" passes.
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

// Where a link leads, worked out name by name with lstat and readlink from
// the folder that holds it: false when that leaves top or goes round.
bool packagePath::leadsInside(const std::string &top, const std::string &folder, const std::string &target)
{
    if (target.empty() || target[0] == '/')
        return false;
    std::vector<std::string> at = parts(folder);
    std::vector<std::string> first = parts(target);
    std::deque<std::string> todo(first.begin(), first.end());
    int hops = 0;
    while (!todo.empty()) {
        const std::string c = todo.front();
        todo.pop_front();
        if (c == ".")
            continue;
        if (c == "..") {
            // An empty `at` means top itself, so one more step up would leave the package.
            if (at.empty())
                return false;
            at.pop_back();
            continue;
        }
        at.push_back(c);
        const std::string path = top + joined(at);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            continue; // a name that is not there is taken as written
        std::string next;
        if (++hops > MAX_LINK_HOPS || !readLink(path, next) || next.empty() || next[0] == '/')
            return false;
        // A link's target is relative to the folder holding the link, so the link's own name goes
        // before its parts are put ahead of the remaining ones.
        at.pop_back();
        std::vector<std::string> more = parts(next);
        todo.insert(todo.begin(), more.begin(), more.end());
    }
    return true;
}

bool packagePath::walk(const std::string &top, const std::string &rel, int depth, std::string &why)
{
    if (depth > MAX_DEPTH) {
        why = "folders nested too deep at " + rel;
        return false;
    }
    DIR *dir = opendir((top + rel).c_str());
    if (!dir) {
        why = "cannot read " + rel;
        return false;
    }
    bool ok = true;
    while (dirent *ent = readdir(dir)) {
        const std::string name = ent->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string member = rel + "/" + name;
        struct stat st;
        if (lstat((top + member).c_str(), &st) != 0) {
            why = "cannot read " + member;
            ok = false;
        } else if (S_ISDIR(st.st_mode)) {
            ok = walk(top, member, depth + 1, why);
        } else if (S_ISREG(st.st_mode)) {
            // a second name of a file may be one outside the package
            if (st.st_nlink > 1) {
                why = "hard link " + member;
                ok = false;
            }
        } else if (S_ISLNK(st.st_mode)) {
            std::string target;
            if (!readLink(top + member, target) || !leadsInside(top, rel, target)) {
                why = "link " + member + " leads outside the package or round in a loop";
                ok = false;
            }
        } else {
            why = "special file " + member;
            ok = false;
        }
        // Leaves the loop rather than returning, so the folder is closed on failure too.
        if (!ok)
            break;
    }
    closedir(dir);
    return ok;
}

bool packagePath::treeIsSafe(const std::string &top, std::string &why)
{
    char real[PATH_MAX];
    if (!realpath(top.c_str(), real)) {
        why = "cannot read " + top;
        return false;
    }
    // The walk starts from the resolved top with an empty relative path, so members are reported
    // as "/dir/file" below it.
    return walk(real, "", 0, why);
}

bool packagePath::reachesALink(const std::string &top, const std::string &name)
{
    std::string path = top;
    // Each prefix is tested in turn, since a link in the middle redirects everything after it.
    // Names that do not exist count as no link.
    for (const std::string &c : parts(name)) {
        path += "/" + c;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return true;
    }
    return false;
}
