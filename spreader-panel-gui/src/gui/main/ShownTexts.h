#ifndef SHOWNTEXTS_H
#define SHOWNTEXTS_H

#include <deque>
#include <string>

class tvCore;

// The texts a page shows that other threads read from the core (the rate
// and units captions, the joystick text). Widgets write into a copy held
// here; publish() hands every copy that changed to its core string under the
// core's display-text lock, so no reader sees a string half written.
class ShownTexts
{
public:
    explicit ShownTexts(tvCore *&core) : csys(core) {}

    // A string for a widget to write into, published to `target`.
    std::string *copyFor(std::string *target);
    // Hands over the copies written since the last call; where two widgets
    // share a target, the one that wrote last wins.
    void publish();
    // Writes one core string under the lock.
    void set(std::string &target, const std::string &text);

private:
    struct Entry {
        std::string *target;
        std::string text;
    };
    tvCore *&csys;
    std::deque<Entry> entries; // addresses stay put as it grows
};

#endif
