#ifndef TEMPROOT_H
#define TEMPROOT_H

#include <string>
#include <vector>

// A throw-away system root for one test: copies rootfs/ into a fresh folder,
// points TV_SYSROOT at it, puts the command stand-ins first in PATH and gives
// ALSA a configuration of its own. Everything is restored and removed at the end.
class TempRoot
{
public:
    enum Alsa { ALSA_NULL, ALSA_FILE };

    explicit TempRoot(Alsa alsa = ALSA_NULL);
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    const std::string &root() const { return root_; }
    // Path of an absolute system path inside the root ("/trelvan/x" -> "<root>/trelvan/x").
    std::string path(const std::string &absolute) const;

    // Lines the command stand-ins recorded, e.g. "killall TvWifi".
    std::vector<std::string> stubCalls() const;
    void clearStubCalls() const;
    std::string stubLog() const { return root_ + "/stub.log"; }

    // Raw samples written by ALSA's file device (ALSA_FILE only).
    std::string alsaCapture() const { return root_ + "/alsa-capture.raw"; }

    void writeFile(const std::string &absolute, const std::string &content) const;
    std::string readFile(const std::string &absolute) const;
    bool exists(const std::string &absolute) const;

    // Replaces "key=value" in /trelvan/config/hx3.cfg, or adds it before EndConfigFile.
    void setConfigKey(const std::string &key, const std::string &value) const;

private:
    std::string root_;
    std::string oldSysroot_, oldPath_, oldHome_, oldStubLog_;
    bool hadSysroot_ = false, hadHome_ = false, hadStubLog_ = false;
};

#endif
