/*
 * Turns the spreader's live state into two logs: an interval record of sums and current readings,
 * and an optional per-call record of raw module values. A once-a-second call adds the distance and
 * material of that second to sums held in the shared core object, and when the interval is up it
 * writes a record and zeroes the interval sums, while the running totals carry on. Separate entry
 * points flush the loggers, supply the identity header that starts a data log, and delete old logs
 * on request or once per calendar day.
 */
#include "tvDatalog.h"

#include "ProcBusThread.h"
#include "SysRoot.h"
#include "logger.h"
#include "logoper.h"
#include "safeFile.h"
#include "tvCore.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

const char *const tvDatalog::GUI_VERSION = "3.10.10";

namespace {

// Must not exceed the length of totals.gran, because process_data() and buildRecord() check the
// product index against it before they subscript that array.
const size_t PRODUCTS = 6;

std::string flag(bool b)
{
    return b ? "1" : "0";
}

std::string integer(long long v)
{
    return std::to_string(v);
}

// A raw byte field: the byte itself, not its digits.
std::string raw(uint8_t v)
{
    // The count-and-character constructor keeps a zero byte as a one-character string, where
    // building from a C string would give an empty field.
    return std::string(1, static_cast<char>(v));
}

} // namespace

tvDatalog::tvDatalog(tvCore *core) : csys(core)
{
    // The high-resolution log starts switched off on each construction; process() looks at this
    // flag on every call, so it can be turned on while running.
    csys->runtime.runHRLog = false;
    const int limit = static_cast<int>(csys->runtime.maxLogFileSize);
    log = new logger(logFolder(), "data.log", limit, true, false);
    hrlog = new logger(logFolder(), "datahr.log", limit, true, false);
    log->debugMode();
    hrlog->debugMode();
    // A datalog that outgrew its limit says in GUI.log what it dropped.
    for (logger *l : {log, hrlog})
        l->setWarningSink([this](const std::string &msg) { csys->logWarning(msg); });
}

tvDatalog::~tvDatalog()
{
    // The system log may be gone by now.
    for (logger *l : {log, hrlog})
        l->setWarningSink(nullptr);
    delete log;
    delete hrlog;
}

std::string tvDatalog::logFolder() const
{
    return csys->runtime.rootPath + "/logs/";
}

std::string tvDatalog::real(double v)
{
    char buf[64];
    // %g keeps six significant digits and drops trailing zeros, so 0.5 prints as 0.5 and 1234567
    // as 1.23457e+06.
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string tvDatalog::total(double v)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, prints as
    // 0 along with zero and negative values.
    if (!(v > 0))
        return "0";
    // As a double this constant rounds to 2 to the power 64, which no longer fits the integer
    // type. Converting such a value would be undefined, so it is capped first. Below the cap the
    // fraction is cut, not rounded: 12.9 prints as 12.
    if (v >= 18446744073709551615.0)
        return "18446744073709551615";
    return std::to_string(static_cast<unsigned long long>(v));
}

void tvDatalog::runningMean(Shared<double> &m, Shared<uint32_t> &n, double x)
{
    // Rebuilds the old sum from mean and count, adds the sample and divides by the new count: mean
    // 10 over 2 samples with x = 16 gives (20 + 16) / 3 = 12. The count must be raised afterwards,
    // since both uses here need the old one.
    m = (m * n + x) / (static_cast<double>(n) + 1);
    ++n;
}

// --- once a second ---

void tvDatalog::process()
{
    process_data();
    ++ctr;
    // Every tenth call adds a position, so a 60 second interval yields six values per field, each
    // ending in a bar. The sixth is added before the record is built. Intervals shorter than ten
    // give empty position fields.
    if (ctr % 10 == 0) {
        data.lat += real(csys->gps.lat) + "|";
        data.lng += real(csys->gps.lng) + "|";
    }
    auto &d = csys->dataLog;
    if (ctr >= d.timeInterval) {
        log->log_item(buildRecord(), logger::LOG_NOTICE);
        // Built at once from the same sums, before they are reset.
        if (csys->o.procBus)
            csys->o.procBus->queue_tx(ProcBusThread::MSG_DATALOG);
        // Only the interval sums start again here. The members of totals and avg keep growing
        // until clear_totals(), apart from the main-page totals, which that method leaves alone.
        ctr = 0;
        d.miles = d.milesB = d.prod = d.prodB = d.preWet = d.antiIce = 0;
        data.lat.clear();
        data.lng.clear();
    }
    if (csys->runtime.runHRLog)
        hrlog->log_item(buildHRRecord(), logger::LOG_NOTICE);
}

