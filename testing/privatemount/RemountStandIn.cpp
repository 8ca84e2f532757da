// Stands in for "mount" in tests that have mounts of their own
// (PrivateMounts): records the call as the other stand-ins do and, only
// inside such a test's own mount namespace and only for a folder of the
// test's root, really remounts it as "mount -o remount,rw|ro DIR" does.
// TV_STUB_RC_mount set to a non-zero status makes it a mount that fails.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace {

std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

std::string realPath(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string mountNamespace()
{
    char buf[128];
    const ssize_t n = readlink("/proc/self/ns/mnt", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

} // namespace

int main(int argc, char *argv[])
{
    std::string log = env("TV_STUB_LOG");
    if (log.empty())
        log = (env("TV_SYSROOT").empty() ? std::string("/tmp") : env("TV_SYSROOT")) + "/stub.log";
    std::string line = "mount";
    for (int i = 1; i < argc; ++i)
        line += std::string(" ") + argv[i];
    if (FILE *f = std::fopen(log.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
    const int rc = std::atoi(env("TV_STUB_RC_mount").c_str());
    if (rc != 0)
        return rc;
    if (argc != 4 || std::strcmp(argv[1], "-o") != 0)
        return 0;
    const bool readOnly = std::strcmp(argv[2], "remount,ro") == 0;
    if (!readOnly && std::strcmp(argv[2], "remount,rw") != 0)
        return 0;
    const std::string machine = env("TV_TEST_MACHINE_MOUNTS");
    const std::string own = mountNamespace();
    const std::string root = realPath(env("TV_SYSROOT"));
    const std::string target = realPath(argv[3]);
    if (machine.empty() || own.empty() || own == machine || root.size() < 2 ||
        target.compare(0, root.size() + 1, root + "/") != 0) {
        std::fprintf(stderr, "mount stand-in: %s is not in a test's own mounts; nothing remounted\n", argv[3]);
        return 32;
    }
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    if (mount(nullptr, target.c_str(), nullptr, flags, nullptr) != 0) {
        std::perror("mount stand-in");
        return 32;
    }
    return 0;
}
