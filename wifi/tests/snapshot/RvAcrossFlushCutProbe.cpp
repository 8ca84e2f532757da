// Reviewer probe: the panel's datalog flush cut by a kill at each system call,
// then the WiFi daemon's upload of data.log (sent whole, refused, or sent in
// part), then the panel's next start and flush. Every record goes to the
// server or stays in data.log, once, and data.log holds only whole lines.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FileBytes.h"
#include "LogSnapshot.h"
#include "SyscallKill.h"
#include "TempRoot.h"
#include "UploadWindow.h"
#include "logger.h"

namespace {
// The text after the number has a fixed length, so count() can tell a whole record by its size
// alone. Record 7 with a three-letter tag is 14 + 2 + 3 + 1 + 1 + 18 + 120 = 159 characters before
// its line end.
std::string records(const char *tag, int from, int count)
{
    std::string out;
    for (int i = from; i < from + count; ++i)
        out += "20261217200000: " + std::string(tag) + " " + std::to_string(i) + ",route 1,driver A," +
               std::string(120, '0') + "\r\n";
    return out;
}

// Counts "<tag> N," per N; a line that is neither the header nor a whole
// record counts under -1.
void count(const std::string &text, const std::string &tag, std::map<int, int> &seen)
{
    size_t at = 0;
    while (at < text.size()) {
        // A last line without its line end is still looked at: it runs to the end of the text, and
        // the loop then stops.
        size_t eol = text.find("\r\n", at);
        const std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        at = eol == std::string::npos ? text.size() : eol + 2;
        if (line.empty() || line[0] == '-')
            continue;
        const std::string mark = ": " + tag + " ";
        const size_t m = line.find(mark);
        // The caller counts one tag at a time, so lines of the other tag have to be passed over
        // here, not taken for torn ones.
        if (m == std::string::npos)
            continue;
        // The length is worked out from the number the line itself carries; atoi stops at the
        // comma behind it. A second timestamp past the first character gives away two records run
        // together, even where the length happens to fit.
        const bool whole = line.size() == 14 + 2 + tag.size() + 1 + std::to_string(std::atoi(line.c_str() + m + mark.size())).size() +
                                              std::string(",route 1,driver A,").size() + 120 &&
                           line.find("20261217200000", 1) == std::string::npos;
        ++seen[whole ? std::atoi(line.c_str() + m + mark.size()) : -1];
    }
}
} // namespace

TEST(RvAcrossFlushCut, PanelFlushCutThenUploadThenNextStart)
{
    TempRoot root;
    const std::string logs = root.path("/trelvan/logs/");
    const std::string file = logs + "data.log", aside = file + ".sending";
    const std::string H = "-uid=\"00:1D:C9:AA:BB:CC\",tid=\"TRUCK 12\"";
    const std::string old = H + "\r\n" + records("old", 0, 40);
    const std::string staged = records("new", 0, 600); // more than one write's worth
    enum Upload { WHOLE, REFUSED, FIRST_PART };
    const struct {
        const char *what;
        Upload upload;
    } rows[] = {{"sent whole", WHOLE}, {"refused", REFUSED}, {"first part sent", FIRST_PART}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        bool finished = false;
        int failures = 0;
        // Each round kills the flush one system call later, until it runs to its end; that uncut
        // round is checked too. The cap on failures keeps one broken step from filling the output.
        for (int k = 1; !finished && k < 300 && failures < 4; ++k) {
            SCOPED_TRACE("panel killed at call " + std::to_string(k));
            // All rounds share one root, so whatever the last round's kill left must go, or this
            // round would start from a mixed state.
            for (const std::string &f : {file, aside, LogSnapshot::sentNote(aside), LogSnapshot::appendNote(aside),
                                         root.path("/tmp/data.log"), root.path("/tmp/data.log.handover"),
                                         root.path("/tmp/data.log.handover.at")})
                (void)::unlink(f.c_str());
            fileBytes::put(file, old);
            fileBytes::put(root.path("/tmp/data.log"), staged);
            const SyscallKill::Outcome out = SyscallKill::at(k, [&] {
                // The limit is far above the roughly 104,000 bytes of old and staged records
                // together, so no trim drops records that would then count as lost.
                logger panel(logs, "data.log", 1000000, true, false);
                panel.setHeader(H);
                panel.log_file_process();
            });
            if (out == SyscallKill::UNTRACED)
                GTEST_SKIP() << "no tracing here";
            finished = out == SyscallKill::FINISHED;

            // The daemon's upload pass, before the panel's next flush.
            std::string server, sent;
            // If no snapshot is taken, the server gets nothing and every record has to turn up in
            // the log.
            if (LogSnapshot::setAside(file, aside, sent) == LogSnapshot::Taken::TAKEN) {
                const auto parts = UploadWindow::parts(sent, sent.size() / 2 + 200);
                LogSnapshot::Progress done;
                if (row.upload == WHOLE) {
                    for (const auto &p : parts)
                        server += UploadWindow::body(sent, p);
                    // For a refused upload, done keeps its default of nothing sent, so the
                    // put-back has to return the whole snapshot.
                    done = {sent.size(), 0};
                } else if (row.upload == FIRST_PART) {
                    server += UploadWindow::body(sent, parts[0]);
                    done = {parts[0].to, parts[0].head};
                    ASSERT_TRUE(LogSnapshot::markSent(aside, done));
                }
                ASSERT_TRUE(LogSnapshot::putBack(file, aside, done));
            }
            // The panel's next start: one more record, then its flush.
            {
                // A new logger stands for the restarted panel. Records the kill left staged have
                // to reach the log in this flush, as the check follows right after it.
                logger panel(logs, "data.log", 1000000, true, false);
                panel.setHeader(H);
                panel.log_file_process();
            }
            const std::string left = fileBytes::of(file);
            for (const char *tag : {"old", "new"}) {
                std::map<int, int> seen;
                // Server and log are counted into the same map, so a record found once in each
                // shows up as 2.
                count(server, tag, seen);
                count(left == fileBytes::MISSING ? "" : left, tag, seen);
                const int total = std::string(tag) == "old" ? 40 : 600;
                int twice = 0, lost = 0;
                for (int i = 0; i < total; ++i) {
                    // Indexing the map gives 0 for a number never seen, which the next line counts
                    // as lost.
                    twice += seen[i] > 1;
                    lost += seen[i] == 0;
                }
                if (seen[-1] || twice || lost) {
                    ++failures;
                    ADD_FAILURE() << tag << ": " << seen[-1] << " torn or glued lines, " << twice
                                  << " records twice (at the server and in the log, or twice in the log), " << lost
                                  << " lost";
                }
            }
        }
    }
}
