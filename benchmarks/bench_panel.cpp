// Runs the built panel against the simulated controller for a while and
// reports how evenly the operating-state frames arrive and what the panel
// costs: CPU share of one core (per thread and in all) and resident memory
// at the start and at the end of the measured run.
//
//   bench_panel [--seconds N] [--warmup N] [--load THREADS]
//
// --load starts that many busy threads beside the panel, for a run under load.
#include "ChildProcess.h"
#include "SimController.h"
#include "TempRoot.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

struct ThreadTicks {
    std::string name;
    unsigned long long ticks = 0;
};

// utime + stime of a /proc stat line; the name may hold blanks, so read after ')'.
bool readStat(const std::string &path, std::string &name, unsigned long long &ticks)
{
    std::ifstream f(path);
    std::string line;
    if (!std::getline(f, line))
        return false;
    // The last ')' closes the name even when the name itself holds one, since the fields after it
    // are a state letter and numbers.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return false;
    name = line.substr(open + 1, close - open - 1);
    // Skips the ')' and the blank after it, so the first field read is the state, number 3.
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields after the name start at 3 (state); utime is 14, stime 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15)
            stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    ticks = utime + stime;
    return true;
}

// Takes one sample per thread, keyed by thread id so that two samples can be subtracted. A thread
// that ends between the listing and the read is left out, and a process that has gone gives an
// empty map.
std::map<int, ThreadTicks> threadTicks(int pid)
{
    std::map<int, ThreadTicks> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        const int tid = std::atoi(e->d_name);
        // The "." and ".." entries turn into 0 here and are skipped.
        if (tid <= 0)
            continue;
        ThreadTicks t;
        if (readStat(dir + "/" + e->d_name + "/stat", t.name, t.ticks))
            out[tid] = t;
    }
    closedir(d);
    return out;
}

// Gives 0 when the stat line can't be read, since ticks is then left untouched.
unsigned long long processTicks(int pid)
{
    std::string name;
    unsigned long long ticks = 0;
    readStat("/proc/" + std::to_string(pid) + "/stat", name, ticks);
    return ticks;
}

long residentKb(int pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    // Reached when the process has gone or its status has no VmRSS line.
    return -1;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}
} // namespace

