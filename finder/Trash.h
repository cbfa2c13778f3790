#pragma once
// Moving a file to the desktop trash the way desktop file managers share
// it: the file is renamed into the "files" folder of a trash on its own file
// system, and an "info" entry records its original
// path (percent-encoded, so that any byte name survives) and the time of
// deletion. Nothing is ever copied: a file that cannot be renamed into a
// trash stays where it is.

#include <string>

// Moves the file (not what a link points to) at path into the trash. False,
// with the file untouched, when no trash on the file's own file system can
// be used.
bool MoveFileToTrash(const std::string& path);

// The file's path as a trash info entry spells it: every byte outside the
// unreserved characters and "/" written as %XX.
std::string TrashInfoPath(const std::string& absolutePath);

// Renames without ever replacing an existing entry: 0, or the error number
// (EEXIST when the target is taken).
int RenameNoReplace(const std::string& from, const std::string& to);
