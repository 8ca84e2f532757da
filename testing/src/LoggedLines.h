#ifndef LOGGEDLINES_H
#define LOGGEDLINES_H

#include <string>

class logger;

// Every line a log holds so far, wherever it waits: in the log folder, aside
// for a flush under way (or one a full disk cut short), or staged in /tmp.
// Read newest place first, so a line a flush moves meanwhile is seen (at
// worst twice), never missed; returned oldest first.
class LoggedLines
{
public:
    // A log by its staging file and its log file; `writer`, the logger of
    // this program that writes it (when it still lives), is waited for first.
    static std::string of(const std::string &staging, const std::string &logFile, logger *writer = nullptr,
                          int waitMs = 10000);
    // Removes what the log holds in each of those places.
    static void clear(const std::string &staging, const std::string &logFile, logger *writer = nullptr);
};

#endif
