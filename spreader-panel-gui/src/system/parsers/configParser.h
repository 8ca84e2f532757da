#ifndef CONFIGPARSER_H
#define CONFIGPARSER_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/rapidjson.h>

#include "Body.h"
#include "Function.h"
#include "JOYSTICK.h"
#include "WifiNetwork.h"

class tvCore;
typedef std::map<std::string, Function> FGROUP;

// SAX handler of system.cfg: follows the key path and stores each value into
// tvCore as it arrives. The lists (function groups, bodies, joysticks, saved
// access points) are built into `lists`, which the loader swaps into the core
// afterwards so no other thread sees them half built.
class configParser
{
public:
    struct Lists
    {
        std::map<std::string, FGROUP> cylinders;
        std::vector<Body> body;
        std::vector<JOYSTICK> joysticks;
        std::vector<AP_CFG> aps;
    };

    // More joystick entries than this are refused (the block holds one byte each).
    static const unsigned MAX_JOYSTICKS = 40;

    // `truckValues` false (a profile): the document's run-time section and the
    // working calibrations are another truck's and are left out whole; the
    // panel's own truck id, hour meters, totals, calibrations and choices stay.
    configParser(tvCore *core, Lists *lists, bool truckValues = true);

    bool Null();
    bool Bool(bool b);
    bool Int(int i);
    bool Uint(unsigned u);
    bool Int64(int64_t i);
    bool Uint64(uint64_t u);
    bool Double(double d);
    bool RawNumber(const char *, rapidjson::SizeType, bool) { return true; }
    bool String(const char *str, rapidjson::SizeType length, bool copy);
    bool Key(const char *str, rapidjson::SizeType length, bool copy);
    bool StartObject();
    bool EndObject(rapidjson::SizeType memberCount);
    bool StartArray();
    bool EndArray(rapidjson::SizeType elementCount);

    void processNumeric(int64_t value);
    void notFound();
    void unknownValue(int64_t v);

private:
    void processDouble(double d);
    const std::string &p(size_t i) const;
    bool takeElement();
    // Array element at `index` of a fixed array; past the end is ignored.
    void storeTextAt(std::string *arr, size_t bound, const std::string &v, const char *name);
    void takeText(const std::string &name, std::string &field, const std::string &v,
                  const std::function<std::string(const std::string &)> &rule);
    void refuseText(const std::string &name, const std::string &why);
    template <typename T, typename V> void storeAt(T *arr, size_t bound, V v);
    // Element `index` of pair `indexNewKey` in an array of pairs.
    template <typename T, typename V> void storePair(T (*arr)[2], size_t pairs, V v);
    JOYSTICK *joyEntry();
    // A value of the run-time section while it is left out.
    bool leftOut();

    tvCore *sys;
    Lists *out;
    bool warnedJoysticks = false;
    bool truckValues;
    bool warnedTruckValues = false;

    struct {
        std::vector<std::string> path;
        std::string key;
        bool hasKey = false;
        uint8_t fntOut = 0;
        uint8_t index = 0;
        uint8_t indexNewKey = 0;
        uint8_t tlIndex = 255;
        bool inArray = false;
        std::unique_ptr<Function> tempFunct;
        Body tempBody;
        FGROUP tempFunctGroup;
        AP_CFG tempAp;
    } cur;
    bool elem = false; // the value being handled is an array element
};

#endif
