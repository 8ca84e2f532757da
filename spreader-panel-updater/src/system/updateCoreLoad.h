#ifndef UPDATECORELOAD_H
#define UPDATECORELOAD_H

#include <QString>
#include <QThread>

#include <string>

class updateCore;

// Brings the update package from the USB stick into the staging folder, checks,
// unpacks and reads it, and reports to the engine whether it is ready.
class updateCoreLoad : public QThread
{
    Q_OBJECT
public:
    explicit updateCoreLoad(QObject *parent = nullptr) : QThread(parent) {}

    void setCore(updateCore *c) { core = c; }
    // True when the file is a regular file and its ".sha" file holds its SHA-1.
    bool validateFile(const std::string &filename);

    // Fixed locations, under the system root.
    static std::string usbPackage();
    static std::string stagedPackage();
    static std::string unpackDir();        // ends in "/"
    static std::string manifestFile();
    // Removes the staged package, its checksum file and the unpack folder ("trelvan_update*").
    static void removeLeftovers();
    // Largest manifest, of a package or of the installed system.
    static constexpr long long MAX_MANIFEST_BYTES = 4ll << 20;

signals:
    void sendStatusMessage(QString msg);
    void sendUpdatePackageLoaded(unsigned char mode);

protected:
    void run() override;

private:
    unsigned char loadPackage();
    unsigned char fail(const char *status, const std::string &logLine, int level);
    // The package on the stick fits the room beside the staged package,
    // leaving `reserve`, and the limit; `why` says otherwise.
    static bool packageFits(unsigned long long reserve, std::string &why);
    // The bytes free to this program in the folder's file system.
    static bool freeRoom(const std::string &folder, unsigned long long &room);
    static constexpr unsigned long long MAX_PACKAGE_BYTES = 512ull << 20;
    // A digest line is under a hundred bytes: a larger checksum file is none.
    static constexpr size_t MAX_CHECKSUM_BYTES = 4096;
    static constexpr unsigned long long MEMBER_BLOCK_BYTES = 4096;
    enum ArchiveCheck { ARCHIVE_SAFE, ARCHIVE_UNSAFE, ARCHIVE_UNREADABLE };
    // Every member's name stays inside the unpack folder and its type is a
    // plain file, a folder or a link; `bytes` is what its members unpack to.
    ArchiveCheck archiveIsSafe(const std::string &archive, unsigned long long &bytes);
    // Every entry the manifest names stays inside the unpack folder.
    bool entriesAreSafe();
    void clearEntries();

    updateCore *core = nullptr;
    bool staged = false; // this load has begun to put files in the staging folder
};

#endif
