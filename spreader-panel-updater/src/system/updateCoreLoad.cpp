#include "updateCoreLoad.h"

#include "DiskReserve.h"
#include "ProcBusThread.h"
#include "SysRoot.h"
#include "ThreadEnd.h"
#include "UpdateStaging.h"
#include "functs.h"
#include "logger.h"
#include "packagePath.h"
#include "serialBootload.h"
#include "sysCommand.h"
#include "updateCore.h"
#include "updateParser.h"

#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>
#include <rapidjson/reader.h>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sstream>

std::string updateCoreLoad::usbPackage() { return SysRoot::path("/mnt/usb/trelvan_update.tgz"); }
std::string updateCoreLoad::stagedPackage() { return UpdateStaging::stagedPackage(); }
std::string updateCoreLoad::unpackDir() { return UpdateStaging::unpackDir(); }
std::string updateCoreLoad::manifestFile() { return unpackDir() + "update.manifest"; }

void updateCoreLoad::removeLeftovers()
{
    std::string tmpDir = SysRoot::path("/trelvan/tmp/");
    std::vector<std::string> rm = {"rm", "-r"};
    if (DIR *d = opendir(tmpDir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.compare(0, 14, "trelvan_update") == 0)
                rm.push_back(tmpDir + name);
        }
        closedir(d);
    }
    if (rm.size() > 2)
        sysCommand::run(rm);
}

void updateCoreLoad::run()
{
    ThreadEnd end(this);
    staged = false;
    unsigned char result = loadPackage();
    // A failed load gives back the room it took: the disk also holds the
    // settings, the logs and the flash marks.
    if (result == 1 && staged)
        removeLeftovers();
    emit sendUpdatePackageLoaded(result);
}

bool updateCoreLoad::freeRoom(const std::string &folder, unsigned long long &room)
{
    struct statvfs fs;
    if (statvfs(folder.c_str(), &fs) != 0)
        return false;
    room = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    return true;
}

bool updateCoreLoad::packageFits(unsigned long long reserve, std::string &why)
{
    struct stat st;
    unsigned long long room = 0;
    const std::string folder = stagedPackage().substr(0, stagedPackage().rfind('/'));
    if (stat(usbPackage().c_str(), &st) != 0 || !freeRoom(folder, room)) {
        why = "Could not size the update file or the room for it";
        return false;
    }
    const unsigned long long size = static_cast<unsigned long long>(st.st_size);
    // the checksum file, the settings and the logs keep their room
    if (size > MAX_PACKAGE_BYTES || size + reserve > room) {
        why = "Update file too large: " + std::to_string(size) + " bytes, " + std::to_string(room) + " free, " +
              std::to_string(reserve) + " kept for the settings and the logs";
        return false;
    }
    if (stat((usbPackage() + ".sha").c_str(), &st) == 0 && static_cast<size_t>(st.st_size) > MAX_CHECKSUM_BYTES) {
        why = "Checksum file too large: " + std::to_string(st.st_size) + " bytes";
        return false;
    }
    return true;
}

unsigned char updateCoreLoad::fail(const char *status, const std::string &logLine, int level)
{
    emit sendStatusMessage(QString::fromLatin1(status));
    core->log->log_item(logLine, level);
    return 1;
}