void tvDatalog::process_data()
{
    tvCore &c = *csys;
    auto &s = c.spreader;
    auto &d = c.dataLog;
    auto &tank = c.coreoper.liqTank;
    // Speed per hour becomes distance per call, which holds only while process() runs once a
    // second: a speed of 36 gives 0.01. Every amount below is a rate multiplied by this distance.
    const double a = c.sensors.groundSpeed / 3600.0;
    const size_t prod = s.gen.prod.index;
    // A product index from outside the list must not reach past the totals.
    const bool prodOk = prod < PRODUCTS;

    if (c.sensors.groundSpeed == 0 || s.gen.paused)
        return;
    // Distance counts whenever the vehicle moves unpaused, even with the main switch off; material
    // needs the switch on as well.
    d.miles += a;
    if (!s.gen.mainOn)
        return;

    if (s.gen.mode == Body::B_ANTIICE || s.gen.mode == Body::B_SPRAY) {
        if (!s.antiIce.isRunning)
            return;
        // The rate applies per boom, so the amount scales with the lit buttons. At rate 40,
        // distance 0.01 and two booms the amount is 0.8; with no button lit it is 0 and nothing is
        // recorded, not even a speed sample.
        const int booms = s.antiIce.disableBooms
                              ? 1
                              : int(c.hotButtons.led1) + int(c.hotButtons.led2) + int(c.hotButtons.led3);
        const double q = s.antiIce.actualRate * a * booms;
        if (!(q > 0))
            return;
        d.antiIce += q;
        d.totals.antiIce += q;
        d.totals.liquidMainPage += q;
        runningMean(d.avg.antiIce, d.avg.antiIceCts, s.antiIce.rate);
        // The tank is drawn down by what was just applied, and only while it still shows something
        // left.
        if (tank.curVolume > 0)
            tank.curVolume -= q;
        runningMean(d.avg.speed, d.avg.speedCts, c.sensors.groundSpeed);
        return;
    }

    bool spread = false;
    double h = 0;
    if (s.auger.isRunning) {
        h = s.auger.actualRate * a;
        if (h > 0) {
            if (s.gen.autoMode)
                d.totals.autoM += a;
            else
                d.totals.manM += a;
            if (prodOk)
                d.totals.gran[prod] += h;
            d.totals.granularMainPage += h;
            // The average takes the set rate while the sums take the actual rate. The second auger
            // feeds the same average, so one call can add two samples.
            runningMean(d.avg.product, d.avg.prodCts, s.auger.rate * 50.0);
            if (s.gen.blasting) {
                d.prodB += h;
                d.milesB += a;
            } else {
                d.prod += h;
            }
            spread = true;
        }
    }
    bool speedAvg = false;
    if (s.gen.mode == Body::B_TOW_PLOW && s.auger2.isRunning) {
        const double h2 = s.auger2.actualRate * a;
        // From here h holds the second auger's amount, and the prewet formula below works from
        // that value.
        h = h2;
        if (h2 > 0) {
            if (prodOk)
                d.totals.gran[prod] += h2;
            d.totals.granularMainPage += h2;
            runningMean(d.avg.product, d.avg.prodCts, s.auger2.rate * 50.0);
            if (s.gen.blasting)
                d.prodB += h2;
            else
                d.prod += h2;
            spread = true;
            if (!s.preWet.isRunning)
                speedAvg = true;
        }
    }
    if (!speedAvg && s.preWet.isRunning) {
        // In ratio mode the liquid follows distance alone. Otherwise it follows the material in h,
        // per 2000 units: with rate 10 and h = 4 it is 10 / 2000 * 4 = 0.02, and with no material
        // it is 0.
        const double p = s.gen.prewetMode == Body::PW_RATIO ? s.preWet.actualRate * a
                                                             : s.preWet.actualRate / 2000.0 * h;
        if (p > 0) {
            d.totals.prewet += p;
            d.preWet += p;
            d.totals.liquidMainPage += p;
            runningMean(d.avg.prewet, d.avg.prewetCts, s.preWet.rate);
            if (tank.curVolume > 0)
                tank.curVolume -= p;
            speedAvg = true;
        }
    }
    // Speed is sampled at most once per call, and only if some material or liquid was actually put
    // down, so the average describes spreading and not plain driving.
    if (!speedAvg && !spread)
        return;
    runningMean(d.avg.speed, d.avg.speedCts, c.sensors.groundSpeed);
}

