#include "UploadWindow.h"

namespace {

// Just after the first "\r\n" that ends at or after `at`; npos when none.
size_t lineEndFrom(const std::string &text, size_t at)
{
    const size_t eol = text.find("\r\n", at < 2 ? 0 : at - 2);
    return eol == std::string::npos ? eol : eol + 2;
}

// Just after the last line end in (from, upTo]: "\r\n" first (a high-resolution
// record may hold a bare line-feed byte), then "\n"; npos when none.
size_t lastLineEnd(const std::string &text, size_t from, size_t upTo)
{
    if (upTo >= 2) {
        const size_t eol = text.rfind("\r\n", upTo - 2);
        if (eol != std::string::npos && eol + 2 > from)
            return eol + 2;
    }
    if (upTo >= 1) {
        const size_t lf = text.rfind('\n', upTo - 1);
        if (lf != std::string::npos && lf + 1 > from)
            return lf + 1;
    }
    return std::string::npos;
}

} // namespace

size_t UploadWindow::headerLength(const std::string &text)
{
    if (text.empty() || (text[0] >= '0' && text[0] <= '9'))
        return 0;
    const size_t eol = text.find('\n');
    return eol == std::string::npos ? 0 : eol + 1;
}

std::vector<UploadWindow::Part> UploadWindow::parts(const std::string &text, size_t maxBytes)
{
    std::vector<Part> out;
    size_t head = headerLength(text);
    if (text.size() <= maxBytes) {
        out.push_back({0, 0, text.size()});
        return out;
    }
    // A header that leaves no room for lines goes as a line of its own.
    if (head * 2 > maxBytes)
        head = 0;
    const size_t room = maxBytes - head;
    size_t at = head;
    while (at < text.size()) {
        const size_t rest = text.size() - at;
        if (rest <= room) {
            out.push_back({head, at, text.size()});
            break;
        }
        // Even parts, so that the last one is no sliver below the window.
        const size_t count = (rest + room - 1) / room;
        const size_t even = (rest + count - 1) / count;
        const size_t limit = at + room;
        size_t cut = lineEndFrom(text, at + even);
        if (cut == std::string::npos || cut > limit)
            cut = lastLineEnd(text, at, limit);
        if (cut == std::string::npos)
            cut = at + even; // no line end within reach: a line longer than a part
        out.push_back({head, at, cut});
        at = cut;
    }
    return out;
}

std::string UploadWindow::body(const std::string &text, const Part &part)
{
    std::string out;
    out.reserve(part.head + part.to - part.from + 1);
    out.append(text, 0, part.head);
    out.append(text, part.from, part.to - part.from);
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return out;
}
