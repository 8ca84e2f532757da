/*
 * Turns the panel's settings into one JSON document and back, and carries such documents to and
 * from a USB stick as checksummed profile packages. A load picks one of four files by mode, checks
 * it, parses it into the core and a set of local lists, derives indexes and flags, then swaps the
 * lists in; a save goes the other way through buildDocument. For an export, save(1) stages the
 * document and pack archives it. For an import, unpack checks a package and lays out its members,
 * load(2) takes the document over, and commitLoaded makes it permanent. Loads and saves exclude
 * each other through storeLock, and the core's own list, text and access point locks are taken
 * inside it.
 */
#include "tvConfigLoader.h"

#include <QProcess>
#include <QStringList>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <iostream>
#include <sstream>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "DiskReserve.h"
#include "ProfileArchive.h"
#include "SwapJournal.h"
#include "SysRoot.h"
#include "configParser.h"
#include "logoper.h"
#include "safeFile.h"
#include "tvCore.h"

// An update leaves room on the disk for the settings at this size.
static_assert(tvConfigLoader::MAX_DOCUMENT_BYTES <= DiskReserve::SETTINGS_FILE_BYTES);

namespace {

// Bounds the wait for storeLock and, through tryLockBounded, for the core's list lock. A caller
// that runs out of time gives up with an error instead of hanging.
const int STORE_LOCK_MS = 5000;
// One slice of the wait in tryLockBounded: a total of 5000 ms makes 25 tries of 200 ms.
const int LIST_LOCK_MS = 200;
// Function indexes are one byte and start at 1, so 255 functions use up 1 to 255 and 0 is never
// handed out.
const size_t MAX_FUNCTIONS = 255;
// Deflate never grows data by more than a few bytes per 16 KiB block: a
// package beyond this can't unpack within the members' limit.
const size_t MAX_PACKAGE_BYTES = ProfileArchive::MAX_BYTES + ProfileArchive::MAX_BYTES / 1024 + 4096;

// The folder helpers end in a slash, because callers append file names directly.
std::string tmpDir() { return SysRoot::path("/trelvan/tmp/"); }
std::string stagingDir() { return SysRoot::path("/trelvan/tmp/truckprofile/"); }
std::string usbDir() { return SysRoot::path("/mnt/usb/"); }

// A function-local static is built on first use, so the hook can be set or tested without
// depending on the order in which globals are constructed.
std::function<void(const std::string &)> &unpackStepHook()
{
    static std::function<void(const std::string &)> hook;
    return hook;
}

// Runs the hook, if one is set, on the unpacking thread: unpack does not go on until it returns.
void unpackStep(const std::string &step)
{
    if (unpackStepHook())
        unpackStepHook()(step);
}

// Refused unread when larger than `limit`: a document's size is judged
// before any memory is spent on it.
bool readRaw(const std::string &path, std::string &out, size_t limit = tvConfigLoader::MAX_DOCUMENT_BYTES)
{
    // A missing file and one over the limit both give false, so the caller cannot tell them apart;
    // unpack therefore checks the size of its document itself first.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || uint64_t(st.st_size) > limit)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // An empty file reads as success with empty text. Callers have to apply their own minimum
    // length.
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// On true the caller owns the lock and must release it. A total of 0 makes no attempt at all.
bool tryLockBounded(QMutex &m, int totalMs)
{
    for (int waited = 0; waited < totalMs; waited += LIST_LOCK_MS)
        if (m.tryLock(LIST_LOCK_MS))
            return true;
    return false;
}

// The type of each member of a document's top-level object, read as a
// stream: 's' text, 'o' object, 'a' array, 'x' anything else.
struct TopLevelShape : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TopLevelShape> {
    // Number of containers open around the current event. It is 1 directly inside the root, the
    // one level whose members are recorded.
    int depth = 0;
    bool started = false;
    // Stays false when the document's first value is an array or a plain value, which
    // checkDocument refuses for a complete document.
    bool rootObject = false;
    std::string key;
    std::map<std::string, char> members;

    // Called for each value before a container raises the depth, so a container is recorded at its
    // parent's level. With {"user":{"glo":{}}} the root only sets `started`, "user" is recorded as
    // 'o' at depth 1, and "glo" at depth 2 is ignored.
    void value(char type)
    {
        if (!started)
            started = true;
        else if (depth == 1)
            members[key] = type; // the last of a repeated name is the one loaded
    }
    // The base handler routes each event not overridden here (null, booleans, numbers) to Default,
    // so they all count as 'x'.
    bool Default() { value('x'); return true; }
    bool String(const char *, rapidjson::SizeType, bool) { value('s'); return true; }
    bool StartObject()
    {
        // Has to come before value(), which sets `started`; afterwards the root could no longer be
        // told from a nested object.
        rootObject = rootObject || !started;
        value('o');
        ++depth;
        return true;
    }
    bool EndObject(rapidjson::SizeType) { --depth; return true; }
    bool StartArray() { value('a'); ++depth; return true; }
    bool EndArray(rapidjson::SizeType) { --depth; return true; }
    bool Key(const char *s, rapidjson::SizeType n, bool)
    {
        // Names from deeper levels are skipped, or they would replace the top-level name that the
        // next member is filed under.
        if (depth == 1)
            key.assign(s, n);
        return true;
    }
};

// The writer checks nesting by assertion only, so each StartObject or StartArray below needs its
// matching end on every path that returns a document.
typedef rapidjson::Writer<rapidjson::StringBuffer> JsonWriter;

void key(JsonWriter &w, const char *k) { w.Key(k); }

// Reads n elements through a bare pointer and nothing checks the count, so n must not exceed the
// array's length. Elements are cast to unsigned, which would turn a negative value into a large
// positive one.
template <typename T> void uarr(JsonWriter &w, const char *k, const T *v, size_t n)
{
    w.Key(k);
    w.StartArray();
    for (size_t i = 0; i < n; ++i)
        w.Uint(static_cast<unsigned>(v[i]));
    w.EndArray();
}

// A template so that it takes any element type that converts to bool, not just bool arrays.
template <class B> void barr(JsonWriter &w, const char *k, const B *v, size_t n)
{
    w.Key(k);
    w.StartArray();
    for (size_t i = 0; i < n; ++i)
        w.Bool(v[i]);
    w.EndArray();
}

// Texts the pages write under the text lock are copied under it.
void sarr(JsonWriter &w, const char *k, const std::string *v, size_t n)
{
    w.Key(k);
    w.StartArray();
    for (size_t i = 0; i < n; ++i) {
        // Each text is copied under its own short lock, so one text is never half old and half
        // new, though the array as a whole may mix texts from before and after an edit.
        const std::string t = tvCore::textCopy(v[i]);
        w.String(t.c_str(), static_cast<rapidjson::SizeType>(t.size()));
    }
    w.EndArray();
}

// Writes an array of two-number arrays: {{1,2},{3,4}} becomes [[1,2],[3,4]]. The type of v fixes
// the inner length at two; only n is up to the caller.
template <typename T> void pairs(JsonWriter &w, const char *k, const T (*v)[2], size_t n)
{
    w.Key(k);
    w.StartArray();
    for (size_t i = 0; i < n; ++i) {
        w.StartArray();
        w.Uint(static_cast<unsigned>(v[i][0]));
        w.Uint(static_cast<unsigned>(v[i][1]));
        w.EndArray();
    }
    w.EndArray();
}

// Every text of the document is one that other threads may write (pages,
// remote items, the configuration reader): copied whole under the text lock.
void str(JsonWriter &w, const char *k, const std::string &s)
{
    const std::string t = tvCore::textCopy(s);
    w.Key(k);
    w.String(t.c_str(), static_cast<rapidjson::SizeType>(t.size()));
}
void u(JsonWriter &w, const char *k, unsigned v) { w.Key(k); w.Uint(v); }
void i32(JsonWriter &w, const char *k, int v) { w.Key(k); w.Int(v); }
void b(JsonWriter &w, const char *k, bool v) { w.Key(k); w.Bool(v); }
// JSON has no NaN or infinity: the writer would leave a gap and break the
// whole document, so such a value is saved as 0.0.
void num(JsonWriter &w, double v) { w.Double(std::isfinite(v) ? v : 0.0); }
void d(JsonWriter &w, const char *k, double v) { w.Key(k); num(w, v); }

// The three factors carry no names in the document, so their order kp, ki, kd is part of the
// format.
void pid(JsonWriter &w, const char *k, const tvCore::PID &p)
{
    w.Key(k);
    w.StartArray();
    w.Uint(p.kp);
    w.Uint(p.ki);
    w.Uint(p.kd);
    w.EndArray();
}

void calItem(JsonWriter &w, const char *k, const CALIBRATION_ITEM &c)
{
    w.Key(k);
    w.StartObject();
    u(w, "cur", c.current);
    u(w, "weight", c.weight);
    u(w, "time", c.time);
    u(w, "fb", c.feedback);
    w.EndObject();
}

} // namespace

// Both folder names are joined to file names as they stand, so they must end in a slash. The
// access codes are remembered now so that buildDocument has something to fall back on if one is
// later found empty.
tvConfigLoader::tvConfigLoader(const std::string &cfgFolder, const std::string &backupFolder, tvCore *core)
    : sys(core)
{
    paths.cfg = cfgFolder;
    paths.backup = backupFolder;
    keptCodes[0] = tvCore::textCopy(core->stdConfig.techKey);
    keptCodes[1] = tvCore::textCopy(core->stdConfig.dataKey);
}

// The core must still be alive at this point: the last save reads every setting from it and the
// result is logged through it.
tvConfigLoader::~tvConfigLoader()
{
    // A failed save has said so itself.
    if (save(0))
        sys->logNotice("Configuration Saved");
}

// Any failure of the first load leads to the backup, a busy store as much as a damaged file. When
// both fail the caller gets false and has to find its settings elsewhere.
bool tvConfigLoader::init()
{
    if (load(0))
        return true;
    sys->logWarning("Profile corrupted, restoring from backup");
    return load(1);
}

// Runs in two stages: loadLocked replaces the stored settings under storeLock, then the core
// thread applies them with no lock held here. A failed first stage skips the second, so the body
// is not set again from a refused file.
bool tvConfigLoader::load(uint8_t mode)
{
    if (!storeLock.tryLock(STORE_LOCK_MS)) {
        sys->logError("Could not load System Config file: store busy");
        return false;
    }
    bool ok = loadLocked(mode);
    storeLock.unlock();
    if (!ok)
        return false;
    // The clock switches bodies too: the new settings are applied on its
    // thread. No lock is held while waiting for it: its minute save takes the store.
    tvCore &c = *sys;
    c.onCoreThread([&c] {
        c.setBody();
        c.checkBounds();
    });
    return true;
}

// With `complete` false only size and syntax are judged, which suits the panel's own files. With
// it true the top level must also hold the six members listed below, each of the right type.
// `reason` is written only on refusal.
bool tvConfigLoader::checkDocument(const std::string &text, bool complete, std::string &reason)
{
    if (text.size() > MAX_DOCUMENT_BYTES) {
        reason = "larger than a truck's configuration";
        return false;
    }
    // Read as a stream (iterative, so deep nesting can't run the stack out):
    // no tree of the document is built just to look at its top level.
    TopLevelShape shape;
    rapidjson::Reader reader;
    rapidjson::MemoryStream ms(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(ms);
    // No encoding check: a saved network name or key is the access point's
    // bytes, and what the panel wrote must read back byte for byte.
    const rapidjson::ParseResult r = reader.Parse<rapidjson::kParseIterativeFlag>(in, shape);
    // The offset counts bytes from the start of the text.
    if (r.IsError()) {
        reason = "syntax error at offset " + std::to_string(r.Offset());
        return false;
    }
    if (!complete)
        return true;
    if (!shape.rootObject) {
        reason = "not an object";
        return false;
    }
    // The "rt" member is not asked for, because buildDocument writes it for mode 0 only and an
    // exported profile has none.
    const struct { const char *k; char type; } need[] = {
        {"name", 's'}, {"user", 'o'}, {"bdy", 'a'}, {"fnts", 'o'}, {"wifi", 'a'}, {"fact", 'o'},
    };
    for (const auto &n : need) {
        // A member of the wrong type is reported as missing too: "bdy" given as an object fails
        // just like no "bdy" at all.
        auto it = shape.members.find(n.k);
        if (it == shape.members.end() || it->second != n.type) {
            reason = std::string("missing \"") + n.k + "\"";
            return false;
        }
    }
    return true;
}

// The caller must hold storeLock. Scalar settings go into the core while parsing, but functions,
// bodies, joysticks and access points are collected in local lists, completed there and swapped in
// at the end.
bool tvConfigLoader::loadLocked(uint8_t mode)
{
    // A save cut short leaves its temporary file behind, with the access codes
    // and WiFi keys in it; no load reads it, so it goes now.
    for (const std::string &left : {paths.cfg + "system.cfg.tmp", paths.backup + "system.cfg.tmp",
                                    stagingDir() + "truckprofile.tvc.tmp"})
        ::unlink(left.c_str());

    std::string file;
    // Mode 1 reads the backup, 2 the document that unpack laid out, 3 the defaults, and any other
    // value the panel's own file.
    switch (mode) {
    case 1: file = paths.backup + "system.cfg"; break;
    case 2: file = SysRoot::path("/trelvan/tmp/truckprofile.tvc"); break;
    case 3: file = paths.cfg + "system.cfg.def"; break;
    default: file = paths.cfg + "system.cfg"; break;
    }
    std::string text;
    // As read line by line every line gains a "\n": the raw bytes plus one.
    if (!readRaw(file, text) || text.size() + 1 < 10)
        return false;

    // Checked whole before anything is stored, so a broken file changes nothing.
    std::string reason;
    // Only an unpacked profile must be complete and has its refusal logged here; for the other
    // files the false result is the sole sign.
    if (!checkDocument(text, mode == 2, reason)) {
        if (mode == 2)
            sys->logError("Profile configuration refused: " + reason);
        return false;
    }

    tvCore &c = *sys;
    // Derived flags start over: only this configuration may set them.
    for (MOD_CORE *m : {&c.cy1.c, &c.cy2.c, &c.cy3.c, &c.cy4.c, &c.s1.c, &c.s2.c, &c.s3.c, &c.s4.c, &c.motor.c})
        m->required = false;
    c.hotButtons.latching1 = false;
    c.hotButtons.latching2 = false;

    // Other threads cannot see this object, so the numbering and flag passes below need no lock on
    // it.
    configParser::Lists lists;
    configParser handler(sys, &lists, mode != 2);
    rapidjson::Reader reader;
    rapidjson::StringStream ss(text.c_str());
    if (reader.Parse<rapidjson::kParseIterativeFlag>(ss, handler).IsError())
        return false;

    // Number the functions in group then key order; an index is one byte.
    uint8_t next = 1;
    // Counted apart from `next`, which is one byte and wraps to 0 after the 255th function;
    // testing `next` would let the numbering start over.
    size_t count = 0;
    for (auto g = lists.cylinders.begin(); g != lists.cylinders.end();) {
        for (auto f = g->second.begin(); f != g->second.end();) {
            if (count >= MAX_FUNCTIONS) {
                sys->logError("Too many functions in configuration, dropped: " + g->first + "/" + f->first);
                // erase returns the following entry, so the loop continues without advancing. Of
                // 300 functions the first 255 keep indexes 1 to 255 and the other 45 are logged
                // and removed.
                f = g->second.erase(f);
                continue;
            }
            f->second.index = next++;
            ++count;
            ++f;
        }
        ++g;
    }
    // A second pass, because an opposite may come later in the order and has its index only once
    // all functions are numbered.
    for (auto &g : lists.cylinders) {
        for (auto &fp : g.second) {
            Function &f = fp.second;
            // Opposites are looked up by key within the same group only. One that is not found,
            // such as a function dropped above, leaves oppositeId as it was.
            auto opp = g.second.find(f.opposite_idS);
            if (opp != g.second.end())
                f.oppositeId = opp->second.index;
            // The first number names the source of the button: 1 to 4 mark a cy module as
            // required, while 5 is the hot buttons, where the second number picks which of the
            // two.
            switch (f.button[0]) {
            case 1: c.cy1.c.required = true; break;
            case 2: c.cy2.c.required = true; break;
            case 3: c.cy3.c.required = true; break;
            case 4: c.cy4.c.required = true; break;
            case 5:
                // Works as an OR: once one function on this hot button latches, later functions on
                // it cannot clear the flag. The reset before parsing is what allows it to become
                // false again.
                if (f.button[1] == 1 && !c.hotButtons.latching1)
                    c.hotButtons.latching1 = f.latch;
                else if (f.button[1] == 2 && !c.hotButtons.latching2)
                    c.hotButtons.latching2 = f.latch;
                break;
            default: break;
            }
            // Output modules 1 to 4 are s1 to s4 and 6 is the motor module; other numbers,
            // including 0, mark nothing.
            for (auto &o : f.output) {
                switch (o[0]) {
                case 1: c.s1.c.required = true; break;
                case 2: c.s2.c.required = true; break;
                case 3: c.s3.c.required = true; break;
                case 4: c.s4.c.required = true; break;
                case 6: c.motor.c.required = true; break;
                default: break;
                }
            }
            // The joystick number is one-based: 2 marks lists.joysticks[1]. A 0 or a number beyond
            // the list is skipped, which keeps the subtraction and the index in range.
            if (f.joystick[0] >= 1 && f.joystick[0] <= lists.joysticks.size())
                lists.joysticks[f.joystick[0] - 1].required = true;
        }
    }
    // Guarantees that the shared body list has at least one entry after a load.
    if (lists.body.empty()) {
        sys->logError("Truck Contains No Bodies.  Creating Default Body");
        lists.body.push_back(Body());
    }

    // Taken from the new list before it is shared.
    bool antiIce = false, dspin = false, pwratio = false;
    for (const Body &bd : lists.body) {
        if (bd.type == Body::B_ANTIICE || bd.type == Body::B_SPRAY)
            antiIce = true;
        else if (bd.type == Body::B_XZALT || bd.type == Body::B_FRS)
            dspin = true;
        // Tested apart from the type, so one body can set this flag along with one of the two
        // above. A flag is true when at least one body calls for it.
        if (bd.prewet == Body::PW_RATIO)
            pwratio = true;
    }

    // Other threads walk these lists: swap the new ones in under the lock.
    if (!tryLockBounded(c.listLock, STORE_LOCK_MS)) {
        // Giving up here leaves the old lists in place, although the scalar settings were already
        // stored during parsing.
        sys->logError("Could not load System Config file: lists busy");
        return false;
    }
    // Swapping keeps the lock short: the old contents end up in `lists` and are freed when this
    // function returns, after the lock is released.
    c.cylinders.swap(lists.cylinders);
    c.body.swap(lists.body);
    c.joysticks.swap(lists.joysticks);
    c.listLock.unlock();
    auto &hf = c.runtime.hasFeature;
    hf.antiIce = antiIce;
    hf.dspin = dspin;
    hf.pwratio = pwratio;
    if (c.wifi_ctrl.apMutex.tryLock(500)) {
        // Worked out before the swap, while both lists still have their old places. Two empty
        // lists are the only case taken as unchanged; equal but filled lists still raise the flag.
        const bool changed = !(c.wifi_ctrl.wifiAps.empty() && lists.aps.empty());
        c.wifi_ctrl.wifiAps.swap(lists.aps);
        c.wifi_ctrl.apMutex.unlock();
        if (changed)
            c.wifi_ctrl.accessPointsChanged = true;
    } else {
        // A busy access point list does not fail the load: the remaining settings are in place by
        // now, and the previous access points stay in use.
        sys->logWarning("Saved access points not loaded: list busy");
    }

    auto &pn = c.runtime.rstrings.pnames;
    // With sensor type 1 the label of the port in use is replaced: port 0 relabels entry 1, port 1
    // entry 4, and any other port entry 6.
    if (c.sensors.ratSensorType == 1) {
        if (c.sensors.ratSensorPort == 0) pn[1] = "Temperature";
        else if (c.sensors.ratSensorPort == 1) pn[4] = "Temperature";
        else pn[6] = "Temperature";
    }
    if (!c.master.dpwm)
        pn[2] = "N/A";

    // Only the panel's own file and its backup bring the values in use back from the saved pair; a
    // profile or the defaults leave them as they are.
    if (mode == 0 || mode == 1) {
        c.runtime.back_ts = c.runtime.back_ts_save[1];
        c.runtime.back_btn = c.runtime.back_btn_save[1];
    } else if (mode == 2) {
        // The unpacked document holds keys; it has served its purpose.
        ::unlink(file.c_str());
    }
    return true;
}

// Mode 0 writes the panel's own file and its backup, mode 1 stages a document for export. Waiting
// for the store is bounded, and a timeout returns before the failure count is touched.
bool tvConfigLoader::save(uint8_t mode)
{
    if (!storeLock.tryLock(STORE_LOCK_MS)) {
        sys->logError("Could not write System Config file: store busy");
        return false;
    }
    bool ok = saveLocked(mode);
    // A save held back for a profile install is no failure of the disk.
    if (mode == 0 && !savesHeld) {
        // failedRun holds the number of the current run of failures, or 0 while saves succeed.
        // Starting from 0, the results fail, fail, good, fail give 1, 1, 0, 2, so a reader can
        // tell a new run from one it has already seen.
        if (ok)
            failedRun = 0;
        else if (failedRun == 0)
            failedRun = ++failedRuns;
    }
    storeLock.unlock();
    return ok;
}

// `staged` lists final paths whose new contents already wait in the files that safeFile::tempFor
// names. The two configuration files are added to them, so that everything is swapped in as one
// set. It does not go through saveLocked, so savesHeld does not stop it.
bool tvConfigLoader::commitLoaded(const std::vector<std::string> &staged)
{
    std::vector<std::string> dests = staged;
    // Captures dests by reference, so a call made after the loop below also removes the temporary
    // files of the two configuration files.
    auto dropStaged = [&] {
        for (const std::string &d : dests)
            ::unlink(safeFile::tempFor(d).c_str());
    };
    if (!storeLock.tryLock(STORE_LOCK_MS)) {
        sys->logError("Could not write System Config file: store busy");
        dropStaged();
        return false;
    }
    // Mode 0 includes the "rt" part, so the installed files keep this truck's own id, totals and
    // calibration next to the profile's settings.
    const std::string text = buildDocument(0);
    std::string why = text.empty() ? "lists busy" : "";
    // Empty text passes this line on purpose: checkDocument would overwrite the "lists busy"
    // reason. The loop below then turns ok to false.
    bool ok = text.empty() || checkDocument(text, false, why);
    // The backup first and system.cfg last: a swap cut short before it
    // leaves a set that the next start finishes or undoes whole.
    for (const std::string &f : {paths.backup + "system.cfg", paths.cfg + "system.cfg"}) {
        // The path is added even after an earlier failure; dropStaged may then try to unlink a
        // file that was never written, which does no harm.
        dests.push_back(f);
        ok = ok && !text.empty() && safeFile::write(safeFile::tempFor(f), text, 0600, why);
    }
    if (ok)
        ok = SwapJournal::swap(dests, why);
    else
        dropStaged();
    storeLock.unlock();
    if (!ok)
        sys->logError("Could not install the profile: " + why);
    return ok;
}

// The caller must hold storeLock. The document is built and checked in memory first, so a busy
// list or a syntax fault leaves the files on disk untouched.
bool tvConfigLoader::saveLocked(uint8_t mode)
{
    // Only the regular save is held back; an export with mode 1 still goes through.
    if (mode == 0 && savesHeld) {
        sys->logWarning("System Config file not written: a profile is being installed");
        return false;
    }
    // Written as held: a network name is bytes, not text to repair.
    const std::string text = buildDocument(mode);
    // A finished document is never empty, so empty text can only mean that a lock was not obtained
    // in time.
    if (text.empty()) {
        sys->logError("Could not write System Config file: lists busy");
        return false;
    }
    // Never replace a good file with a document that would not load.
    std::string reason;
    // Checked with the same parser settings and size limit that a load applies.
    if (!checkDocument(text, false, reason)) {
        sys->logError("Could not write System Config file: " + reason);
        return false;
    }
    std::string file;
    if (mode == 0) {
        // The backup goes first and must succeed before system.cfg is touched. If power fails
        // between the two, the backup is new and system.cfg is still the previous whole file.
        if (!writeFileSafely(paths.backup + "system.cfg", text)) {
            sys->logError("Could not write System Config file to backup");
            return false;
        }
        file = paths.cfg + "system.cfg";
    } else if (mode == 1) {
        const std::string dir = stagingDir();
        // The staging folder is created for the owner alone, because the document inside holds
        // access codes and WiFi keys.
        if (!fnts.isDirectory(dir) && ::mkdir(dir.c_str(), 0700) != 0)
            return false;
        file = dir + "truckprofile.tvc";
    }
    // Modes other than 0 and 1 have no file and are refused here, even though the document was
    // built.
    if (file.empty() || !writeFileSafely(file, text)) {
        sys->logError("Could not write System Config file");
        return false;
    }
    return true;
}

// Writes a temporary file beside the target, forces it to disk, reads it back and only then
// renames it over the target. A failure at any step removes the temporary file and leaves the old
// target as it was.
bool tvConfigLoader::writeFileSafely(const std::string &path, const std::string &text)
{
    const std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The mode given to open applies only to a file it creates; a leftover temporary file would
    // keep its old permissions without this.
    bool ok = ::fchmod(fd, 0600) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        // write may take only part of the data, so each round continues at `done` with what is
        // left.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted call has written nothing and is repeated. Any other error, or a result of
        // 0, ends the loop as a failure so that it cannot spin forever.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += size_t(n);
    }
    // The data must be on disk before the rename, or a power cut could leave the final name
    // pointing at an empty or partial file.
    ok = ok && ::fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is released even when an earlier
    // step failed.
    ok = (::close(fd) == 0) && ok;
    std::string back;
    // readRaw applies its default limit here, so text above MAX_DOCUMENT_BYTES fails at this step
    // as well.
    ok = ok && readRaw(tmp, back) && back == text;
    // Both names are in the same folder, so the rename replaces the target in one step: a reader
    // sees the old file or the new one.
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename itself must reach the disk before the next file is touched.
    std::string dir = path.substr(0, path.find_last_of('/') + 1);
    // A path without a slash gives an empty folder name, meaning the current folder. Failing to
    // open or sync the folder does not fail the save, since the new file is already in place.
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Returns the whole document, or an empty string when the list lock or the access point lock was
// not obtained. Mode 0 adds the "rt" member; all else is the same in every mode. The member names
// and array lengths are the format that configParser reads back, so a change here needs its match
// there.
std::string tvConfigLoader::buildDocument(uint8_t mode)
{
    tvCore &c = *sys;
    // 256 bytes is only the starting capacity; the buffer grows as the document does.
    rapidjson::StringBuffer buf(nullptr, 256);
    JsonWriter w(buf);

    w.StartObject();
    str(w, "name", c.stdConfig.profileName);

    // --- user ---
    key(w, "user");
    w.StartObject();
    key(w, "glo");
    w.StartObject();
    u(w, "ptype", c.coreoper.unldmain.pumpType);
    u(w, "pwmg1", c.coreoper.pwmFreqG1);
    u(w, "pwmg2", c.coreoper.pwmFreqG2);
    u(w, "pwmm", c.coreoper.pwmFreqMotor);
    u(w, "rpress", c.coreoper.unldmain.cfg_press);
    u(w, "rampdur", c.coreoper.unldmain.cfg_rampDuration);
    // An empty code would lock configuration out for good: the last code
    // held is written instead.
    const std::pair<const char *, const std::string *> codes[2] = {{"pkey", &c.stdConfig.techKey},
                                                                    {"dkey", &c.stdConfig.dataKey}};
    for (int i = 0; i < 2; ++i) {
        const std::string code = tvCore::textCopy(*codes[i].second);
        // A code that is present also becomes the new fallback, so keptCodes follows a change made
        // on the panel.
        if (!code.empty())
            keptCodes[i] = code;
        str(w, codes[i].first, keptCodes[i]);
    }
    u(w, "dclear", c.dataLog.logClear);
    u(w, "dint", c.dataLog.timeIntervalPtr);
    i32(w, "toffset", c.sensors.tempOffset);
    i32(w, "atalrt", c.sensors.atAlert);
    i32(w, "rtalrt", c.sensors.rtAlert);
    str(w, "dmail", c.wifi_ctrl.emailCopy());
    sarr(w, "rt", c.dataLog.routes, 5);
    sarr(w, "dvr", c.dataLog.drivers, 10);
    w.EndObject();

    const auto &gen = c.spreader.gen;
    key(w, "sprd");
    w.StartObject();
    b(w, "mmode", gen.manModeEnabled);
    b(w, "0mphdis", gen.spin0MPHDis);
    b(w, "retain", gen.retainSettings);
    u(w, "blastl", gen.blastLvl);
    u(w, "blastt", gen.blastTime);
    u(w, "tofft", gen.takeOffTimer);
    u(w, "gscal", c.sensors.groundSpeedCal);
    key(w, "mat");
    w.StartArray();
    // There are six names but one ratio fewer: the first entry has no "val", and entry 3 takes
    // altRatios[2].
    for (int i = 0; i < 6; ++i) {
        w.StartObject();
        str(w, "name", gen.prod.pList[i]);
        if (i > 0)
            u(w, "val", gen.prod.altRatios[i - 1]);
        w.EndObject();
    }
    w.EndArray();
    key(w, "pset");
    w.StartObject();
    const auto &preset = c.spreader.auger.preset;
    // "mode" tells a reader which form "data" has: seven fixed presets when true, the two numbers
    // of a range when false.
    b(w, "mode", preset.fixedMode != 0);
    if (preset.fixedMode)
        uarr(w, "data", preset.fixed, 7); // all seven presets
    else
        uarr(w, "data", preset.range, 2);
    w.EndObject();
    w.EndObject();

    key(w, "aux");
    w.StartObject();
    b(w, "xzmode", c.spreader.spinner.directional.laneMode);
    u(w, "xzlw", c.spreader.spinner.directional.laneWidth);
    u(w, "tvol", c.coreoper.liqTank.maxVolume);
    u(w, "gsalrt", c.sensors.gsAlert);
    w.EndObject();

    key(w, "pwet");
    w.StartObject();
    u(w, "ratio", c.spreader.preWet.ratio);
    d(w, "wt", c.spreader.preWet.lbsToGals);
    w.EndObject();

    key(w, "aice");
    w.StartObject();
    key(w, "pset");
    w.StartObject();
    b(w, "mode", c.spreader.antiIce.fixedMode);
    uarr(w, "data", c.spreader.antiIce.presets, 3);
    w.EndObject();
    w.EndObject();
    w.EndObject(); // user

    // Held from here until the joysticks are copied, since bodies and functions are walked in
    // place. Returning now just drops the half-written buffer.
    if (!tryLockBounded(c.listLock, STORE_LOCK_MS))
        return std::string();

    // --- bdy ---
    key(w, "bdy");
    w.StartArray();
    for (const Body &bd : c.body) {
        w.StartObject();
        str(w, "name", bd.name);
        u(w, "t", unsigned(bd.type));
        u(w, "pw", unsigned(bd.prewet));
        key(w, "u");
        w.StartObject();
        pairs(w, "fl", bd.ucfg.flows, 4);
        key(w, "cal");
        w.StartArray();
        // These go through num, because one NaN in a calibration pair would otherwise make the
        // whole document unreadable.
        for (const auto &p : bd.ucfg.cal) {
            w.StartArray();
            num(w, p[0]);
            num(w, p[1]);
            w.EndArray();
        }
        w.EndArray();
        barr(w, "cloop", bd.ucfg.cloop, 2);
        u(w, "maxd", bd.ucfg.maxSpinDist);
        u(w, "spinh", bd.ucfg.spinHeight);
        w.EndObject();
        key(w, "f");
        w.StartObject();
        // What "f" holds depends on the body type. Anti-ice and spray bodies write all their maps,
        // currents and texts, B_NOSPREAD only its first output and current, and other types
        // nothing but "t".
        if (bd.type == Body::B_ANTIICE || bd.type == Body::B_SPRAY) {
            pairs(w, "i", bd.fcfg.imap, 4);
            pairs(w, "o", bd.fcfg.omap, 5);
            uarr(w, "mc", bd.fcfg.maxCurrent, 2);
            sarr(w, "txt", bd.fcfg.text, 3);
        } else if (bd.type == Body::B_NOSPREAD) {
            pairs(w, "o", bd.fcfg.omap, 1);
            uarr(w, "mc", bd.fcfg.maxCurrent, 1);
        }
        u(w, "t", bd.fcfg.type);
        w.EndObject();
        w.EndObject();
    }
    w.EndArray();

    // --- fnts ---
    key(w, "fnts");
    w.StartObject();
    for (const auto &g : c.cylinders) {
        // Keys are written with their explicit length, and they matter for more than display: the
        // function key is what another function's "op" refers to.
        w.Key(g.first.c_str(), static_cast<rapidjson::SizeType>(g.first.size()));
        w.StartObject();
        for (const auto &fp : g.second) {
            const Function &f = fp.second;
            w.Key(fp.first.c_str(), static_cast<rapidjson::SizeType>(fp.first.size()));
            w.StartObject();
            str(w, "name", f.name);
            str(w, "gname", f.groupName);
            // The opposite is saved by key and not by number. Indexes are not written at all,
            // because loadLocked hands them out afresh on each load.
            str(w, "op", f.opposite_idS);
            str(w, "opname", f.opposite_name);
            u(w, "t", unsigned(f.type));
            b(w, "o_group", f.groupWithOpposite);
            b(w, "o_da", f.canSetDoubleAct);
            u(w, "o_f", f.canSetFloat);
            b(w, "o_fl", f.canSetFlow);
            b(w, "lt", f.latch);
            b(w, "eret", f.eretract);
            u(w, "mvr", f.mValveReq);
            u(w, "maxc", f.maxCurrent);
            u(w, "rprof", f.reliefProfile);
            u(w, "flp", f.pfpress);
            u(w, "btype", f.bodyType);
            b(w, "beng", f.engageMode);
            uarr(w, "joy", f.joystick, 4);
            uarr(w, "btn", f.button, 2);
            pairs(w, "out", f.output, 5);
            key(w, "cfg");
            w.StartObject();
            // "cfg" carries only the settings this function allows; the o_ flags above tell which
            // of them to expect.
            if (f.canSetDoubleAct) {
                u(w, "rpress", f.rpress);
                b(w, "dact", f.doubleActEn);
            }
            if (f.canSetFloat)
                u(w, "float", f.floatType);
            if (f.canSetFlow)
                uarr(w, "flow", f.flow, 2);
            w.EndObject();
            w.EndObject();
        }
        w.EndObject();
    }
    w.EndObject();

    // Joysticks are written further down; copy them while the lock is held,
    // their ids under the text lock as well (the pages edit them).
    std::vector<JOYSTICK> joys;
    {
        // The text lock is taken inside the list lock, as the str calls above do too; code that
        // needs both should keep this order. The braces release it right after the copy, before
        // other texts are copied under it.
        QMutexLocker names(&tvCore::textLock());
        joys = c.joysticks;
    }
    // Nothing below touches the shared lists, so the return further down needs no unlock for this
    // one.
    c.listLock.unlock();

    // --- rt ---
    if (mode == 0) {
        // State that belongs to this one truck: its id, module hashes, totals, averages, hour
        // counts and calibration. An exported profile leaves it out so that another truck does not
        // take it over.
        key(w, "rt");
        w.StartObject();
        str(w, "tid", c.stdConfig.truckId);
        u(w, "bdy", gen.bodyIndex);
        key(w, "h");
        w.StartObject();
        const auto &h = c.data_bus.hashes;
        u(w, "main", h.main);
        u(w, "sprd", h.sprd);
        u(w, "pwai", h.pwai);
        u(w, "fnts", h.functs);
        u(w, "eq", h.equip);
        u(w, "io", h.iomap);
        u(w, "ma", c.master.c.cfghash);
        u(w, "mo", c.motor.c.cfghash);
        u(w, "s1", c.s1.c.cfghash);
        u(w, "s2", c.s2.c.cfghash);
        u(w, "s3", c.s3.c.cfghash);
        u(w, "s4", c.s4.c.cfghash);
        u(w, "mf1", c.mf1.c.cfghash);
        u(w, "mf2", c.mf2.c.cfghash);
        u(w, "mf3", c.mf3.c.cfghash);
        w.EndObject();
        // Both saved values are written, but a load of the panel's own files takes the second one,
        // index 1, as the value to start with.
        uarr(w, "bback", c.runtime.back_btn_save, 2);
        uarr(w, "tback", c.runtime.back_ts_save, 2);
        u(w, "vol", c.runtime.volume);
        u(w, "tz", c.calendar.timeZone);
        b(w, "auto", gen.autoMode);
        u(w, "pindex", gen.prod.index);
        key(w, "dl");
        w.StartObject();
        const auto &dl = c.dataLog;
        key(w, "gran_t");
        w.StartArray();
        for (double g : dl.totals.gran)
            num(w, g);
        w.EndArray();
        d(w, "gran_tm", dl.totals.granularMainPage);
        d(w, "pw_t", dl.totals.prewet);
        d(w, "ai_t", dl.totals.antiIce);
        d(w, "liq_tm", dl.totals.liquidMainPage);
        d(w, "auto_t", dl.totals.autoM);
        d(w, "man_t", dl.totals.manM);
        d(w, "gran_a", dl.avg.product);
        u(w, "gran_ac", dl.avg.prodCts);
        d(w, "pw_a", dl.avg.prewet);
        u(w, "pw_ac", dl.avg.prewetCts);
        d(w, "ai_a", dl.avg.antiIce);
        u(w, "ai_ac", dl.avg.antiIceCts);
        d(w, "spd_a", dl.avg.speed);
        u(w, "spd_ac", dl.avg.speedCts);
        d(w, "ltvol", c.coreoper.liqTank.curVolume);
        u(w, "rtt", dl.hourmeter.lifetime);
        u(w, "rtc", dl.hourmeter.current);
        u(w, "rt", dl.curRoute);
        u(w, "dvr", dl.curDriver);
        w.EndObject();
        key(w, "cal");
        w.StartObject();
        calItem(w, "a", c.calibrate.auger);
        calItem(w, "a2", c.calibrate.auger2);
        calItem(w, "pw", c.calibrate.preWet);
        calItem(w, "ai", c.calibrate.antiIce);
        w.EndObject();
        w.EndObject();
    }

    // --- wifi ---
    std::vector<AP_CFG> aps;
    // The list is copied so that the lock is not held while writing. A timeout gives up the whole
    // document, because saving without this part would wipe the stored networks.
    if (c.wifi_ctrl.apMutex.tryLock(500)) {
        aps = c.wifi_ctrl.wifiAps;
        c.wifi_ctrl.apMutex.unlock();
    } else {
        return std::string();
    }
    key(w, "wifi");
    w.StartArray();
    for (const AP_CFG &ap : aps) {
        w.StartObject();
        str(w, "ssid", ap.ssid);
        str(w, "key", ap.key);
        u(w, "ind", ap.index);
        u(w, "sec", ap.sec);
        b(w, "hidden", ap.hidden);
        w.EndObject();
    }
    w.EndArray();

    // --- fact ---
    const auto &co = c.coreoper;
    key(w, "fact");
    w.StartObject();
    key(w, "gen");
    w.StartObject();
    str(w, "server", c.wifi_ctrl.serverCopy());
    u(w, "ratmode", c.sensors.ratSensorType);
    u(w, "ratport", c.sensors.ratSensorPort);
    b(w, "minc", gen.manModeInc5);
    w.EndObject();

    key(w, "aux");
    w.StartObject();
    // The two-number maps in this part are written as bare arrays whose position carries the
    // meaning, so neither number may be left out, even when it is 0.
    uarr(w, "ereng", co.eretract.engMap, 2);
    uarr(w, "eseng", co.estop.engMap, 2);
    uarr(w, "paeng", co.rmt.pauseMap, 2);
    uarr(w, "bleng", co.rmt.blastMap, 2);
    b(w, "atsns", co.sysSense.analogTempSensor);
    {
        // Signed limits go out as the unsigned value of their sign extension.
        uint32_t lim[2] = {uint32_t(int32_t(co.sysSense.tempLimits[0])),
                           uint32_t(int32_t(co.sysSense.tempLimits[1]))};
        // A limit of -10 goes out as 4294967286, which gives -10 again when read back as a signed
        // 32-bit value.
        uarr(w, "atlim", lim, 2);
    }
    b(w, "olen", co.sysSense.analogOilSensor);
    uarr(w, "olcal", co.sysSense.oilLvlCal, 2);
    b(w, "ltsns", co.liqTank.hasAnaSensor);
    b(w, "ltinv", co.liqTank.invert);
    u(w, "ltlim", co.liqTank.lowThreshold);
    uarr(w, "ltcal", co.liqTank.sensorCal, 2);
    w.EndObject();

    key(w, "lk");
    w.StartObject();
    b(w, "en", co.lockout.en);
    b(w, "pol", co.lockout.pol);
    b(w, "lth", co.lockout.highTempEn);
    b(w, "llo", co.lockout.lowOilEn);
    uarr(w, "eng", co.lockout.engMap, 2);
    uarr(w, "reng", co.lockout.reengMap, 2);
    uarr(w, "ld1", co.lockout.dig1Map, 2);
    uarr(w, "ld2", co.lockout.dig2Map, 2);
    uarr(w, "ld3", co.lockout.dig3Map, 2);
    uarr(w, "ld4", co.lockout.dig4Map, 2);
    uarr(w, "liq", co.lockout.liqMap, 2);
    w.EndObject();

    const auto &sp = c.spreader;
    key(w, "out");
    w.StartObject();
    u(w, "augmaxc", sp.auger.maxCurrent);
    u(w, "aug2maxc", sp.auger2.maxCurrent);
    u(w, "spinmaxc", sp.spinner.maxCurrent);
    u(w, "pwmaxc", sp.preWet.maxCurrent);
    pid(w, "v_pid", c.pid.valve);
    pid(w, "m_pid", c.pid.motor);
    // The first speed set is named without a number, so speed[0] is "vs_pid" and speed[3] is
    // "vs4_pid".
    pid(w, "vs_pid", c.pid.speed[0]);
    pid(w, "vs2_pid", c.pid.speed[1]);
    pid(w, "vs3_pid", c.pid.speed[2]);
    pid(w, "vs4_pid", c.pid.speed[3]);
    w.EndObject();

    key(w, "map");
    w.StartObject();
    uarr(w, "aug", sp.ioMap.oAuger, 2);
    uarr(w, "aug2", sp.ioMap.oAuger2, 2);
    uarr(w, "spin", sp.ioMap.oSpinner, 2);
    uarr(w, "liq", sp.ioMap.oPreWet, 2);
    uarr(w, "pto", co.lockout.outputMap, 2);
    uarr(w, "unld2", co.unldsec.ioMap, 2);
    w.EndObject();

    key(w, "pa");
    w.StartObject();
    barr(w, "dpol", c.sp.digPol, 2);
    w.EndObject();

    key(w, "ma");
    w.StartObject();
    u(w, "ref1", c.master.ref);
    b(w, "dpwm", c.master.dpwm);
    barr(w, "dpol", c.master.digPol, 2);
    u(w, "inrush", c.master.inrush);
    uarr(w, "oc", c.master.oc, 6);
    w.EndObject();

    key(w, "mo");
    w.StartObject();
    barr(w, "dpol", c.motor.digPol, 2);
    u(w, "inrush", c.motor.inrush);
    uarr(w, "oc", c.motor.oc, 7);
    w.EndObject();

    // Names and modules are paired by position, so the two arrays must stay in the same order and
    // of the same length.
    const char *sNames[4] = {"s1", "s2", "s3", "s4"};
    const IO_MODULE *sMods[4] = {&c.s1, &c.s2, &c.s3, &c.s4};
    for (int i = 0; i < 4; ++i) {
        key(w, sNames[i]);
        w.StartObject();
        u(w, "inrush", sMods[i]->inrush);
        // The number of "oc" values differs by module: 6 for ma, 7 for mo and 12 for each of
        // these.
        uarr(w, "oc", sMods[i]->oc, 12);
        w.EndObject();
    }
    const char *mfNames[3] = {"mf1", "mf2", "mf3"};
    const I_MODULE *mfMods[3] = {&c.mf1, &c.mf2, &c.mf3};
    for (int i = 0; i < 3; ++i) {
        key(w, mfNames[i]);
        w.StartObject();
        barr(w, "dpol", mfMods[i]->digPol, 2);
        w.EndObject();
    }

    key(w, "joy");
    w.StartArray();
    // Uses the copy made earlier, since the list lock is no longer held. A function's joystick
    // number counts entries of this array from 1, so the order must be kept.
    for (const JOYSTICK &j : joys) {
        w.StartObject();
        b(w, "trig", j.reqTrigger);
        u(w, "t", j.type);
        sarr(w, "ids", j.abbr, 3);
        w.EndObject();
    }
    w.EndArray();

    key(w, "hb");
    // The two hot buttons are told apart by position alone: name1 first, name2 second.
    w.StartArray();
    w.StartObject();
    str(w, "name", c.hotButtons.name1);
    w.EndObject();
    w.StartObject();
    str(w, "name", c.hotButtons.name2);
    w.EndObject();
    w.EndArray();
    w.EndObject(); // fact

    w.EndObject();
    // Built with the explicit size, so the text's length does not depend on a terminating zero.
    return std::string(buf.GetString(), buf.GetSize());
}

// ---- truck profile package ----

std::string tvConfigLoader::sha1File(const std::string &path)
{
    // The FileSource reads the whole file in its constructor, and the filters made with new belong
    // to it and are freed with it. `sha` and `out` are only referenced, so they must be declared
    // before it. The digest comes out as 40 lowercase hex digits.
    std::string out;
    try {
        CryptoPP::SHA1 sha;
        CryptoPP::FileSource fs(path.c_str(), true,
                                new CryptoPP::HashFilter(sha, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), false)));
    } catch (const CryptoPP::Exception &) {
        // An unreadable file gives an empty digest, and anything already collected is dropped.
        return std::string();
    }
    return out;
}

