/*
 * Gathers or removes a log's lines across its staging, hand-over and log files, first giving a
 * live writer time to finish flushing.
 */
#include "LoggedLines.h"

#include "logger.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

std::string bytesOf(const std::string &path)
{
    std::ifstream in(path, std::ios::in | std::ios::binary);
    // A missing file reads as empty, so a place without lines adds nothing.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Where a flush keeps the staged lines while it appends them.
std::string handOver(const std::string &staging)
{
    return staging + ".handover";
}

} // namespace

std::string LoggedLines::of(const std::string &staging, const std::string &logFile, logger *writer, int waitMs)
{
    if (writer)
        (void)writer->waitFlushed(waitMs);
    // Lines move from staging to hand-over to log; reading in that same direction meets a moving
    // line again further on. Reading the log first could miss it in all three.
    const std::string staged = bytesOf(staging);
    const std::string aside = bytesOf(handOver(staging));
    const std::string flushed = bytesOf(logFile);
    return flushed + aside + staged;
}

void LoggedLines::clear(const std::string &staging, const std::string &logFile, logger *writer)
{
    if (writer)
        (void)writer->waitFlushed(10000);
    std::remove(staging.c_str());
    std::remove(handOver(staging).c_str());
    std::remove(logFile.c_str());
}
