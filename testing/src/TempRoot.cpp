/*
 * Builds a private copy of the system tree under /tmp and steers the process to it through
 * environment variables, which the destructor puts back before it deletes the tree. The
 * constructor first prepares the files, then saves the old variables and sets the new ones. The
 * file helpers map system paths into the root, and the settings are edited by reading and
 * rewriting the whole file. The environment belongs to the whole process, so roots that overlap
 * must be destroyed in reverse order.
 */
#include "TempRoot.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Reports through had whether the variable was set at all, since an unset and an empty one both
// return "" and the destructor must tell them apart.
std::string envOr(const char *name, bool &had)
{
    const char *v = std::getenv(name);
    had = v != nullptr;
    return v ? v : "";
}

void runOrThrow(const std::string &cmd)
{
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("command failed: " + cmd);
}
}

TempRoot::TempRoot(Alsa alsa)
{
    char tmpl[] = "/tmp/tvroot.XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    // The "/." copies what is in rootfs, dot files included, rather than the folder itself; -a
    // keeps modes and symbolic links.
    runOrThrow("cp -a '" TV_SOURCE_DIR "/rootfs/.' '" + root_ + "/'");
    // The shipped settings name the board's own /trelvan/: a program started
    // here must keep its logs inside this root, never the machine's.
    {
        const std::string cfg = root_ + "/trelvan/config/hx3.cfg";
        std::ifstream in(cfg);
        std::ostringstream out;
        // Both spellings, "dir =" and "dir=", are replaced by a line naming this root; other lines
        // pass through unchanged.
        for (std::string line; std::getline(in, line);)
            out << (line.rfind("dir =", 0) == 0 || line.rfind("dir=", 0) == 0 ? "dir=" + root_ + "/trelvan/" : line)
                << "\n";
        in.close();
        std::ofstream(cfg, std::ios::trunc) << out.str();
    }
    for (const char *d : {"/tmp", "/trelvan/logs", "/trelvan/tmp", "/trelvan/config", "/trelvan/files",
                          "/mnt/usb", "/proc", "/sys", "/dev", "/etc/zoneinfo", "/usr/bin", "/home"})
        runOrThrow("mkdir -p '" + root_ + d + "'");

    std::string home = root_ + "/home";
    std::ifstream in(std::string(TV_SOURCE_DIR) + (alsa == ALSA_FILE ? "/testing/alsa/asoundrc-file"
                                                                      : "/testing/alsa/asoundrc-null"));
    std::stringstream ss;
    ss << in.rdbuf();
    std::string rc = ss.str();
    // Each search starts again at the front of the text, so a replacement must not contain its own
    // placeholder or the loop would never end. alsaCapture() needs root_, which is set by now.
    for (const auto &m : {std::make_pair(std::string("@CAPTURE@"), alsaCapture()),
                          std::make_pair(std::string("@MIXER@"), std::string(TV_ALSA_MIXER))})
        for (size_t p; (p = rc.find(m.first)) != std::string::npos;)
            rc.replace(p, m.first.size(), m.second);
    std::ofstream(home + "/.asoundrc") << rc;

    bool hadPath = false;
    oldSysroot_ = envOr("TV_SYSROOT", hadSysroot_);
    oldPath_ = envOr("PATH", hadPath);
    oldHome_ = envOr("HOME", hadHome_);
    oldStubLog_ = envOr("TV_STUB_LOG", hadStubLog_);
    setenv("TV_SYSROOT", root_.c_str(), 1);
    setenv("PATH", (std::string(TV_SOURCE_DIR) + "/testing/stubs:" + oldPath_).c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("TV_STUB_LOG", stubLog().c_str(), 1);
}

TempRoot::~TempRoot()
{
    auto restore = [](const char *name, bool had, const std::string &value) {
        if (had)
            setenv(name, value.c_str(), 1);
        else
            unsetenv(name);
    };
    restore("TV_SYSROOT", hadSysroot_, oldSysroot_);
    restore("HOME", hadHome_, oldHome_);
    restore("TV_STUB_LOG", hadStubLog_, oldStubLog_);
    setenv("PATH", oldPath_.c_str(), 1);
    // With TV_KEEP_ROOT set the folder stays for inspection, but the environment has already been
    // restored.
    if (std::getenv("TV_KEEP_ROOT"))
        return;
    // Commands a program started in the background ("halt&") may still be
    // writing into the root for a moment: try again until it is gone.
    struct stat st;
    // Up to ten tries with 200 ms before each but the first, so at most about 1.8 s of waiting; a
    // root that is gone ends it early.
    for (int i = 0; i < 10 && stat(root_.c_str(), &st) == 0; ++i) {
        if (i)
            usleep(200 * 1000);
        int rc = std::system(("rm -rf '" + root_ + "' 2>/dev/null").c_str());
        (void)rc;
    }
}

std::string TempRoot::path(const std::string &absolute) const
{
    // A path without a leading slash is taken from the root as well: "x" gives "<root>/x" and ""
    // gives "<root>/".
    return absolute.empty() || absolute[0] != '/' ? root_ + "/" + absolute : root_ + absolute;
}

std::vector<std::string> TempRoot::stubCalls() const
{
    std::vector<std::string> lines;
    // No log yet, or one just cleared, reads as an empty list.
    std::ifstream in(stubLog());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void TempRoot::clearStubCalls() const
{
    unlink(stubLog().c_str());
}

void TempRoot::writeFile(const std::string &absolute, const std::string &content) const
{
    std::string p = path(absolute);
    runOrThrow("mkdir -p \"$(dirname '" + p + "')\"");
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

// A missing file reads as an empty string; use exists() to tell it from an empty one.
std::string TempRoot::readFile(const std::string &absolute) const
{
    std::ifstream in(path(absolute), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TempRoot::exists(const std::string &absolute) const
{
    struct stat st;
    // stat follows symbolic links, so a link whose target is missing counts as not existing.
    return stat(path(absolute).c_str(), &st) == 0;
}

void TempRoot::setConfigKey(const std::string &key, const std::string &value) const
{
    const std::string cfg = "/trelvan/config/hx3.cfg";
    std::istringstream in(readFile(cfg));
    std::ostringstream out;
    bool done = false;
    for (std::string line; std::getline(in, line);) {
        // The "=" is part of the match, so key "vol" leaves "volume=3" alone. The first match is
        // replaced; later lines with the same key stay as they are.
        if (!done && line.rfind(key + "=", 0) == 0) {
            out << key << "=" << value << "\n";
            done = true;
            continue;
        }
        // The end marker came before any match: the new line goes in front of it, and the marker
        // itself is written below.
        if (!done && line.rfind("EndConfigFile", 0) == 0) {
            out << key << "=" << value << "\n";
            done = true;
        }
        out << line << "\n";
    }
    // Neither the key nor the marker was found, as in an empty or missing file: both are added at
    // the end.
    if (!done)
        out << key << "=" << value << "\nEndConfigFile\n";
    writeFile(cfg, out.str());
}
