/*
 * Writes a report of a fatal signal to a dump file and standard output, then ends the process.
 * installCrashHandler does the work that allocates or reads settings and leaves the results in
 * static buffers; segfault_sigaction later runs on the faulting thread, claims g_owner and calls
 * writeReport once per destination. The text is put together with Out and crashSignalText in
 * g_text and sent with writeAll. Those buffers have no lock: the g_owner claim is what keeps a
 * second thread out of them.
 */
#include "CrashReport.h"

#include "ConfigFile.h"
#include "SysRoot.h"
#include "SystemKeys.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace {
// Paths are built before any fault: the handler must not allocate.
char g_dumpPath[4096];
char g_markerPath[4096];
char g_meminfoPath[4096];
char g_mapsPath[4096];
// Shared by the blocks of the report: one block must be written out before the next is built here.
char g_text[4096];
char g_copyBuf[4096];
void *g_frames[100];
char g_banner[256];
CrashOptions g_options;
// Thread writing the report (0: none yet).
std::atomic<pid_t> g_owner{0};
const unsigned REPORT_LIMIT_S = 5;

template <size_t N> void copyPath(char (&dst)[N], const std::string &src)
{
    // strncpy adds no terminator when src fills the N - 1 bytes it may write, so the last byte is
    // set by hand; longer text is cut without notice.
    std::strncpy(dst, src.c_str(), N - 1);
    dst[N - 1] = '\0';
}

