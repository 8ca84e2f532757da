#ifndef FRONTCUT_H
#define FRONTCUT_H

#include <cerrno>
#include <cstddef>
#include <string>

// Removes bytes [head, cut) of a file where it lies: the later bytes move
// forward over them and the file is cut short at its new end. It needs no
// room on the disk, so it frees room even on a full one, where a rewrite
// into a new file can't be made.
//
// A note beside the file (a LinkNote) holds the step's numbers and how far
// the move got: a move cut short by a kill or a power cut is finished by
// finish(), which every reader and writer of the file runs first.
class FrontCut
{
public:
    // False when the file could not be changed; a move cut short partway
    // is left noted for finish().
    static bool cut(const std::string &file, size_t head, size_t cut);
    // Finishes a noted move of `file`; true when none is pending or it is
    // done now.
    static bool finish(const std::string &file);
    // True for the errors of a disk without room, where a rewrite into a new
    // file fails and this cut is the way left.
    static bool noRoom(int err) { return err == ENOSPC || err == EDQUOT; }
    // Hidden, so that a copy of the folder's files never takes it.
    static std::string noteFor(const std::string &file);
};

#endif