// Gives pack the file with its digest added, which pack then picks up under the same name with an
// "s" at the end.
bool tvConfigLoader::genFileHash(const std::string &path)
{
    if (!fnts.isFile(path))
        return false;
    return fnts.addTGZChecksum(path, sha1File(path));
}

// The hash is taken by value because it is trimmed here. The comparison is case-sensitive and
// expects the lowercase digits of sha1File.
bool tvConfigLoader::compFileHash(const std::string &path, std::string hash)
{
    fnts.trim(hash);
    // Refusing an empty hash matters: sha1File returns an empty string on failure, and the two
    // would otherwise match.
    if (hash.empty() || !fnts.isFile(path))
        return false;
    return sha1File(path) == hash;
}

// Takes the expected digest from the file of the same name with ".sha" added. A missing or
// oversized digest file counts as a mismatch.
bool tvConfigLoader::compFileHash(const std::string &path)
{
    // A digest line is under a hundred bytes: a larger file is none.
    std::string hash;
    return fnts.getFileContentsBounded(path + ".sha", 4096, hash) && compFileHash(path, hash);
}

// Arguments go to the program as a list without a shell, so paths with blanks need no quoting.
// `output` receives only standard output, and only when the program finished in time.
bool tvConfigLoader::runTar(const std::vector<std::string> &args, std::string &output)
{
    QStringList qargs;
    for (const auto &a : args)
        qargs << QString::fromStdString(a);
    QProcess proc;
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.start(QStringLiteral("tar"), qargs);
    if (!proc.waitForStarted(functs::PROCESS_START_MS))
        return false;
    if (!proc.waitForFinished(functs::PROCESS_FINISH_MS)) {
        // After the kill a short wait collects the process, so that QProcess is not destroyed
        // while it still runs.
        proc.kill();
        proc.waitForFinished(1000);
        return false;
    }
    output = proc.readAllStandardOutput().toStdString();
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
}

