#ifndef CONFIGFILE_H
#define CONFIGFILE_H

#include <iostream>
#include <map>
#include <sstream>
#include <string>

// Key/value settings file ("key = value", comments, optional end marker).
class ConfigFile
{
public:
    struct file_not_found {
        std::string filename;
        explicit file_not_found(const std::string &filename_ = std::string()) : filename(filename_) {}
    };

    ConfigFile();
    // Throws file_not_found when filename can't be opened for reading.
    ConfigFile(const std::string &filename, const std::string &delimiter = "=",
               const std::string &comment = "#", const std::string &sentry = "EndConfigFile");

    // Stores the key's value converted to T; false (var unchanged) when absent.
    template <class T> bool readInto(T &var, const std::string &key) const;

    bool keyExists(const std::string &key) const;
    void remove(const std::string &key);

    // The whole map, for direct look-ups of a key's raw text.
    const std::map<std::string, std::string> &getContents() const { return myContents; }

    static void trim(std::string &s);

    std::string getDelimiter() const { return myDelimiter; }
    std::string getComment() const { return myComment; }
    std::string getSentry() const { return mySentry; }
    std::string setDelimiter(const std::string &s);
    std::string setComment(const std::string &s);

    friend std::ostream &operator<<(std::ostream &os, const ConfigFile &cf);
    friend std::istream &operator>>(std::istream &is, ConfigFile &cf);

private:
    template <class T> static T string_as_T(const std::string &s);

    std::string myDelimiter;
    std::string myComment;
    std::string mySentry;
    std::map<std::string, std::string> myContents;
};

template <class T> T ConfigFile::string_as_T(const std::string &s)
{
    // Stream extraction: leading number taken, rest ignored, 0 when none.
    T t{};
    std::istringstream ist(s);
    ist >> t;
    return t;
}

template <> inline std::string ConfigFile::string_as_T<std::string>(const std::string &s)
{
    return s;
}

template <class T> bool ConfigFile::readInto(T &var, const std::string &key) const
{
    auto p = myContents.find(key);
    if (p == myContents.end())
        return false;
    var = string_as_T<T>(p->second);
    return true;
}

#endif
