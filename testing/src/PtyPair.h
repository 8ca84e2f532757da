#ifndef PTYPAIR_H
#define PTYPAIR_H

#include <string>

// A pseudo-terminal pair: the program under test opens slaveName() as its
// serial port; the simulated peer reads and writes the master side.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    int master() const { return master_; }
    const std::string &slaveName() const { return slaveName_; }
    // Makes `linkPath` (e.g. <root>/dev/ttyAPP0) a symbolic link to the slave.
    bool linkAs(const std::string &linkPath) const;

    // Writes all of `data` to the master side.
    bool write(const std::string &data) const;
    // Reads whatever arrives within `timeoutMs` (empty on time-out).
    std::string read(int timeoutMs) const;

private:
    int master_ = -1;
    int slave_ = -1; // kept open so the pair survives the program closing its end
    std::string slaveName_;
};

#endif