// Small async-signal-safe string builder over a fixed buffer.
struct Out
{
    char *buf;
    size_t cap;
    size_t len = 0;
    void put(const char *s)
    {
        // One byte is held back for the terminator, so cap must be at least 1; text that does not
        // fit is dropped.
        while (*s && len + 1 < cap)
            buf[len++] = *s++;
        buf[len] = '\0';
    }
    void putDec(long v)
    {
        char tmp[24];
        int n = 0;
        // Negating as unsigned keeps the lowest long from overflowing. Digits come out last first:
        // -11 fills tmp with "11-", which is then reversed to "-11".
        unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do {
            tmp[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (v < 0)
            tmp[n++] = '-';
        char rev[24];
        for (int i = 0; i < n; ++i)
            rev[i] = tmp[n - 1 - i];
        rev[n] = '\0';
        put(rev);
    }
    // As printf's %p prints it.
    void putPtr(const void *p)
    {
        // Without this case the digit loop below would leave a bare "0x".
        if (!p) {
            put("(nil)");
            return;
        }
        uintptr_t u = reinterpret_cast<uintptr_t>(p);
        char tmp[2 + sizeof(uintptr_t) * 2 + 1];
        int n = 0;
        while (u) {
            tmp[n++] = "0123456789abcdef"[u & 0xF];
            u >>= 4;
        }
        char rev[sizeof(tmp) + 2] = "0x";
        for (int i = 0; i < n; ++i)
            rev[2 + i] = tmp[n - 1 - i];
        rev[2 + n] = '\0';
        put(rev);
    }
    void dashes(int n)
    {
        for (int i = 0; i < n; ++i)
            put("-");
        put("\n");
    }
};

void writeAll(int fd, const char *p, size_t n)
{
    // write may take only part of the bytes, so the loop goes on with the rest; an error other
    // than EINTR drops what is left.
    while (fd >= 0 && n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void copyFile(int fd, const char *path)
{
    int in = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return; // best effort: a file that can't be read adds nothing
    for (;;) {
        ssize_t r = read(in, g_copyBuf, sizeof g_copyBuf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        writeAll(fd, g_copyBuf, static_cast<size_t>(r));
    }
    close(in);
}

// Takes the instruction pointer the kernel saved when the signal came, which points into the
// interrupted code and not the handler. Null on other processors, printed as "(nil)".
const void *programCounter(void *context)
{
    if (!context)
        return nullptr;
    const ucontext_t *uc = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    return reinterpret_cast<const void *>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return reinterpret_cast<const void *>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<const void *>(uc->uc_mcontext.pc);
#elif defined(__arm__)
    return reinterpret_cast<const void *>(uc->uc_mcontext.arm_pc);
#else
    (void)uc;
    return nullptr;
#endif
}

const char *codeText(int sig, int code)
{
    static const char *const segv[] = {"address not mapped to object", "invalid permissions for mapped object"};
    static const char *const ill[] = {"illegal opcode",     "illegal operand",    "illegal addressing mode",
                                      "illegal trap",       "privileged opcode",  "privileged register",
                                      "coprocessor error",  "internal stack error"};
    static const char *const trap[] = {"process breakpoint", "process trace trap"};
    static const char *const bus[] = {"invalid address alignment", "nonexistent physical address",
                                      "object-specific hardware error"};
    static const char *const fpe[] = {"integer divide by zero",         "integer overflow",
                                      "floating-point divide by zero",  "floating-point overflow",
                                      "floating-point underflow",       "floating-point inexact result",
                                      "floating-point invalid operation", "subscript out of range"};
    // The tables follow the si_code numbering, which starts at 1: code 1 for SIGFPE takes entry 0,
    // "integer divide by zero". Codes outside a table, such as the 0 of a signal sent with kill,
    // give null and so no code line.
    auto pick = [code](const char *const *t, int n) -> const char * { return code >= 1 && code <= n ? t[code - 1] : nullptr; };
    switch (sig) {
    case SIGSEGV: return pick(segv, 2);
    case SIGILL: return pick(ill, 8);
    case SIGTRAP: return pick(trap, 2);
    case SIGBUS: return pick(bus, 3);
    case SIGFPE: return pick(fpe, 8);
    default: return nullptr;
    }
}
}

size_t crashSignalText(int signal, int code, const void *addr, const void *pc, char *buf, size_t cap,
                       bool addressText)
{
    if (!buf || cap == 0)
        return 0;
    Out out{buf, cap};
    buf[0] = '\0';
    bool withAddress = true;
    switch (signal) {
    case SIGSEGV: out.put("Found Segmentation Violation (SIGSEGV)\n"); break;
    case SIGILL: out.put("Found Illegal Instruction Signal (SIGILL)\n"); break;
    case SIGTRAP: out.put("Found TRAP Signal (SIGTRAP)\n"); break;
    case SIGBUS:
        out.put("Found Bus Error (SIGBUS)\n");
        withAddress = false;
        break;
    case SIGFPE: out.put("Found Floating Point or Integer Exception (SIGFPE)\n"); break;
    default:
        // No names are looked up here: signal and code go out as numbers, and the address is left
        // out even with addressText.
        out.put("Found Unexpected Signal ");
        out.putDec(signal);
        out.put("\nCode: ");
        out.putDec(code);
        out.put("\n");
        return out.len;
    }
    // For SIGSEGV with code 1 at address 0, this part and the next make one line: "Address: (nil)
    // from 0x4010 -- Code: address not mapped to object".
    if (withAddress && addressText) {
        out.put("Address: ");
        out.putPtr(addr);
        out.put(" from ");
        out.putPtr(pc);
        out.put(" -- ");
    }
    if (const char *text = codeText(signal, code)) {
        out.put("Code: ");
        out.put(text);
        out.put("\n");
    }
    return out.len;
}

namespace {
// The whole report to one descriptor.
void writeReport(int fd, int signal, int code, const void *addr, const void *pc)
{
    Out head{g_text, sizeof g_text};
    head.dashes(48);
    head.put(g_banner);
    head.dashes(48);
    writeAll(fd, head.buf, head.len);
    size_t n = crashSignalText(signal, code, addr, pc, g_text, sizeof g_text, g_options.addressText);
    writeAll(fd, g_text, n);

    int frames = backtrace(g_frames, 100);
    if (frames > 0) {
        // Slot 1 still belongs to the handler's side of the stack; the saved program counter goes
        // there, so the listing names the place of the fault.
        if (frames > 1)
            g_frames[1] = const_cast<void *>(pc);
        Out bt{g_text, sizeof g_text};
        bt.dashes(20);
        bt.put("Backtrace: \n");
        bt.dashes(20);
        writeAll(fd, bt.buf, bt.len);
        // Writes straight to the descriptor; backtrace_symbols would call malloc, whose lock the
        // fault may have left held.
        backtrace_symbols_fd(g_frames, frames, fd);
    }

    const bool full = g_options.sections == CrashOptions::FULL_SECTIONS;
    if (!full) {
        Out up{g_text, sizeof g_text};
        up.dashes(19);
        up.put("Uptime\n");
        writeAll(fd, up.buf, up.len);
    }

    Out mem{g_text, sizeof g_text};
    mem.dashes(19);
    mem.put("Mem Info\n");
    writeAll(fd, mem.buf, mem.len);
    if (full) {
        copyFile(fd, g_meminfoPath);
        writeAll(fd, "\n", 1);
    }

    Out maps{g_text, sizeof g_text};
    maps.dashes(19);
    maps.put("Memory Dump\n");
    if (g_options.sections == CrashOptions::MAP_PATH_ONLY) {
        maps.put(g_mapsPath);
        maps.put("\n");
    }
    writeAll(fd, maps.buf, maps.len);
    if (full) {
        copyFile(fd, g_mapsPath);
        writeAll(fd, "\n", 1);
    }
}
}

void segfault_sigaction(int signal, siginfo_t *info, void *context)
{
    const pid_t me = static_cast<pid_t>(syscall(SYS_gettid));
    pid_t none = 0;
    // A failed exchange puts the present owner into none. Thread ids are above 0, so 0 can stand
    // for no owner.
    if (!g_owner.compare_exchange_strong(none, me)) {
        // A fault inside the report itself ends at once; another thread waits
        // for the one already writing it to end the process.
        if (none == me)
            _exit(1);
        for (;;)
            pause();
    }
    // Last resort should a write block (a full pipe on standard output):
    // the process still ends.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    // A SIGALRM handler of the program's own could swallow the alarm; the default action ends the
    // process.
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGALRM, &dfl, nullptr);
    // The faulting thread may hold SIGALRM blocked (a thread that masks it,
    // or a handler entered with every signal masked): the alarm must land.
    sigset_t alrm;
    sigemptyset(&alrm);
    sigaddset(&alrm, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alrm, nullptr);
    alarm(REPORT_LIMIT_S);

    const void *pc = programCounter(context);
    const void *addr = info ? info->si_addr : nullptr;
    const int code = info ? info->si_code : 0;

    // Files first, so that a blocked standard output cannot cost the report
    // or the marker. O_NONBLOCK keeps a FIFO in their place from hanging open.
    int dump = open(g_dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0664);
    if (dump >= 0) {
        writeReport(dump, signal, code, addr, pc);
        close(dump);
    }
    int marker = g_options.writeMarker
                     ? open(g_markerPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0664)
                     : -1;
    if (marker >= 0) {
        writeAll(marker, "1", 1);
        close(marker);
    }

    writeReport(STDOUT_FILENO, signal, code, addr, pc);
    writeAll(STDOUT_FILENO, "\n", 1);
    // _exit skips exit handlers and stdio flushing, which could wait on locks the faulting thread
    // holds.
    _exit(1);
}

// The report goes into the logs folder under hx3.cfg's `dir`, taken as
// every program takes it, where the uploader looks for it.
static std::string dumpPath()
{
    std::string root = SysRoot::path("/trelvan/");
    try {
        ConfigFile cfg(SysRoot::path("/trelvan/config/hx3.cfg"), "=", "#", "EndConfigFile");
        std::vector<std::string> notes; // the program logs them itself
        root = SystemKeys::path(cfg, "dir", root, notes);
    } catch (const ConfigFile::file_not_found &) {
        // The program itself says so; the report keeps the default folder.
    }
    // A root ending in a slash gives two in a row here, which path lookup takes as one.
    return root + "/logs/crash.dump";
}

void installCrashHandler(const CrashOptions &options)
{
    // options.program need only live until this call returns: its text is copied into g_banner,
    // and the handler does not read the pointer.
    g_options = options;
    copyPath(g_banner, std::string("Detected Segmentation Fault in ") + options.program + ".  Program will Exit.\n");
    copyPath(g_dumpPath, dumpPath());
    copyPath(g_markerPath, SysRoot::path("/trelvan/crash"));
    copyPath(g_meminfoPath, SysRoot::path("/proc/meminfo"));
    // The process id is fixed here; a forked child that wants its own map has to install again.
    copyPath(g_mapsPath, SysRoot::path("/proc/" + std::to_string(getpid()) + "/maps"));
    g_owner = 0;

    // The first backtrace() loads its unwinder; do it now, not in the handler.
    void *warm[2];
    backtrace(warm, 2);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    // With nothing added to the mask, a different one of the five signals raised during the report
    // enters the handler again, and the g_owner test ends the process.
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = segfault_sigaction;
    sa.sa_flags = SA_SIGINFO;
    // Comes last, so that no signal reaches the handler before its paths are built.
    for (int sig : {SIGBUS, SIGSEGV, SIGILL, SIGFPE, SIGTRAP})
        sigaction(sig, &sa, nullptr);
}
