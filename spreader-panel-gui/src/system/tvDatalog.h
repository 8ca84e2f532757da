#ifndef TVDATALOG_H
#define TVDATALOG_H

#include "Shared.h"
#include "functs.h"
#include "logoper.h"

#include <cstdint>
#include <string>

class tvCore;
class logger;

// The truck's work log: a data record every datalog interval into data.log
// (after a header line), a diagnostic record every second into datahr.log
// while the high-resolution log runs, and the once-a-second integration of
// distances, quantities and averages behind them.
class tvDatalog
{
public:
    explicit tvDatalog(tvCore *core);
    ~tvDatalog();
    tvDatalog(const tvDatalog &) = delete;
    tvDatalog &operator=(const tvDatalog &) = delete;

    void process();
    // Flushes both files now (waiting a while for a busy log folder).
    void process_log_file();
    // Hands the flush of both files to their writer threads; returns at once.
    void requestFlush();
    // Waits up to waitMs for the flushes asked for; true when both are done.
    bool waitFlushed(int waitMs);
    // A header line after the records staged so far; a data.log begun anew
    // leads with the header whatever order the writes meet in.
    void writeHeader();
    // The header leads the data.log that follows a clear, ahead of records
    // staged meanwhile. Returns at once.
    void startNewLog();
    // Empties the log folder; staged lines go into the new files, behind
    // the new data.log's header.
    void clear_logs();
    // The clear after a transfer: removes only what the transfer copied.
    void clearCopied(const logoper::CopiedFiles &copied);
    void dailyClear();
    void clear_totals();
    void process_data();

    // The lines as written (without time stamp and line end).
    std::string buildHeader();
    std::string buildRecord();
    std::string buildHRRecord();

    uint8_t counter() const { return ctr; }
    const std::string &latSamples() const { return data.lat; }
    const std::string &lngSamples() const { return data.lng; }

    static const char *const GUI_VERSION;

    // Number forms of the records.
    static std::string real(double v);
    static std::string total(double v);

    // A clear marker, "mm/dd/yyyy" or the older "mm/dd/yy", to a comparable
    // yyyymmdd; a two-digit year is the latest such year not after `year`.
    // -1 when it is not such a date.
    static long dateKey(const std::string &d, int year);
    // A clock before the year the program was built is a lost clock.
    static int buildYear();

private:
    // The running-mean step: m = (m * n + x) / (n + 1), n + 1.
    static void runningMean(Shared<double> &m, Shared<uint32_t> &n, double x);
    std::string logFolder() const;

    tvCore *csys;
    logger *log;
    logger *hrlog;
    uint8_t ctr = 0;
    struct {
        std::string lat;
        std::string lng;
    } data;
    functs fnts;
};

#endif