// Each mean is zeroed together with its count; a count left behind would weigh the next samples
// against an average of 0. The lifetime hours are kept.
void tvDatalog::clear_totals()
{
    auto &d = csys->dataLog;
    for (Shared<double> &g : d.totals.gran)
        g = 0;
    d.totals.prewet = d.totals.antiIce = d.totals.autoM = d.totals.manM = 0;
    d.avg.product = d.avg.prewet = d.avg.antiIce = d.avg.speed = 0;
    d.avg.prodCts = d.avg.prewetCts = d.avg.antiIceCts = d.avg.speedCts = 0;
    d.hourmeter.current = 0;
}

// --- lines ---

std::string tvDatalog::buildHeader()
{
    tvCore &c = *csys;
    const std::string lastcal = SysRoot::path("/trelvan/config/lastcal");
    std::string calb = fnts.getFileContents(lastcal);
    fnts.trim(calb);
    std::string dig;
    for (int i = 0; i < 20; ++i)
        dig += (i ? "," : "") + tvCore::textCopy(c.runtime.rstrings.dnames[i]);
    const Shared<uint8_t> *v = c.sp.c.swVersion;
    // A quote or line break inside a value would end it (or the header line) early.
    auto q = [](std::string s) {
        for (char &ch : s)
            if (ch == '"')
                ch = '\'';
            else if ((unsigned char)ch < 0x20 || ch == 0x7f)
                ch = ' ';
        return "\"" + s + "\"";
    };
    return "-uid=" + q(tvCore::textCopy(c.runtime.serial)) + ",tid=" + q(tvCore::textCopy(c.stdConfig.truckId)) +
           ",otm=" + q(std::to_string(c.dataLog.hourmeter.lifetime / 3600)) + ",vgui=" + q(GUI_VERSION) +
           ",vctrl=" + q(std::to_string(v[2]) + "." + std::to_string(v[1]) + "." + std::to_string(v[0])) +
           ",cald=" + q(std::to_string(fnts.fileMTime(lastcal))) + ",calb=" + q(calb) + ",dig=" + q(dig);
}

std::string tvDatalog::buildRecord()
{
    tvCore &c = *csys;
    auto &s = c.spreader;
    auto &d = c.dataLog;
    auto &tank = c.coreoper.liqTank;
    // The order decides which state wins when several flags are set: blasting over paused, paused
    // over on.
    const char *state = s.gen.blasting ? "2" : s.gen.paused ? "3" : s.gen.mainOn ? "1" : "0";
    const size_t prod = s.gen.prod.index;
    // Names come from a profile or a remote peer: they must not end the record.
    const std::string driver = d.curDriver < 10 ? logger::oneLine(tvCore::textCopy(d.drivers[d.curDriver])) : std::string();
    const std::string route = d.curRoute < 5 ? logger::oneLine(tvCore::textCopy(d.routes[d.curRoute])) : std::string();
    // Tank level in halves, cut to a whole number by total(): 300 of 500 gives 1.2 and prints 1, a
    // full tank prints 2. A tank without a maximum volume reports 0 instead of dividing by zero.
    const double level = tank.maxVolume ? 2 * tank.curVolume / tank.maxVolume : 0;

    // Fields are known by position alone, so inserting or reordering one shifts the meaning of
    // everything after it for whoever reads the log.
    const std::string fields[36] = {
        data.lat,
        data.lng,
        flag(c.gps.valid),
        driver,
        route,
        integer(c.sensors.groundSpeed),
        real(d.miles),
        real(d.milesB),
        integer(s.gen.mode),
        integer(s.gen.prewetMode),
        flag(s.gen.autoMode),
        flag(s.gen.cLoop),
        flag(s.preWet.cLoop),
        state,
        integer(s.auger.rate),
        integer(s.auger2.rate),
        integer(s.preWet.rate),
        integer(s.spinner.rate),
        integer(s.antiIce.rate),
        real(d.prod),
        real(d.prodB),
        real(d.preWet),
        real(d.antiIce),
        total(prod < PRODUCTS ? double(d.totals.gran[prod]) : 0),
        total(d.totals.prewet),
        total(d.totals.antiIce),
        total(d.totals.autoM),
        total(d.totals.manM),
        real(c.sensors.airTemp[0]),
        real(c.sensors.roadTemp[0]),
        integer(c.sensors.pumpPres[0]),
        integer(c.sensors.loadPres[0]),
        integer(c.sp.sysVoltage),
        real(c.coreoper.sysSense.oilTemp[0]),
        integer(c.coreoper.sysSense.oilLevel[0]),
        total(level),
    };
    std::string line;
    for (const std::string &f : fields)
        line += f + ",";
    // The last field is twenty flags run together without separators, four per module in this
    // order.
    const Shared<bool> *dig[5] = {c.master.digital, c.motor.digital, c.mf1.digital, c.mf2.digital,
                          c.mf3.digital};
    for (const Shared<bool> *m : dig)
        for (int i = 0; i < 4; ++i)
            line += flag(m[i]);
    return line;
}

