// The programs' help texts, their manual pages and the bash completion name
// the same commands, options and file types, and both programs answer
// --version and --help. The texts are written by hand in three places; these
// tests are what keeps them from drifting apart.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../core/TempTree.h"
#include "settings/FileTypes.h"

namespace {

using TWords = std::set<std::string>;

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct TRun {
  int Status = -1;
  std::string Out;
};

// Runs a shell command line; standard error is discarded.
TRun Run(const std::string& command) {
  TRun run;
  FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return run;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.Out.append(buf, n);
  const int status = ::pclose(p);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TRun Cli(const std::string& args) { return Run(Quote(TARVELLE_CLI) + " " + args); }

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(TARVELLE_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every long option ("--name") a text mentions; roff writes "-" as "\-".
TWords LongOptions(const std::string& text) {
  const std::string plain = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  static const std::regex option("--[a-z][a-z0-9-]*");
  TWords out;
  for (auto it = std::sregex_iterator(plain.begin(), plain.end(), option); it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  return out;
}

// The list of file type names in a text: the comma-separated run that starts
// with "jpeg", which may be broken over lines after a comma.
TWords TypeList(const std::string& text) {
  // A list may go on on the next line, in the manual page as a new bold line.
  const std::string joined = std::regex_replace(text, std::regex(R"(,\s*\n(?:\.br\s*\n)?(?:\.B\s+)?\s*)"), ",");
  std::smatch m;
  TWords out;
  if (!std::regex_search(joined, m, std::regex(R"(\bjpeg(,[a-z0-9]+)+)"))) return out;
  std::stringstream list(m.str());
  for (std::string name; std::getline(list, name, ',');) out.insert(name);
  return out;
}

TWords TableTypes() {
  TWords out;
  for (const auto& row : ImageFileTypeRows()) out.insert(row.ShortName);
  return out;
}

// A manual page's sections (".SH NAME") and, in its COMMANDS section, one
// part per command (".SS name ..."), each without its heading line.
struct TManPage {
  std::map<std::string, std::string> Sections;
  std::map<std::string, std::string> Commands;
};

TManPage ReadManPage(const std::string& relative) {
  TManPage page;
  std::stringstream in(ReadSource(relative));
  std::string* part = nullptr;
  std::string section;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH ", 0) == 0) {
      section = line.substr(4);
      part = &page.Sections[section];
    } else if (line.rfind(".SS ", 0) == 0 && section == "COMMANDS") {
      const std::string name = line.substr(4, line.find(' ', 4) - 4);
      part = &page.Commands[name];
    } else if (part && line.rfind(".\\\"", 0) != 0) {
      *part += line + "\n";
    }
  }
  return page;
}

// The commands 'tarvelle-cli --help' lists: the first word of each line
// under "commands:".
TWords HelpCommands(const std::string& help) {
  TWords out;
  std::stringstream in(help.substr(help.find("commands:\n") + 10));
  for (std::string line; std::getline(in, line) && line.rfind("  ", 0) == 0;)
    out.insert(line.substr(2, line.find(' ', 2) - 2));
  return out;
}

// What the completion offers when the last of `words` is completed (words
// after the program name), run in `folder`.
TWords Complete(const std::vector<std::string>& words, const std::string& folder = ".") {
  std::string array = "tarvelle-cli";
  for (const std::string& w : words) array += " " + Quote(w);
  const std::string script = "cd " + Quote(folder) + " && source " +
                             Quote(std::string(TARVELLE_SOURCE_DIR) + "/cli/tarvelle-cli.bash-completion") +
                             " && compopt() { :; } && COMP_WORDS=(" + array + ") && COMP_CWORD=" +
                             std::to_string(words.size()) +
                             " && _tarvelle_cli && for w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done";
  const TRun run = Run("bash -c " + Quote(script));
  EXPECT_EQ(run.Status, 0) << script;
  TWords out;
  std::stringstream in(run.Out);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

TWords Split(const std::string& words) {
  TWords out;
  std::stringstream in(words);
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

TWords Union(TWords a, const TWords& b) {
  a.insert(b.begin(), b.end());
  return a;
}

TEST(CliDocs, CommandsAndGlobalOptionsAgree) {
  const TRun help = Cli("--help");
  ASSERT_EQ(help.Status, 0);
  const TWords commands = HelpCommands(help.Out);
  ASSERT_EQ(commands, Split("cache decode info scan similarity"));
  const TWords options = LongOptions(help.Out);
  EXPECT_EQ(options, Split("--help --version"));

  TManPage man = ReadManPage("docs/man/tarvelle-cli.1.in");
  TWords manCommands;
  for (const auto& [name, text] : man.Commands) manCommands.insert(name);
  EXPECT_EQ(manCommands, commands) << "the subsections of COMMANDS in docs/man/tarvelle-cli.1.in";
  EXPECT_EQ(LongOptions(man.Sections["OPTIONS"]), options) << "OPTIONS in docs/man/tarvelle-cli.1.in";

  EXPECT_EQ(Complete({""}), Union(commands, options)) << "the first word of the bash completion";
}

TEST(CliDocs, EachCommandsOptionsAgree) {
  TManPage man = ReadManPage("docs/man/tarvelle-cli.1.in");
  for (const std::string& command : HelpCommands(Cli("--help").Out)) {
    const TRun help = Cli(command + " --help");
    ASSERT_EQ(help.Status, 0) << command;
    const TWords options = LongOptions(help.Out);
    EXPECT_EQ(LongOptions(man.Commands[command]), options) << "the " << command << " subsection of the manual page";
    // The completion also offers --help, which every command takes.
    EXPECT_EQ(Complete({command, "--"}), Union(options, {"--help"})) << "the completion of " << command;
  }
  // A spot check that the extraction finds something to compare.
  EXPECT_TRUE(LongOptions(Cli("scan --help").Out).count("--no-mark-size"));
}

TEST(CliDocs, FileTypeNamesAgree) {
  const TWords table = TableTypes();
  ASSERT_EQ(table.size(), static_cast<size_t>(kImageFileTypeCount));
  EXPECT_EQ(TypeList(Cli("scan --help").Out), table) << "--types in 'tarvelle-cli scan --help'";
  EXPECT_EQ(TypeList(ReadManPage("docs/man/tarvelle-cli.1.in").Commands["scan"]), table) << "the manual page";
  EXPECT_EQ(Complete({"scan", "--types", ""}), table) << "the bash completion";
}

TEST(CliCompletion, ValuesFoldersAndFiles) {
  const TTempTree tree({"photos/", "photos2/", "-odd/", "a.png", "photo.jpg"});
  struct TCase {
    std::vector<std::string> Words;
    std::string Expected;  // space-separated
  } cases[] = {
      {{"sc"}, "scan"},
      {{"--v"}, "--version"},
      {{"scan", "--types", "jpeg,p"}, "jpeg,png jpeg,pcx jpeg,pxm"},
      // Names already listed are not offered again.
      {{"scan", "--types", "png,jpeg,ti"}, "png,jpeg,tiff"},
      {{"scan", "--types", "png,jpeg,png"}, ""},
      {{"scan", "--format", ""}, "text json"},
      {{"scan", "--engine", "r"}, "reference"},
      {{"scan", "--similarity", ""}, ""},
      {{"scan", "--no-mark-d"}, "--no-mark-dim"},
      // scan takes a folder; the other commands take files.
      {{"scan", "ph"}, "photos photos2"},
      {{"scan", "--timing", ""}, "photos photos2 -odd"},
      {{"info", "ph"}, "photos photos2 photo.jpg"},
      {{"decode", "a.png", ""}, "photos photos2 -odd a.png photo.jpg"},
      {{"similarity", "--engine", ""}, "reference"},
      {{"cache", ""}, "info clear prune"},
      {{"cache", "pr"}, "prune"},
      {{"cache", "info", ""}, ""},
      // After "--" a word starting with "-" is a path.
      {{"scan", "--", "-"}, "-odd"},
      {{"nonsense", ""}, ""},
  };
  for (const TCase& c : cases) {
    std::string line;
    for (const std::string& w : c.Words) line += " '" + w + "'";
    EXPECT_EQ(Complete(c.Words, tree.Root()), Split(c.Expected)) << "tarvelle-cli" << line;
  }
}

TEST(Programs, VersionAndHelp) {
  const TRun version = Cli("--version");
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, std::string("tarvelle-cli ") + TARVELLE_VERSION + "\n");
  EXPECT_EQ(std::string(TARVELLE_VERSION), "1.0.0.0") << "the version set by CMake's project()";
  EXPECT_EQ(Cli("").Status, 2);
  EXPECT_EQ(Cli("--bogus").Status, 2);
}

#ifdef TARVELLE_APP
TRun App(const std::string& args) {
  return Run("QT_QPA_PLATFORM=offscreen " + Quote(TARVELLE_APP) + " " + args);
}

TEST(Programs, WindowProgramVersionAndHelp) {
  const TRun version = App("--version");
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, std::string("tarvelle ") + TARVELLE_VERSION + "\n");
  const TRun help = App("--help");
  EXPECT_EQ(help.Status, 0);
  EXPECT_EQ(help.Out.rfind("usage: tarvelle [FOLDER]\n", 0), 0u) << help.Out;
  EXPECT_EQ(App("-h").Out, help.Out);
  // The toolkit's own options are no folder; --help still answers after them.
  EXPECT_EQ(App("-platform offscreen --help").Out, help.Out);
  EXPECT_EQ(App("--bogus").Status, 2);
  EXPECT_EQ(App("one two").Status, 2);

  const TWords options = LongOptions(help.Out);
  EXPECT_EQ(options, Split("--help --version"));
  EXPECT_EQ(LongOptions(ReadManPage("docs/man/tarvelle.1.in").Sections["OPTIONS"]), options)
      << "OPTIONS in docs/man/tarvelle.1.in";
}
#endif

}  // namespace