unsigned char updateCoreLoad::loadPackage()
{
    functs fn(functs::CM_ON_SUCCESS);
    emit sendStatusMessage("Loading Update File....");

    serialBootload link(core);
    if (!link.sendSystemCommand(updateCore::CTRL_MODULE_ID, updateCore::SYS_CMD_UPDATE_MODE))
        return fail("Could not switch system to update mode", "Could not switch system to update mode",
                    logger::LOG_ERROR);

    const bool resume = core->resumeUpdate;
    if (!(resume && fn.isFile(manifestFile()))) {
        printf("Loading new file\n");
        fflush(stdout);
        removeLeftovers();

        if (core->cancel)
            return fail("Canceled", "Package load canceled", logger::LOG_WARNING);
        if (!fn.isFile(usbPackage()))
            return fail("No updater file or USB not connected", "No update file found", logger::LOG_WARNING);

        // Judged by its size on the stick before a byte is copied: a package
        // that cannot fit (a sparse one may claim gigabytes) would fill the
        // disk that holds the settings and the logs.
        // What the settings, the logs and the datalog may still take on that
        // disk stays free while the package and its copy lie there.
        const unsigned long long reserve = DiskReserve::forThisPanel();
        std::string tooLarge;
        if (!packageFits(reserve, tooLarge))
            return fail("Internal Error", tooLarge, logger::LOG_ERROR);
        // A copy cut short by a full disk is no corrupt package: say what happened.
        staged = true;
        const bool copied = fn.copyFile(usbPackage(), stagedPackage(), true);
        const bool shaCopied = fn.copyFile(usbPackage() + ".sha", stagedPackage() + ".sha", false) ||
                               !fn.isFile(usbPackage() + ".sha");
        if (!copied || !shaCopied)
            return fail("Internal Error", "Could not copy the update file from the USB drive", logger::LOG_ERROR);

        if (!validateFile(stagedPackage()))
            return fail("Updater file corrupted!", "Update file corrupted", logger::LOG_ERROR);

        std::string dir = unpackDir().substr(0, unpackDir().size() - 1);
        if (fn.isDirectory(dir) && sysCommand::run({"rm", "-r", dir}) != 0)
            return fail("Internal Error", "Could not flush temp directory", logger::LOG_ERROR);
        if (!fn.makeDir(dir))
            return fail("Internal Error", "Could not create temp directory", logger::LOG_ERROR);
        // Checked before unpacking: a member must not land outside the unpack folder.
        unsigned long long unpackBytes = 0;
        ArchiveCheck check = archiveIsSafe(stagedPackage(), unpackBytes);
        if (check == ARCHIVE_UNSAFE)
            return fail("Updater file corrupted!", "Update file holds an unsafe member", logger::LOG_ERROR);
        // An unpack cut short by a full disk would leave no room for the settings and the logs.
        unsigned long long room = 0;
        if (check == ARCHIVE_SAFE && (!freeRoom(dir, room) || unpackBytes + reserve > room))
            return fail("Internal Error",
                        "Update file unpacks to " + std::to_string(unpackBytes) + " bytes, " + std::to_string(room) +
                            " free, " + std::to_string(reserve) + " kept for the settings and the logs",
                        logger::LOG_ERROR);
        if (check == ARCHIVE_UNREADABLE || sysCommand::run({"tar", "-C", unpackDir(), "-zxpf", stagedPackage()}) != 0)
            return fail("Internal Error", "Could not untar archieve", logger::LOG_ERROR);
        // Judged on what was unpacked, not on tar's printed listing.
        std::string why;
        if (!packagePath::treeIsSafe(dir, why))
            return fail("Updater file corrupted!", "Update file holds an unsafe member: " + why, logger::LOG_ERROR);
    }

    // Read by name below: a link there would be followed.
    for (const std::string &f : {manifestFile(), manifestFile() + ".sha"}) {
        struct stat st;
        if (lstat(f.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return fail("Updater file corrupted!", "Updater manifest is not a plain file", logger::LOG_ERROR);
    }
    if (!validateFile(manifestFile()))
        return fail("Updater file corrupted!", "Updater manifest is corrupt", logger::LOG_ERROR);

    {
        struct stat st;
        if (stat(manifestFile().c_str(), &st) != 0 || st.st_size > MAX_MANIFEST_BYTES)
            return fail("Updater file corrupted!", "Updater manifest is larger than any manifest", logger::LOG_ERROR);
    }
    clearEntries();
    std::string text = fn.getFileContents(manifestFile());
    if (text.size() <= 9)
        return fail("Internal Error", "Config file is blank", logger::LOG_ERROR);
    updateParser handler(core);
    rapidjson::Reader reader;
    rapidjson::StringStream ss(text.c_str());
    // Iterative: a deeply nested manifest cannot exhaust the stack.
    if (reader.Parse<rapidjson::kParseIterativeFlag>(ss, handler).IsError() || text.find('\0') != std::string::npos)
        return fail("Internal Error", "Config file is invalid", logger::LOG_ERROR);
    if (!entriesAreSafe()) {
        clearEntries();
        return fail("Updater file corrupted!", "Updater manifest names an unsafe path", logger::LOG_ERROR);
    }

    // A cancel (the program is ending) must not leave the root writable.
    if (core->cancel)
        return fail("Canceled", "Package load canceled", logger::LOG_WARNING);
    if (sysCommand::run({"mount", "-o", "remount", "rw", "/"}) != 0)
        return fail("Internal Error", "Could not remount system", logger::LOG_ERROR);

    sysCommand::run({"umount", SysRoot::path("/mnt/usb")});
    if (core->comBus)
        core->comBus->reload_uart();
    core->log->log_item("Updater is ready to update", logger::LOG_ERROR);
    emit sendStatusMessage("Updater file loaded.");
    core->loaded = true;
    return resume ? 2 : 0;
}

bool updateCoreLoad::validateFile(const std::string &filename)
{
    functs fn(functs::CM_ON_SUCCESS);
    if (!fn.isFile(filename))
        return false;
    // Only its first line is wanted: a huge one is refused unread.
    std::ifstream in(filename + ".sha", std::ios::binary);
    std::string text(MAX_CHECKSUM_BYTES + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > MAX_CHECKSUM_BYTES) {
        core->log->log_item("Checksum file too large: " + filename + ".sha", logger::LOG_ERROR);
        return false;
    }
    text = text.substr(0, text.find('\n'));
    std::vector<std::string> pieces = fn.split(text, ' ');
    std::string expected = pieces.empty() ? text : pieces.front();
    fn.trim(expected);
    fn.strCase(expected, false);
    if (expected.empty())
        return false;
    std::string digest;
    try {
        CryptoPP::SHA1 sha;
        CryptoPP::FileSource src(filename.c_str(), true,
                                 new CryptoPP::HashFilter(sha, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest), false)));
    } catch (const CryptoPP::Exception &e) {
        core->log->log_item(std::string("Could not read file for its checksum: ") + e.what(), logger::LOG_ERROR);
        return false;
    }
    return digest == expected;
}

