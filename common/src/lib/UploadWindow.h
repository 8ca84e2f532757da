#ifndef UPLOADWINDOW_H
#define UPLOADWINDOW_H

#include <cstddef>
#include <string>
#include <vector>

// The sizes of a log file that the WiFi daemon hands the datalogging server.
// A smaller file waits until it has grown. A larger one goes in parts, each
// one request that reads as a file of its own: whole lines, led by the
// file's header when it has one, inside the window (a request of the largest
// size just fits the upload's reply time at the module's line speed).
class UploadWindow
{
public:
    static constexpr size_t MIN_BYTES = 5000;
    static constexpr size_t MAX_BYTES = 700000;

    // Bytes [from, to) of the file's text, sent behind its first `head`
    // bytes (its header; 0 for a file sent whole or without one).
    struct Part {
        size_t head;
        size_t from;
        size_t to;
    };

    static bool takes(size_t fileSize) { return fileSize >= MIN_BYTES; }
    // The length of the file's header: a first line that is no stamped line
    // (stamped lines begin with a digit), as a datalog begins; else 0.
    static size_t headerLength(const std::string &text);
    // The parts of text, in order, covering every byte after the header
    // once, each cut after a line end where one lies within reach and each
    // at most maxBytes of the file. One part, the whole text, when it fits.
    static std::vector<Part> parts(const std::string &text, size_t maxBytes = MAX_BYTES);
    // What one part sends: the header, then its bytes; a last line without a
    // line feed gains one, as the whole-file reader gives a file's text.
    static std::string body(const std::string &text, const Part &part);
};

#endif
