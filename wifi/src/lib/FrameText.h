#ifndef FRAMETEXT_H
#define FRAMETEXT_H

#include <string>

// What a reply to the panel can carry. Its frame has no length and no
// escaping: ";;" closes the payload, ESC LF ends the frame, and a ";" just
// before the closing ";;" is lost. Outside text (network names, the server's
// and the tablets' JSON) must not be able to cut a reply.
class FrameText
{
public:
    // True when the payload arrives whole.
    static bool carries(const std::string &payload);
    // JSON with every ";" and ESC written as a \u escape, which the panel's
    // JSON reader turns back into the same characters; a ";" never stands
    // outside a string of valid JSON.
    static std::string json(const std::string &text);
    // A piece of a status line: the separators of the frame and of the
    // status list (",") and control characters become blanks.
    static std::string statusPiece(const std::string &text);
};

#endif
