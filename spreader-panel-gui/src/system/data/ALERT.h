#ifndef ALERT_H
#define ALERT_H

#include <cstdint>
#include <map>
#include <string>

// One alert's definition (from alerts.cfg) and its run-time state.
struct ALERT
{
    std::string text;
    std::string sound;
    std::string image;
    bool show = false;
    bool log = true;
    bool latch = true;
    bool isTriggered = false;
    bool isShowing = false;
    bool autoFront = false;
    bool isImage = false;
    bool autoClear = false;
    uint32_t count = 0;
    uint32_t countTrigger = 1;
    uint32_t time = 0;
    uint32_t retrigger = 0;
    uint8_t timeSinceTrig = 255;

    // The placeholder made for a template the file does not define:
    // silent, never shown, nothing counted.
    static ALERT empty()
    {
        ALERT a;
        a.log = false;
        a.latch = false;
        a.countTrigger = 0;
        a.timeSinceTrig = 0;
        return a;
    }
};

// The alert table, ordered by byte-wise comparison of the ids.
typedef std::map<std::string, ALERT> ALERT_TABLE;

#endif
