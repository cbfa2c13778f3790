/*
 * Turns the program's arguments into one start action: Run with an optional folder, Help, Version,
 * or Error with a message. It also holds the usage text that --help prints. The parse is a single
 * pass, in which the first --help, -h or --version before "--" returns at once.
 */
#include "app/CommandLine.h"

const char kStartUsage[] =
    "usage: tarvelle [FOLDER]\n"
    "       tarvelle --help | --version\n"
    "\n"
    "Opens the window that finds visually similar and duplicate images in a\n"
    "folder tree. With FOLDER, the folder box starts with it and its scan\n"
    "starts at once.\n"
    "\n"
    "  --help      print this text and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "The toolkit's own options (such as -platform NAME) are accepted too.\n";

TStartOptions ParseStartArguments(const std::vector<std::string>& args) {
  TStartOptions o;
  bool options = true;
  for (const std::string& a : args) {
    if (options && a == "--") {
      options = false;
    } else if (options && (a == "--help" || a == "-h")) {
      return {TStartAction::Help, {}, {}};
    } else if (options && a == "--version") {
      return {TStartAction::Version, {}, {}};
    } else if (o.Action == TStartAction::Error) {
      // Keep looking: a later "--help" or "--version" still answers.
    } else if (options && a.size() > 1 && a[0] == '-') {
      // A lone "-" is not an option and is taken as a FOLDER; "-x" sets Error, while "-x
      // --version" still ends in Version.
      o = {TStartAction::Error, {}, "unknown option '" + a + "'"};
    } else if (!o.Folder.empty()) {
      o = {TStartAction::Error, {}, "only one FOLDER can be given"};
    } else if (!a.empty()) {
      // Empty arguments are skipped and never become the FOLDER.
      o.Folder = a;
    }
  }
  return o;
}
