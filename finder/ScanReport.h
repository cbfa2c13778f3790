#pragma once
// A scan's result as a document: JSON (the schema tarvelle-cli scan prints)
// and CSV (one row per grouped file), and the JSON spelling of file names.
//
// File names are bytes and need not be valid UTF-8. In JSON, valid UTF-8
// passes through unchanged (with the escapes JSON requires for '"', '\' and
// control characters); each byte that is not part of a valid UTF-8 sequence
// is written as \udcXX, XX being the byte in hex (0x80..0xff): the
// "surrogate escape" convention, so that a script can recover every byte.

#include <cstddef>
#include <string>
#include <vector>

#include "finder/Deletion.h"

class TDFinder;

// A JSON string literal for the bytes, quotes included.
std::string JsonString(const std::string& bytes);
// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does
// not start one.
size_t Utf8SequenceLength(const std::string& s, size_t i);

struct TScanReport {
  std::string Folder;
  int Similarity = 0;
  // The files scanned, and the files and folders (with a trailing "/") that
  // could not be read.
  std::vector<std::string> Files;
  std::vector<std::string> Unreadable;
  bool Stopped = false;
  // The matching mode's name, shown (with each duplicate's orientation) only
  // when not empty, so that the standard mode's document stays as it was.
  std::string Match;
  // Extra members placed before "stopped", each a complete `"name": value`
  // line without indentation or comma (the command line's timing).
  std::vector<std::string> Extra;
  // Acting on the marked files: the action's name ("trash", "delete",
  // "move", "copy") and one result per marked file. The "actions" member is
  // written only when Action is not empty; the group entries of the files
  // acted on stay "marked" and tell the outcome.
  std::string Action;
  std::vector<TFileActionResult> Actions;
};

// {"folder", "similarity", ["match",] "files", "groups" (each original with
// its duplicates: path, width, height, size, marked, ["reference": true for
// a file in a reference folder, "lookalike": true for a look-alike,] and the
// duplicates' similarity [and orientation], [then for a file acted on the
// outcome as "action" and where it went as "target"]), "unreadable", ..., ["actions" (the
// action and one entry per marked file: path, outcome text, done, and the
// target of a move or the system's error text when there is one),]
// "stopped"}.
std::string ScanReportJson(const TDFinder& finder, const TScanReport& report);
// "group,role,path,width,height,size,similarity,marked", then one row per
// grouped file; groups count from 1, the original's similarity is empty.
std::string ScanReportCsv(const TDFinder& finder);
