#ifndef ENGINEFIXTURE_H
#define ENGINEFIXTURE_H

#include "PtyPair.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class updateCore;

// The controller side of the link as the updater sees it: answers the
// update-mode and reset commands with a bootloader status, and the bootloader
// request with a start-up report of firmware 1.0.0 (the controller reports a
// serial bootloader, the modules their own number).
class CtrlPeer
{
public:
    explicit CtrlPeer(const PtyPair &pty);
    ~CtrlPeer();
    // "module,command" of every system command seen.
    std::vector<std::string> commands();

private:
    void loop();
    void reply(uint8_t id, const std::vector<uint8_t> &data);

    const PtyPair &pty_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> commands_;
    std::thread thread_; // last: its loop uses the members above
};

struct TarMember {
    TarMember(std::string n, std::string c, char t = '0', std::string l = std::string(), std::string o = std::string())
        : name(std::move(n)), content(std::move(c)), type(t), link(std::move(l)), owner(std::move(o)) {}
    std::string name;
    std::string content;
    char type = '0';      // '0' file, '5' folder, '2' symbolic link
    std::string link;     // target of a link
    std::string owner;    // owner's user name
};

// Builds a gzip-compressed tar archive holding exactly the given members.
std::string makeTgz(const std::vector<TarMember> &members);
std::string sha1Hex(const std::string &data);

// A temporary root with the controller peer on the link and hx3.cfg pointing at it.
class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the package (and its checksum file) on the USB stick.
    void putPackage(const std::vector<TarMember> &members, bool goodSha = true);
    // A package with update.manifest (+ .sha) and the given other members.
    void putPackage(const std::string &manifest, std::vector<TarMember> members);
    // Runs the loader to its end; returns its result and collects the status texts.
    int runLoader(updateCore &core);
    // Runs the update order to its end.
    void runOrder(updateCore &core);

    std::unique_ptr<TempRoot> root;
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<CtrlPeer> peer;
    std::vector<std::string> statuses;
    std::vector<bool> done;
    bool rebootAsked = false;
    double progress = 0;
};

#endif