std::string tvDatalog::buildHRRecord()
{
    tvCore &c = *csys;
    std::string line;
    auto add = [&line](const std::string &f) { line += f + ","; };

    add(integer(c.sp.sysVoltage));
    add(flag(c.sp.heaterRunning));
    add(flag(c.master.c.lostCom));
    // Eleven modules report an error byte, but the lost-contact list below has ten: c.sp is
    // missing there, so the two lists do not line up by index.
    const MOD_CORE *errs[11] = {&c.cy1.c, &c.cy2.c, &c.cy3.c, &c.cy4.c, &c.sp.c, &c.master.c,
                                &c.s1.c,  &c.s2.c,  &c.s3.c,  &c.s4.c,  &c.motor.c};
    for (const MOD_CORE *m : errs)
        add(raw(m->error));
    const MOD_CORE *lost[10] = {&c.cy1.c, &c.cy2.c, &c.cy3.c, &c.cy4.c, &c.master.c,
                                &c.s1.c,  &c.s2.c,  &c.s3.c,  &c.s4.c,  &c.motor.c};
    for (const MOD_CORE *m : lost)
        add(flag(m->lostCom));
    add(flag(c.gps.connected));
    add(flag(c.gps.valid));
    add(real(c.gps.lat));
    add(real(c.gps.lng));
    for (int i = 0; i < 4; ++i)
        add(flag(c.master.digital[i]));
    for (int i = 0; i < 4; ++i)
        add(flag(c.motor.digital[i]));
    for (int i = 0; i < 4; ++i)
        add(integer(c.master.analog[i]));
    for (int i = 0; i < 2; ++i)
        add(integer(c.motor.analog[i]));
    const PWM_IN *mp = c.master.pwm;
    for (uint32_t v : {uint32_t(mp[0].freq), uint32_t(mp[0].dc), uint32_t(mp[1].freq), uint32_t(mp[1].dc), uint32_t(mp[1].dc2)})
        add(integer(v));
    const PWM_IN *tp = c.motor.pwm;
    for (uint32_t v : {uint32_t(tp[0].freq), uint32_t(tp[0].dc), uint32_t(tp[1].freq), uint32_t(tp[1].dc), uint32_t(tp[1].dc2),
                       uint32_t(tp[2].freq), uint32_t(tp[2].dc), uint32_t(tp[3].freq), uint32_t(tp[3].dc), uint32_t(tp[3].dc2)})
        add(integer(v));
    for (int i = 0; i < 6; ++i)
        add(raw(c.master.fault[i]));
    for (int i = 0; i < 7; ++i)
        add(raw(c.motor.fault[i]));
    for (const IO_MODULE *m : {&c.s1, &c.s2, &c.s3, &c.s4})
        for (int i = 0; i < 12; ++i)
            add(raw(m->fault[i]));
    add(integer(c.wifi_ctrl.activeIndex));
    // Strength and address come from one local value, so the two fields describe the same reading
    // of the connection. The address ends the line without a comma.
    const WifiNetwork::CONNECTION conn = c.wifi_ctrl.connectionCopy();
    add(raw(conn.strength.val));
    line += conn.ip;
    return line;
}

// --- files ---

void tvDatalog::process_log_file()
{
    // A data.log this flush begins leads with a header of today's values.
    log->setHeader(buildHeader());
    log->log_file_process();
    hrlog->log_file_process();
}

// The header is refreshed before the flush is requested, as in process_log_file(), since the flush
// may begin a new data.log. The high-resolution log is given no header.
void tvDatalog::requestFlush()
{
    log->setHeader(buildHeader());
    log->requestFlush();
    hrlog->requestFlush();
}

