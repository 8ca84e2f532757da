#ifndef FUNCTS_H
#define FUNCTS_H

#include <string>
#include <vector>

// Stateless string, file and process helpers. The programs differ only in
// how copyFile treats the destination's mode (COPY_MODE) and, with it, in
// getFileContents: the panel's reader also ends a file's final line feed with
// one more, the updater's and the WiFi daemon's read the lines exactly.
class functs
{
public:
    enum COPY_MODE {
        CM_ALWAYS,     // panel: destination set to 0774 after every copy attempt that touched it
        CM_ON_SUCCESS, // updater: 0774 only when both files opened
        CM_KEEP        // WiFi daemon: mode left as created
    };

    explicit functs(COPY_MODE mode = CM_ALWAYS) : copyMode(mode), padEndedFile(mode == CM_ALWAYS) {}

    // Text operations
    std::string join(const std::vector<std::string> &cont, char separator) const;
    std::vector<std::string> split(const std::string &strValue, char separator) const;
    std::vector<std::string> split(const std::string &strValue, const std::string &separator) const;
    std::string strip_characters(std::string s, char c) const;
    void ltrim(std::string &s) const;
    void rtrim(std::string &s) const;
    void trim(std::string &s) const;
    void strCase(std::string &s, bool toUpper) const;

    // File operations: failures only by result, never thrown or logged.
    bool isFile(const std::string &file) const;
    bool isDirectory(const std::string &dir) const;
    bool makeDir(const std::string &dir) const;
    // Creates every missing folder of the path; true when it is a folder afterwards.
    bool makePath(const std::string &dir) const;
    int getFileSize(const std::string &file) const;
    int fileMTime(const std::string &file) const;
    std::string getFileContents(const std::string &fileName) const;
    // getFileContents of a regular file of at most maxBytes on disk; false,
    // out empty, when it is missing, larger, or a FIFO, device or folder
    // (never waited on).
    bool getFileContentsBounded(const std::string &fileName, size_t maxBytes, std::string &out) const;
    // True when every byte was written and the file closed; a failed append is cut back.
    bool writeFileContents(const std::string &fileName, const std::string &content, bool app) const;
    bool writeFileContents(const std::string &fileName, const std::string &content) const;
    // True only when every byte reached dest and was synced and closed; a
    // source that can't be opened or is no regular file leaves dest untouched, and a failed append
    // is cut back to dest's old length (a retry repeats nothing); a failed
    // copy that truncated dest removes it.
    bool copyFile(const std::string &source, const std::string &dest, bool bin, bool app) const;
    bool copyFile(const std::string &source, const std::string &dest, bool bin) const;
    bool rmDir(const std::string &start, bool recursive, bool leaveTopDir) const;
    // Each file is replaced whole (temporary, then rename); false when any entry failed.
    bool copyDir(const std::string &source, const std::string &dest, bool recursive) const;

    // Runs cmd without a shell (blanks separate arguments, double quotes group);
    // true when it ended in time with exit code 0. A signal-ended child fails.
    bool runProcess(const std::string &cmd, std::string &response) const;
    // The same with its own time-out for the finish; 0 or less waits for the program.
    bool runProcess(const std::string &cmd, std::string &response, int finishMs) const;
    // Command-line splitting used by runProcess.
    static std::vector<std::string> splitCommand(const std::string &cmd);

    // Checksum trailer of the profile package: archive bytes + 40 checksum bytes.
    // Streamed; false (and no output file) unless the output was written whole.
    bool addTGZChecksum(std::string fileName, const std::string &checksum) const;
    bool splitTGZChecksum(std::string fileName, std::string &checksum) const;

    COPY_MODE getCopyMode() const { return copyMode; }

    // Time-outs of runProcess (start, then finish), in ms.
    static constexpr int PROCESS_START_MS = 5000;
    static constexpr int PROCESS_FINISH_MS = 5000;

private:
    COPY_MODE copyMode;
    bool padEndedFile;
};

#endif
