#ifndef TVCONFIGLOADER_H
#define TVCONFIGLOADER_H

#include <QMutex>
#include <atomic>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "functs.h"

class tvCore;

// The configuration store: system.cfg (with its backup) into and out of
// tvCore, and the truck profile package on the USB stick.
class tvConfigLoader
{
public:
    tvConfigLoader(const std::string &cfgFolder, const std::string &backupFolder, tvCore *core);
    ~tvConfigLoader();
    tvConfigLoader(const tvConfigLoader &) = delete;
    tvConfigLoader &operator=(const tvConfigLoader &) = delete;

    bool init();
    // 0 system.cfg, 1 its backup, 2 an unpacked profile, 3 system.cfg.def.
    bool load(uint8_t mode);
    // 0 system.cfg (backup first), 1 the profile staging document.
    bool save(uint8_t mode);
    // 0 while the last system.cfg save worked; else the number of the run
    // of failed saves it belongs to: what the panel runs is then on no disk.
    unsigned failedSaveRun() const { return failedRun; }
    // Mode 2 loads into memory only; this puts what is loaded in place as
    // system.cfg and its backup, in one journaled swap with the files staged
    // beside `staged` (system.cfg last). False, every file old again, when it can't.
    bool commitLoaded(const std::vector<std::string> &staged);
    // While held, save(0) writes nothing: memory may hold a profile that is
    // not on disk yet, and must not reach system.cfg apart from its files.
    void holdSaves(bool hold) { savesHeld = hold; }

    bool pack();
    // Drops what an export staged (the document holds the access codes and WiFi keys).
    void discardStaging();
    // The stick folder a profile of this name is exported to besides the
    // root (at most 255 bytes); empty when it gets none.
    static std::string profileFolder(const std::string &profileName);
    // refused (when given): set true when the package was there but could
    // not be taken (its configuration refused, or the panel's disk could not
    // hold it), false when no sound package was found.
    bool unpack(const std::string &file, bool *refused = nullptr);
    // Called as an unpack passes each of its steps ("copied", "extracted",
    // then "moved" after each member put in place); tests stop the process there.
    static void setUnpackStepHook(std::function<void(const std::string &step)> hook);
    std::vector<std::string> usbProfiles();
    bool genFileHash(const std::string &path);
    bool compFileHash(const std::string &path, std::string hash);
    bool compFileHash(const std::string &path);

    // The document of a save mode (mode 0 carries "rt"); empty when the lists were busy.
    std::string buildDocument(uint8_t mode);
    // Largest document a truck needs (255 functions, every body and network
    // at its longest take a few hundred KB); a larger one is refused unread.
    static constexpr size_t MAX_DOCUMENT_BYTES = 1u << 20;
    // Syntax check and, when `complete`, the members a profile must carry.
    static bool checkDocument(const std::string &text, bool complete, std::string &reason);
    // Lower-case hex SHA-1 of a file; empty when it can't be read.
    static std::string sha1File(const std::string &path);

    struct {
        std::string cfg;
        std::string backup;
    } paths;

private:
    bool saveLocked(uint8_t mode);
    bool loadLocked(uint8_t mode);
    // Temporary name, check, fsync, rename: a cut-off write never replaces a good file.
    bool writeFileSafely(const std::string &path, const std::string &text);
    bool runTar(const std::vector<std::string> &args, std::string &output);
    void removeTree(const std::string &path);

    tvCore *sys;
    functs fnts;
    // Last non-empty technician and data codes, written in place of an empty one.
    std::string keptCodes[2];
    // Serialises every load and save (core thread each minute, GUI thread on leaving configuration).
    QMutex storeLock;
    std::atomic<bool> savesHeld{false};
    std::atomic<unsigned> failedRun{0};
    unsigned failedRuns = 0; // under storeLock
};

#endif
