/*
 * Unpacks an archive in one pass: each header is judged by type and then by name, its parent
 * folders are made, and only then is its data copied out in chunks. memberAllowed rewrites the
 * name as well as judging it, and the paths on disk are built from the rewritten form. The byte
 * and member counts run across the whole archive, and the first refusal ends the walk.
 */
#include "ProfileArchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "safeFile.h"

bool ProfileArchive::memberAllowed(std::string &name, bool isDir)
{
    // Runs before the absolute path check, so ".//etc" becomes "/etc" and is refused there. A bare
    // "./" ends up empty and is refused too.
    while (name.compare(0, 2, "./") == 0)
        name.erase(0, 2);
    // Tar lists folders as "files/"; the comparison with "files" below needs the slash gone.
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    if (name.empty() || name[0] == '/')
        return false;
    std::stringstream ss(name);
    std::string part;
    // Whole parts are compared: "files/../x" and "files//x" are refused, while "files/a..b"
    // passes.
    while (std::getline(ss, part, '/'))
        if (part.empty() || part == ".." || part == ".")
            return false;
    if (name == "files")
        return isDir;
    if (name.compare(0, 6, "files/") == 0)
        return true;
    return !isDir && (name == "alerts.cfg" || name == "truckprofile.tvc");
}

namespace {

// Folders on the way to a member that the package did not list itself.
bool makeParents(const std::string &dest, const std::string &name)
{
    // For "files/a/b.png" this makes "files" and then "files/a"; the last part is left to the
    // caller.
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        const std::string dir = dest + name.substr(0, slash);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        struct stat st;
        // mkdir also reports EEXIST for a file or a link. lstat does not follow links, so even a
        // link to a folder is refused.
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

} // namespace

bool ProfileArchive::extract(const std::string &archive, const std::string &destDir, std::string &reason,
                             uint64_t limit)
{
    std::unique_ptr<struct archive, int (*)(struct archive *)> a(archive_read_new(), archive_read_free);
    if (!a) {
        reason = "no archive reader";
        return false;
    }
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), archive.c_str(), 16384) != ARCHIVE_OK) {
        reason = std::string("bad archive: ") + archive_error_string(a.get());
        return false;
    }
    // An empty destDir stays empty, which makes the paths relative to the working folder instead
    // of the root.
    const std::string dest = destDir.empty() || destDir.back() == '/' ? destDir : destDir + "/";
    auto fail = [&](const std::string &why) {
        reason = why;
        return false;
    };
    uint64_t total = 0;
    unsigned members = 0;
    std::vector<char> buf(16384);
    for (;;) {
        struct archive_entry *e = nullptr;
        const int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF)
            break;
        // A warning is a field the reader had to guess at: refused as well.
        if (r != ARCHIVE_OK)
            return fail(std::string("bad archive: ") + (archive_error_string(a.get()) ? archive_error_string(a.get()) : "unreadable header"));
        if (++members > MAX_MEMBERS)
            return fail("too many members");
        const char *raw = archive_entry_pathname(e);
        std::string name = raw ? raw : "";
        const mode_t type = archive_entry_filetype(e);
        // A hard link has no file type of its own, so the link targets are asked for besides the
        // type.
        if (archive_entry_hardlink(e) || archive_entry_symlink(e) || (type != AE_IFREG && type != AE_IFDIR))
            return fail("link or special member refused: " + name);
        // Sparse data and extended attributes describe more than the plain
        // bytes of the member: nothing a profile needs.
        if (archive_entry_sparse_count(e) > 0)
            return fail("sparse member refused: " + name);
        if (archive_entry_xattr_count(e) > 0)
            return fail("extended attributes refused: " + name);
        const bool isDir = type == AE_IFDIR;
        if (!memberAllowed(name, isDir))
            return fail("member refused: " + name);
        if (!makeParents(dest, name))
            return fail("member refused: " + name);
        const std::string path = dest + name;
        if (isDir) {
            struct stat st;
            // A folder may already exist because an earlier member inside it had makeParents
            // create it.
            if (::mkdir(path.c_str(), 0700) != 0 && (errno != EEXIST || ::lstat(path.c_str(), &st) != 0 ||
                                                     !S_ISDIR(st.st_mode)))
                return fail("member refused: " + name);
            continue;
        }
        // total never exceeds limit here, so the subtraction cannot wrap. With limit 100 and total
        // 60, a declared 41 bytes is refused before the file is created.
        if (archive_entry_size_is_set(e) && uint64_t(archive_entry_size(e)) > limit - total)
            return fail("members larger than a profile can hold");
        // A second member of the same name would replace what was checked.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return fail("member refused: " + name + " (twice or not writable)");
        bool ok = true;
        for (;;) {
            const la_ssize_t n = archive_read_data(a.get(), buf.data(), buf.size());
            if (n == 0)
                break;
            if (n < 0) {
                reason = std::string("bad archive: ") + archive_error_string(a.get());
                ok = false;
                break;
            }
            // Counted on the bytes really written, whatever the header said.
            total += uint64_t(n);
            // Checked before the write, so the chunk that passes the budget is not written. This
            // also covers headers that give no size.
            if (total > limit) {
                reason = "members larger than a profile can hold";
                ok = false;
                break;
            }
            if (!safeFile::writeAll(fd, buf.data(), size_t(n))) {
                reason = "could not write " + name;
                ok = false;
                break;
            }
        }
        // close comes first in the condition so the descriptor is released even after a failed
        // copy; its own failure counts as a failed write.
        ok = (::close(fd) == 0) && ok;
        if (!ok)
            return fail(reason.empty() ? "could not write " + name : reason);
    }
    return true;
}
