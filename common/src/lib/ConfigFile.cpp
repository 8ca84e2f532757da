/*
 * Parses delimited settings from a stream into a sorted map of trimmed strings and writes them
 * back. The file constructor sets the delimiter, comment mark and sentry, then hands the opened
 * stream to operator>>, which does the parsing under those marks; changing a mark affects only
 * later reads and writes. Reading adds to what the map already holds.
 */
#include "ConfigFile.h"

#include <fstream>

static const char *const WHITESPACE = " \n\t\v\r\f";

ConfigFile::ConfigFile() : myDelimiter("="), myComment("#") {}

ConfigFile::ConfigFile(const std::string &filename, const std::string &delimiter, const std::string &comment,
                       const std::string &sentry)
    : myDelimiter(delimiter), myComment(comment), mySentry(sentry)
{
    std::ifstream in(filename.c_str());
    if (!in)
        throw file_not_found(filename);
    in >> (*this);
}

bool ConfigFile::keyExists(const std::string &key) const
{
    return myContents.find(key) != myContents.end();
}

void ConfigFile::remove(const std::string &key)
{
    myContents.erase(key);
}

void ConfigFile::trim(std::string &s)
{
    // On all-blank text the search gives npos and everything goes; the next search also gives
    // npos, and npos + 1 wraps to 0, a valid erase on the empty string.
    s.erase(0, s.find_first_not_of(WHITESPACE));
    s.erase(s.find_last_not_of(WHITESPACE) + 1);
}

std::string ConfigFile::setDelimiter(const std::string &s)
{
    std::string old = myDelimiter;
    myDelimiter = s;
    return old;
}

std::string ConfigFile::setComment(const std::string &s)
{
    std::string old = myComment;
    myComment = s;
    return old;
}

std::ostream &operator<<(std::ostream &os, const ConfigFile &cf)
{
    for (const auto &kv : cf.myContents)
        os << kv.first << " " << cf.myDelimiter << " " << kv.second << std::endl;
    return os;
}

std::istream &operator>>(std::istream &is, ConfigFile &cf)
{
    const std::string &delim = cf.myDelimiter;
    const std::string &sentry = cf.mySentry;
    const std::string &comm = cf.myComment;
    const size_t skip = delim.length();

    auto cutComment = [&comm](std::string &line) {
        if (!comm.empty()) {
            size_t p = line.find(comm);
            if (p != std::string::npos)
                line.erase(p);
        }
    };

    std::string nextline;
    while (is || !nextline.empty()) {
        std::string line;
        if (nextline.empty()) {
            if (!std::getline(is, line))
                break;
        } else {
            line = nextline;
            nextline.clear();
        }
        cutComment(line);
        // Comments are cut first, so a sentry inside one does not stop the reading. An empty
        // sentry has to be ruled out because find would match it in any line.
        if (!sentry.empty() && line.find(sentry) != std::string::npos)
            return is;
        if (delim.empty())
            continue;
        size_t delimPos = line.find(delim);
        if (delimPos == std::string::npos)
            continue;

        std::string key = line.substr(0, delimPos);
        // Only the first delimiter splits: "a = b=c" gives key a and value b=c.
        line.replace(0, delimPos + skip, "");

        // Lines without a delimiter continue the value.
        bool terminate = false;
        while (!terminate && is) {
            if (!std::getline(is, nextline))
                break;
            terminate = true;
            std::string nlcopy = nextline;
            ConfigFile::trim(nlcopy);
            if (nlcopy.empty())
                continue;
            // A line holding only a comment becomes empty here and, unlike a blank line, does not
            // end the value.
            cutComment(nextline);
            // nextline stays filled, so the outer loop takes it as the next entry.
            if (nextline.find(delim) != std::string::npos)
                continue;
            if (!sentry.empty() && nextline.find(sentry) != std::string::npos)
                continue;
            nlcopy = nextline;
            ConfigFile::trim(nlcopy);
            if (!nlcopy.empty())
                line += "\n";
            line += nextline;
            nextline.clear();
            terminate = false;
        }

        ConfigFile::trim(key);
        ConfigFile::trim(line);
        // A repeated key keeps the last value read.
        cf.myContents[key] = line;
    }
    return is;
}