// A missing path is no error. For a path without a closing slash lstat looks at a link itself, so
// the link is removed and not what it leads to.
void tvConfigLoader::removeTree(const std::string &path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        fnts.rmDir(path, true, false);
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// Turns a profile name into the folder name used on the stick. The result may be empty, for
// example for a name made only of dots, and pack then writes just the root package.
std::string tvConfigLoader::profileFolder(const std::string &profileName)
{
    std::string name = logoper::fatSafeName(profileName);
    // No file system takes a longer name: a longer one would fail every
    // export. The cut never splits a letter.
    const size_t NAME_BYTES = 255;
    if (name.size() > NAME_BYTES) {
        size_t end = NAME_BYTES;
        // In UTF-8 every byte of a letter after its first has the top bits 10. If a two-byte
        // letter sits at positions 254 and 255, the loop steps from 255 back to 254 and the resize
        // drops the letter whole.
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
            --end;
        name.resize(end);
    }
    // A FAT stick drops trailing dots and blanks from a name.
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
    // A profile called "default" gets its folder too: the root package is
    // only the last export, which the picker labels apart from any folder.
    return name;
}

// For an export that is given up before pack, which clears the staging folder itself.
void tvConfigLoader::discardStaging()
{
    removeTree(stagingDir());
}

// Expects the staging folder to hold all three members already; the document comes from save(1).
// The archive and its checksum are made in the panel's temporary folder, and only the finished
// package is copied to the stick, once at the root and once in the profile's folder.
bool tvConfigLoader::pack()
{
    const std::string staging = stagingDir();
    const std::string tgz = tmpDir() + "truckprofile.tgz";
    const std::string tgzs = tgz + "s";
    std::string output;
    // With -C the members are stored under bare names, which is where unpack looks for them inside
    // its own folder.
    bool ok = runTar({"-C", staging, "-czf", tgz, "alerts.cfg", "files", "truckprofile.tvc"}, output);
    if (!ok) {
        sys->logError("Could not pack profile: " + output);
    } else {
        // A package is written beside its name, never through a link, and
        // renamed over an older one only when whole.
        auto place = [&](const std::string &dest) {
            // Each refusal is logged inside this helper, so its callers only carry the result on.
            std::string error;
            if (!safeFile::plainOrMissing(dest))
                error = dest + " is a link or folder";
            else if (safeFile::copy(tgzs, dest, 0774, error, false))
                return true;
            sys->logError("Could not write profile to USB drive: " + error);
            return false;
        };
        if (!genFileHash(tgz)) {
            sys->logError("Could not pack profile: checksum not written");
            ok = false;
        }
        // The root package first: a folder the stick refuses can't cost it.
        ok = ok && place(usbDir() + "truckprofile.tgzs");
        const std::string folder = profileFolder(tvCore::textCopy(sys->stdConfig.profileName));
        if (ok && !folder.empty()) {
            const std::string dir = usbDir() + folder;
            struct stat st;
            // mkdir is tried only when nothing has this name, so a folder left by an earlier
            // export is used again.
            if (::lstat(dir.c_str(), &st) != 0 && ::mkdir(dir.c_str(), 0755) != 0) {
                sys->logError("Could not write profile to USB drive: cannot create " + dir);
                ok = false;
            } else if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                // A link here would send the package off the stick.
                sys->logError("Could not write profile to USB drive: " + dir + " is not a folder");
                ok = false;
            } else {
                ok = place(dir + "/truckprofile.tgzs");
            }
        }
    }
    // The staged document holds keys: nothing of the export stays behind.
    ::unlink(tgz.c_str());
    ::unlink(tgzs.c_str());
    // There is no early return above, so this cleanup is reached after success and failure alike.
    removeTree(staging);
    return ok;
}

