// The window program's command line, read before the toolkit starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CommandLine.h"

TEST(CommandLine, Cases) {
  struct TCase {
    std::vector<std::string> Args;
    TStartAction Action;
    std::string Folder;
  } cases[] = {
      {{}, TStartAction::Run, ""},
      {{"/home/ann/Pictures"}, TStartAction::Run, "/home/ann/Pictures"},
      {{"bad\xff name"}, TStartAction::Run, "bad\xff name"},  // bytes, kept as given
      {{"--help"}, TStartAction::Help, ""},
      {{"-h"}, TStartAction::Help, ""},
      {{"--version"}, TStartAction::Version, ""},
      // --help and --version answer wherever they stand before "--".
      {{"folder", "--version"}, TStartAction::Version, ""},
      {{"--bogus", "--help"}, TStartAction::Help, ""},
      // After "--" everything is a folder name.
      {{"--", "--help"}, TStartAction::Run, "--help"},
      {{"--", "-x"}, TStartAction::Run, "-x"},
      {{"-"}, TStartAction::Run, "-"},
      {{"--bogus"}, TStartAction::Error, ""},
      {{"-platform"}, TStartAction::Error, ""},
      {{"one", "two"}, TStartAction::Error, ""},
      {{"--", "one", "two"}, TStartAction::Error, ""},
  };
  for (const TCase& c : cases) {
    std::string line;
    for (const std::string& a : c.Args) line += " " + a;
    const TStartOptions o = ParseStartArguments(c.Args);
    EXPECT_EQ(o.Action, c.Action) << line;
    EXPECT_EQ(o.Folder, c.Folder) << line;
    EXPECT_EQ(o.Error.empty(), c.Action != TStartAction::Error) << line;
  }
}