bool tvDatalog::waitFlushed(int waitMs)
{
    const bool data = log->waitFlushed(waitMs);
    // The second wait stands before the && so that it runs even if the first one failed. Each log
    // gets the full time, so a call can take up to about twice waitMs.
    return hrlog->waitFlushed(waitMs) && data;
}

void tvDatalog::writeHeader()
{
    const std::string header = buildHeader();
    log->setHeader(header);
    log->write_text(header);
}

void tvDatalog::clear_logs()
{
    // Staged records are in no file yet: they stay for the new one.
    if (csys->o.logAct)
        csys->o.logAct->deleteLogFiles();
    startNewLog();
}

void tvDatalog::clearCopied(const logoper::CopiedFiles &copied)
{
    if (csys->o.logAct)
        csys->o.logAct->deleteCopied(copied);
    startNewLog();
}

void tvDatalog::startNewLog()
{
    // Ahead of records staged or flushed since the clear; the logger's own
    // writer puts it there, so no caller waits for the log folder.
    log->startWithHeader(buildHeader());
}

// Turns a date into a number that sorts by day: 03/07/2025 becomes 20250307. Anything malformed
// gives -1, which matches no real day. The day is checked only against 31, not against the length
// of the month.
long tvDatalog::dateKey(const std::string &d, int year)
{
    int mm = 0, dd = 0, yy = 0;
    char tail = 0;
    const bool full = d.size() == 10;
    // The extra %c catches trailing characters: a clean date converts exactly three items. Since
    // %2d also accepts blanks and signs, the slash positions and the year digits are checked
    // separately below.
    if ((!full && d.size() != 8) || sscanf(d.c_str(), full ? "%2d/%2d/%4d%c" : "%2d/%2d/%2d%c", &mm, &dd, &yy, &tail) != 3)
        return -1;
    if (d[2] != '/' || d[5] != '/' || mm < 1 || mm > 12 || dd < 1 || dd > 31 || yy < 0)
        return -1;
    for (char ch : d.substr(6))
        if (ch < '0' || ch > '9')
            return -1;
    // Older markers carry two digits: a clock past 2068 wrote 69 for 2069,
    // a lost clock 70 for 1970.
    if (!full)
        yy = year - ((year - yy) % 100 + 100) % 100;
    return yy * 10000L + mm * 100 + dd;
}

int tvDatalog::buildYear()
{
    return std::atoi(__DATE__ + 7); // "Mmm dd yyyy"
}

void tvDatalog::dailyClear()
{
    if (csys->dataLog.logClear != 1)
        return;
    const std::string markerPath = SysRoot::path("/trelvan/clear");
    const std::string marker = fnts.getFileContents(markerPath);
    const std::string stored = marker.substr(0, marker.find('\n'));

    auto &cal = csys->calendar;
    // If the calendar stays busy the method leaves without touching marker or logs, so a later
    // call can still do the day's clear.
    if (!cal.lTimeLock.tryLock(200))
        return;
    if (!cal.lTime) {
        time_t now = time(nullptr);
        // Static because cal.lTime keeps pointing at it after this method returns.
        static struct tm snapshot;
        localtime_r(&now, &snapshot);
        cal.lTime = &snapshot;
    }
    // Text, year and key are all taken under the lock, so they describe the same moment. The text
    // has the ten-character form that dateKey() reads back from the marker.
    char today[16];
    strftime(today, sizeof today, "%m/%d/%Y", cal.lTime);
    const int year = 1900 + cal.lTime->tm_year;
    const long todayKey = year * 10000L + (cal.lTime->tm_mon + 1) * 100 + cal.lTime->tm_mday;
    cal.lTimeLock.unlock();

    // A clock before the program existed is lost: no day has passed that it could tell.
    if (year < buildYear())
        return;
    // A marker that is not a date counts as missing: the clear runs and mends
    // it. One after today came from a clock once set ahead: waiting for that
    // day would stop the clear for years.
    if (dateKey(stored, year) == todayKey)
        return;
    csys->logNotice("Clearing Log Files (Daily)");
    // Replaced whole: a full disk keeps the old date, never an empty marker.
    // The clear frees room in the folder, so the marker is tried once more.
    std::string error;
    const bool marked = safeFile::write(markerPath, today, 0644, error);
    clear_logs();
    if (!marked && !safeFile::write(markerPath, today, 0644, error))
        csys->logError("Could not write the daily clear marker: " + error);
}
