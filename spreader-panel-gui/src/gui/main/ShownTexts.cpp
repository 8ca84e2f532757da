#include "ShownTexts.h"

#include "tvCore.h"

namespace {
// Held by a copy between writes; the widgets only ever assign their texts,
// so anything else in it is a write, even one of the same text as before.
const std::string UNWRITTEN(1, '\x01');
}

std::string *ShownTexts::copyFor(std::string *target)
{
    entries.push_back({target, UNWRITTEN});
    return &entries.back().text;
}

void ShownTexts::publish()
{
    for (Entry &e : entries) {
        if (e.text == UNWRITTEN)
            continue;
        set(*e.target, e.text);
        e.text = UNWRITTEN;
    }
}

void ShownTexts::set(std::string &target, const std::string &text)
{
    tvCore::setText(target, text);
}