// `file` is relative to the stick: a package at the root or one inside a folder. Nothing is
// applied to the core here; on success the members lie in the temporary folder for load(2) and its
// companions. `refused` may be null, and is set when the panel could not hold the package or its
// configuration was turned down, not when it was missing or corrupt.
bool tvConfigLoader::unpack(const std::string &file, bool *refused)
{
    if (refused)
        *refused = false;
    const std::string src = usbDir() + file;
    // Read from the stick itself: no link, at the root or in the folder.
    struct stat st;
    const size_t slash = file.find('/');
    // Without a slash the package is at the root and there is no folder to check.
    if (slash != std::string::npos &&
        (::lstat((usbDir() + file.substr(0, slash)).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        sys->logWarning("No Profile Found");
        return false;
    }
    if (::lstat(src.c_str(), &st) != 0) {
        sys->logWarning("No Profile Found");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        sys->logError("Profile refused: " + file + " is not a plain file");
        return false;
    }
    // Judged by its size on the stick, before a byte of it is copied.
    if (static_cast<uint64_t>(st.st_size) > MAX_PACKAGE_BYTES) {
        sys->logError("Profile refused: " + file + " holds " + std::to_string(st.st_size) +
                      " bytes, more than a profile can");
        return false;
    }
    // Everything happens in a fresh folder only we can read; nothing else is
    // touched until the package has passed every check.
    std::string tmpl = tmpDir() + "profile.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated buffer.
    // The folder it makes is open to the owner only.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        sys->logError("Could not unpack profile: no staging folder");
        if (refused)
            *refused = true;
        return false;
    }
    const std::string priv = std::string(buf.data()) + "/";
    const std::string pkg = priv + "truckprofile.tgzs";
    const std::string archive = pkg + ".tgz";
    const std::string xdir = priv + "x/";
    // Always returns false, so every later check can clean up and leave in one statement. An empty
    // message cleans up without logging.
    auto failed = [&](const std::string &msg) {
        if (!msg.empty())
            sys->logError(msg);
        removeTree(priv);
        return false;
    };
    // The package was there but the panel could not hold it: no "not found".
    auto panelFault = [&](const std::string &msg) {
        if (refused)
            *refused = true;
        return failed(msg);
    };

    std::string copyError;
    // errno must be read straight after the copy, before another call changes it. A full disk or
    // quota is the panel's fault; other errors count against the stick.
    if (!safeFile::copy(src, pkg, 0600, copyError))
        return errno == ENOSPC || errno == EDQUOT ? panelFault("Could not copy profile from USB drive: " + copyError)
                                                  : failed("Could not copy profile from USB drive: " + copyError);
    unpackStep("copied");
    std::string checksum;
    // A SHA-1 digest takes 40 hex digits, so a shorter file cannot even hold its checksum.
    // Splitting leaves the archive under the name in `archive`.
    if (fnts.getFileSize(pkg) < 40 || !fnts.splitTGZChecksum(pkg, checksum))
        return failed("Could not split Profile tgzs file");
    ::chmod(archive.c_str(), 0600);
    // Compared before anything is extracted, so a damaged copy never reaches the archive reader.
    if (!compFileHash(archive, checksum))
        return failed("Profile is corrupt...");
    std::string why;
    if (::mkdir(xdir.c_str(), 0700) != 0)
        return panelFault("Could not unpack profile: no staging folder");
    if (!ProfileArchive::extract(archive, xdir, why))
        return errno == ENOSPC || errno == EDQUOT ? panelFault("Could not unpack profile: " + why)
                                                  : failed("Could not unpack profile: " + why);
    unpackStep("extracted");

    // Plain files and folders only, readable by us alone.
    std::vector<std::string> todo = {xdir};
    // Walks the tree with a list of folders still to visit instead of recursion, so deep nesting
    // costs no stack.
    while (!todo.empty()) {
        std::string dir = todo.back();
        todo.pop_back();
        DIR *dp = ::opendir(dir.c_str());
        if (!dp)
            return failed("Could not unpack profile: unreadable folder");
        while (dirent *e = ::readdir(dp)) {
            std::string n = e->d_name;
            if (n == "." || n == "..")
                continue;
            std::string p = dir + n;
            struct stat st;
            // One link, device or pipe refuses the whole package, not just that member. The folder
            // handle is closed first because this path leaves the loop early.
            if (::lstat(p.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
                ::closedir(dp);
                return failed("Could not unpack profile: unexpected member " + n);
            }
            ::chmod(p.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600);
            // The slash is added because entry names are joined directly to the folder path.
            if (S_ISDIR(st.st_mode))
                todo.push_back(p + "/");
        }
        ::closedir(dp);
    }

    const std::string tvc = xdir + "truckprofile.tvc";
    std::string text;
    struct stat ts;
    // Tested apart from readRaw so that an oversized document gets its own message and sets
    // `refused`, while a missing one fails below without a log line.
    if (::lstat(tvc.c_str(), &ts) == 0 && uint64_t(ts.st_size) > MAX_DOCUMENT_BYTES) {
        if (refused)
            *refused = true;
        return failed("Profile configuration refused: larger than a truck's configuration");
    }
    if (!readRaw(tvc, text))
        return failed("");
    // The same minimum as in loadLocked, so a document accepted here is not turned away there for
    // its length: 8 bytes are too few and 9 are enough.
    if (text.size() + 1 < 10 || !checkDocument(text, true, why)) {
        if (refused)
            *refused = true;
        return failed("Profile configuration refused: " + (why.empty() ? std::string("too short") : why));
    }

    // The document is moved last, so a failure on the way leaves no new document behind for
    // load(2) to find.
    for (const char *n : {"alerts.cfg", "files", "truckprofile.tvc"}) {
        const std::string from = xdir + n;
        const std::string to = tmpDir() + n;
        struct stat st;
        if (::lstat(from.c_str(), &st) != 0)
            continue;
        // rename cannot replace a folder that has contents, so what an earlier import left under
        // this name goes first.
        removeTree(to);
        // The private folder lies inside the temporary folder, so this only changes names and
        // copies no data.
        if (::rename(from.c_str(), to.c_str()) != 0)
            return failed("Could not unpack profile: could not move " + std::string(n));
        unpackStep("moved");
    }
    removeTree(priv);
    return fnts.isFile(tmpDir() + "truckprofile.tvc");
}

void tvConfigLoader::setUnpackStepHook(std::function<void(const std::string &)> hook)
{
    // Passing an empty function switches the hook off, since unpackStep tests it before each call.
    unpackStepHook() = std::move(hook);
}

// An empty string stands for the package at the root; the other entries are bare folder names, in
// whatever order the file system lists them.
std::vector<std::string> tvConfigLoader::usbProfiles()
{
    std::vector<std::string> list;
    const std::string root = usbDir();
    // Only what is on the stick itself: links are not followed.
    auto is = [](const std::string &path, mode_t type) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
    };
    if (is(root + "truckprofile.tgzs", S_IFREG))
        list.push_back(std::string());
    DIR *dp = ::opendir(root.c_str());
    // An unreadable folder ends the search with what was found so far, which is the root package
    // at most.
    if (!dp)
        return list;
    while (dirent *e = ::readdir(dp)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        // Folders without a package inside are left out, so each name listed has a plain package
        // file at the time of the call.
        if (is(root + n, S_IFDIR) && is(root + n + "/truckprofile.tgzs", S_IFREG))
            list.push_back(n);
    }
    ::closedir(dp);
    return list;
}
