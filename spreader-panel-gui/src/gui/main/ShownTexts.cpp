#include "ShownTexts.h"

#include "tvCore.h"

std::string *ShownTexts::copyFor(std::string *target)
{
    entries.push_back({target, *target, *target});
    return &entries.back().text;
}

void ShownTexts::publish()
{
    for (Entry &e : entries) {
        if (e.text == e.published)
            continue;
        e.published = e.text;
        set(*e.target, e.text);
    }
}

void ShownTexts::set(std::string &target, const std::string &text)
{
    target = text;
}