updateCoreLoad::ArchiveCheck updateCoreLoad::archiveIsSafe(const std::string &archive, unsigned long long &bytes)
{
    bytes = 0;
    std::string names, verbose;
    // Numbers for owners: a name may hold spaces and shift the size column.
    if (sysCommand::run({"tar", "-tzf", archive}, names) != 0 ||
        sysCommand::run({"tar", "--numeric-owner", "-tvzf", archive}, verbose) != 0)
        return ARCHIVE_UNREADABLE;
    std::vector<std::string> nameLines, verboseLines;
    std::string line;
    std::istringstream nin(names), vin(verbose);
    while (std::getline(nin, line))
        nameLines.push_back(line);
    while (std::getline(vin, line))
        verboseLines.push_back(line);
    if (nameLines.size() != verboseLines.size()) {
        core->log->log_item("Archive listing could not be read", logger::LOG_ERROR);
        return ARCHIVE_UNSAFE;
    }

    // Only plain files, folders and links: no hard links, FIFOs or device
    // nodes are ever unpacked. Where the links lead is judged once they are.
    // The type is the first character of each line, which no name can change.
    for (size_t i = 0; i < nameLines.size(); ++i) {
        std::string name = nameLines[i];
        while (name.size() > 1 && name.back() == '/')
            name.pop_back();
        const std::string &v = verboseLines[i];
        const char type = v.empty() ? '?' : v[0];
        if (name == "." || name == "./")
            continue;
        if (!packagePath::isSafe(name)) {
            core->log->log_item("Unsafe archive member: " + nameLines[i], logger::LOG_ERROR);
            return ARCHIVE_UNSAFE;
        }
        if (type != '-' && type != 'd' && type != 'l') {
            core->log->log_item("Archive member is not a plain file, folder or link: " + v, logger::LOG_ERROR);
            return ARCHIVE_UNSAFE;
        }
        // Mode, owner/group, then the size a member unpacks to (a sparse
        // member's whole size); a member of unknown size is not unpacked.
        std::istringstream fields(v);
        std::string mode, owner, size;
        fields >> mode >> owner >> size;
        if (size.empty() || size.size() > 15 || size.find_first_not_of("0123456789") != std::string::npos) {
            core->log->log_item("Archive member of unknown size: " + v, logger::LOG_ERROR);
            return ARCHIVE_UNSAFE;
        }
        // Each member also takes at least a block of its own.
        bytes += std::stoull(size) + MEMBER_BLOCK_BYTES;
    }
    return ARCHIVE_SAFE;
}

void updateCoreLoad::clearEntries()
{
    updateCore &c = *core;
    for (updateCore::BASE_ITEM *b : {&c.core.kernel, &c.core.rootfs, &c.core.updater, &c.core.gui, &c.core.drivers,
                                     &c.ctrl.base, &c.master.base, &c.motor.base, &c.s1.base, &c.s2.base, &c.s3.base,
                                     &c.s4.base, &c.mf1.base, &c.mf2.base, &c.mf3.base, &c.wxsn.base})
        b->update.items.clear();
}

bool updateCoreLoad::entriesAreSafe()
{
    updateCore &c = *core;
    for (updateCore::BASE_ITEM *b : {&c.core.kernel, &c.core.rootfs, &c.core.updater, &c.core.gui, &c.core.drivers,
                                     &c.ctrl.base, &c.master.base, &c.motor.base, &c.s1.base, &c.s2.base, &c.s3.base,
                                     &c.s4.base, &c.mf1.base, &c.mf2.base, &c.mf3.base, &c.wxsn.base}) {
        for (const updateCore::UPDATE_ITEM &e : b->update.items) {
            // Names of two characters or fewer mean "nothing to install".
            if (e.item.size() > 2 && !packagePath::isSafe(e.item)) {
                core->log->log_item("Unsafe manifest entry: " + e.item, logger::LOG_ERROR);
                return false;
            }
            // The install opens entries by name and would follow a link on the way.
            if (e.item.size() > 2 && packagePath::reachesALink(unpackDir(), e.item)) {
                core->log->log_item("Manifest entry is or passes a link: " + e.item, logger::LOG_ERROR);
                return false;
            }
        }
    }
    return true;
}
