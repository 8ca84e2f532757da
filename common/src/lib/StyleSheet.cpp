/*
 * Returns what the bounded read left in text, without checking its result.
 */
#include "StyleSheet.h"

#include "SysRoot.h"
#include "functs.h"

std::string StyleSheet::read()
{
    std::string text;
    functs().getFileContentsBounded(SysRoot::path("/trelvan/config/style.css"), MAX_BYTES, text);
    return text;
}
