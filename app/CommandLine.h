#pragma once
// The window program's command line: "tarvelle [FOLDER]", "--help" and
// "--version". No widgets: main() reads it before the toolkit starts, so the
// two informational options work without a display.

#include <string>
#include <vector>

enum class TStartAction { Run, Help, Version, Error };

struct TStartOptions {
  TStartAction Action = TStartAction::Run;
  std::string Folder;  // bytes as given; empty when none
  std::string Error;   // the complaint when Action is Error
};

// The text "--help" prints.
extern const char kStartUsage[];

// Reads the arguments after the program name. "--help" (or "-h") and
// "--version" win wherever they stand before "--"; any other argument that
// starts with "-" before "--" is an error, as is a second FOLDER. After "--"
// every argument is a FOLDER.
TStartOptions ParseStartArguments(const std::vector<std::string>& args);