int main(int argc, char **argv)
{
    int seconds = 60, warmup = 5, load = 0;
    // Options are read in pairs of name and value: an unknown pair is skipped, and a last name
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--warmup"))
            warmup = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--load"))
            load = std::atoi(argv[i + 1]);
    }
    // A value that is no number becomes 0 through atoi, so it ends here too.
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: bench_panel [--seconds N] [--warmup N] [--load THREADS]\n");
        return 2;
    }

    TempRoot root;
    SimController sim;
    for (const char *d : {"/sys/class/gpio/gpio21", "/sys/class/gpio/gpio22", "/sys/class/backlight/backlight"})
        std::system(("mkdir -p '" + root.path(d) + "'").c_str());
    root.setConfigKey("up_mbus", sim.slaveName());
    root.setConfigKey("ub_mbus", "460800");
    root.setConfigKey("dir", root.path("/trelvan/"));
    root.setConfigKey("debug", "0");

    std::mutex timesLock;
    std::vector<Clock::time_point> runStates;
    std::atomic<bool> measuring{false};
    // Arrivals are stamped as soon as the frame is handed over, and those outside the measured
    // span are dropped. The lock pairs with the one taken where the gaps are worked out.
    sim.onFrame([&](const SimController::Frame &f) {
        if (f.id == SimController::ID_RUN_STATE && measuring) {
            std::lock_guard<std::mutex> l(timesLock);
            runStates.push_back(Clock::now());
        }
    });

    // The controller's steady traffic: main status ten times a second, the
    // slower reports once a second.
    std::atomic<bool> stop{false};
    std::thread traffic([&] {
        SimController::MainStatus m;
        m.mainOn = true;
        m.groundSpeed = 25;
        m.augerRate = 400;
        m.augerActual = 390;
        SimController::Alarms a;
        a.airRaw = 600 + 25;
        a.roadRaw = 600 + 10;
        SimController::ModuleStatus ms;
        ms.state.fill(1);
        ms.state[4] = 2;
        auto next = Clock::now();
        for (int n = 0; !stop; ++n) {
            sim.sendMainStatus(m);
            if (n % 10 == 0) {
                sim.sendAlarms(a);
                sim.sendModuleStatus(ms);
            }
            // The next deadline counts from the previous one, not from the present time, so the
            // time spent sending doesn't stretch the 100 ms period.
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
        }
    });

    std::vector<std::thread> burners;
    for (int i = 0; i < load; ++i)
        burners.emplace_back([&] {
            // Volatile keeps the compiler from dropping the loop's work, which has no other
            // effect.
            volatile unsigned long x = 0;
            while (!stop)
                x = x + 1;
        });

    ChildProcess panel(ChildProcess::built("TvMain"), {"-qws", "-platform", "offscreen"}, root.root() + "/panel.out");
    // The panel gets up to 30 s to start and send its first operating state; the warm-up begins
    // only after that.
    if (!sim.waitFrames(SimController::ID_RUN_STATE, 1, 30000)) {
        std::fprintf(stderr, "the panel sent no operating state:\n%s\n", panel.output().c_str());
        // The threads must be told to stop and be joined before the return: destroying a
        // std::thread that is still joinable ends the program.
        stop = true;
        traffic.join();
        for (auto &b : burners)
            b.join();
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(warmup));

    // The ticks read from /proc are in units of this clock, which is needed to turn them into
    // seconds.
    const long hz = sysconf(_SC_CLK_TCK);
    // The first samples are taken just before the clock starts and the second ones just after it
    // stops, so reading /proc stays out of the elapsed time. The panel must still be running for
    // the second set.
    const auto before = threadTicks(panel.pid());
    const unsigned long long procBefore = processTicks(panel.pid());
    const long rssStart = residentKb(panel.pid());
    const auto t0 = Clock::now();
    measuring = true;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    measuring = false;
    // The sleep may last longer than asked, above all under load, so the shares are worked out
    // from the real time.
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto after = threadTicks(panel.pid());
    const unsigned long long procAfter = processTicks(panel.pid());
    const long rssEnd = residentKb(panel.pid());

    stop = true;
    traffic.join();
    for (auto &b : burners)
        b.join();
    panel.stop();

    std::vector<double> gaps;
    {
        std::lock_guard<std::mutex> l(timesLock);
        // Starting at 1 gives one gap fewer than there are arrivals, and none at all for zero or
        // one arrival.
        for (size_t i = 1; i < runStates.size(); ++i)
            gaps.push_back(std::chrono::duration<double, std::milli>(runStates[i] - runStates[i - 1]).count());
    }
    const double maxGap = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    const long over = std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 150.0; });
    double mean = 0;
    for (double g : gaps)
        mean += g;
    mean = gaps.empty() ? 0 : mean / gaps.size();

    std::printf("run %.0f s, %d busy threads beside it\n", elapsed, load);
    std::printf("operating-state intervals: %zu, median %.1f ms, mean %.2f ms, p99 %.1f ms, max %.1f ms, over 150 ms: %ld\n",
                gaps.size(), percentile(gaps, 0.5), mean, percentile(gaps, 0.99), maxGap, over);
    // Turns ticks into a percentage of one core: over 60 s at 100 ticks a second, 300 ticks give
    // 300 * 100 / 6000 = 5 %. A panel busy on several cores can pass 100 %.
    const double scale = 100.0 / (elapsed * static_cast<double>(hz));
    std::printf("panel CPU: %.2f %% of one core in all\n", (procAfter - procBefore) * scale);
    // Threads with the same name (Qt's helpers) are added up.
    std::map<std::string, unsigned long long> byName;
    for (const auto &[tid, t] : after) {
        // A thread started during the run has no earlier sample and counts from 0. One that ended
        // during the run is missing from the second sample, so the sum over the threads can be
        // below the figure for the process.
        auto b = before.find(tid);
        byName[t.name] += t.ticks - (b == before.end() ? 0 : b->second.ticks);
    }
    double coreThreads = 0;
    for (const auto &[name, ticks] : byName) {
        std::printf("  %-16s %.2f %%\n", name.c_str(), ticks * scale);
        // The kernel keeps at most 15 characters of a thread name, so a longer name arrives cut
        // and is matched by its beginning.
        if (name == "tvCore" || name == "ProcBusThread" || name.rfind("tvAlertsContro", 0) == 0)
            coreThreads += ticks * scale;
    }
    std::printf("core, link and alerts threads together: %.2f %%\n", coreThreads);
    // A panel that runs all day must not grow: compare the end with the start.
    std::printf("resident memory: %.1f MB at the start, %.1f MB at the end, growth %+ld kB\n",
                rssStart / 1024.0, rssEnd / 1024.0, rssEnd - rssStart);
    return 0;
}
