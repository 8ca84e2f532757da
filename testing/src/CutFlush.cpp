/*
 * Produces the file state of a log flush interrupted between append and clean-up. afterAppend()
 * resets the files, runs the real logger with a kill at call k, and compares what is left, raising
 * k until the state matches. If the kills end without a match, it writes that state itself through
 * put(). Paths come from writerFiles(), whose order the rest relies on.
 */
#include "CutFlush.h"

#include "FileBytes.h"
#include "SyscallKill.h"
#include "SysRoot.h"
#include "logger.h"

#include <unistd.h>

const std::vector<CutFlush::Kind> &CutFlush::kinds()
{
    static const std::vector<Kind> all = {{"data.log", true, false},
                                          {"datahr.log", true, false},
                                          {"GUI.log", false, true},
                                          {"update.log", false, true},
                                          {"wifi.log", false, true}};
    return all;
}

std::vector<std::string> CutFlush::writerFiles(const std::string &file)
{
    const std::string handOver = logger::handOverPathFor(file);
    // Callers index this list: 0 is the staging file, 1 the hand-over, 2 the note.
    return {SysRoot::path("/tmp/" + file), handOver, handOver + ".at"};
}

void CutFlush::put(const Files &files)
{
    for (const auto &f : files) {
        if (f.second == fileBytes::MISSING)
            (void)::unlink(f.first.c_str());
        else
            fileBytes::put(f.first, f.second);
    }
}

CutFlush::Files CutFlush::afterAppend(const std::string &logs, const Kind &kind, const std::string &before,
                                      const std::string &staged)
{
    const std::string log = logs + kind.file;
    const std::vector<std::string> own = writerFiles(kind.file);
    // Each try must start from the same files, as the previous one may have moved the staged lines
    // or appended them already.
    auto reset = [&] {
        for (const std::string &f : own)
            (void)::unlink(f.c_str());
        (void)::unlink(log.c_str());
        if (!before.empty())
            fileBytes::put(log, before);
        fileBytes::put(own[0], staged);
    };
    auto state = [&] {
        Files files{{log, fileBytes::of(log)}};
        for (const std::string &f : own)
            files[f] = fileBytes::of(f);
        return files;
    };
    for (int k = 1; k < 1000; ++k) {
        reset();
        const SyscallKill::Outcome out = SyscallKill::at(k, [&] {
            logger writer(logs, kind.file, 1000000, kind.compact, kind.rotate);
            writer.log_file_process();
        });
        // Any outcome but a kill ends the search, and the hand-written state below is used.
        if (out != SyscallKill::KILLED)
            break;
        Files files = state();
        // All three must hold: the log alone would also match after clean-up, and the hand-over
        // alone before the append.
        if (files[log] == before + staged && files[own[1]] == staged && files[own[2]] != fileBytes::MISSING)
            return files;
    }
    // Written by hand: the note holds the log's length before the append.
    reset();
    Files files = state();
    files[log] = before + staged;
    files[own[0]] = fileBytes::MISSING;
    files[own[1]] = staged;
    // With 12 bytes in the log before the append, the note reads "12".
    files[own[2]] = std::to_string(before.size());
    put(files);
    return files;
}
