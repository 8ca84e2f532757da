#ifndef SYSCOMMAND_H
#define SYSCOMMAND_H

#include <string>
#include <vector>

// Runs a program found through PATH with an argument list, no shell, so text
// from a package can never change what the command does.
class sysCommand
{
public:
    // Exit status of the program; -1 when it could not be started or did not exit normally.
    static int run(const std::vector<std::string> &args);
    // As run, and collects the program's standard output.
    static int run(const std::vector<std::string> &args, std::string &output);
};

#endif
