// The settings store: defaults, value types, the versioned key, the file
// format and its atomic rewrite.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TempStore.h"
#include "TempTree.h"
#include "settings/Registry.h"
#include "settings/SettingsUnit.h"

namespace {

// tree_ is the fixture's temporary root; the store file and its lock live in a folder below it.
class SettingsTest : public TTempStoreTest {};

// Checks every default a fresh TSettings reads when the store holds nothing usable.
void ExpectDefaults(const TSettings& s) {
  // The original fifteen types are off, the later ones on.
  EXPECT_EQ(s.FileTypes, DefaultImageFileTypes());
  EXPECT_EQ(s.ScanFolder, "");
  EXPECT_EQ(s.Similarity, 90);
  EXPECT_EQ(s.MatchMode, kMatchModeStandard);
  EXPECT_TRUE(s.DeleteToRecycleBin);
  EXPECT_TRUE(s.MarkSmallerDimImages);
  EXPECT_TRUE(s.MarkSmallerFileSizeImages);
  EXPECT_TRUE(s.SaveSettings);
  EXPECT_TRUE(s.UseFingerprintCache);
}

// The store's path comes from the fixture root, so no test touches a real user's store.
TEST_F(SettingsTest, AnEmptyStoreGivesTheDefaults) {
  EXPECT_EQ(RegistryStoreFile(), tree_.Root() + "/tarvelle/registry.ini");
  ExpectDefaults(TSettings());
}

// Writes every field with an unusual value and reads it back through a new TSettings.
TEST_F(SettingsTest, SavesAndLoadsEveryField) {
  TSettings s;
  s.FileTypes = 0;
  s.SetFileType(itJPEG, true);
  s.SetFileType(itWBMP, true);
  // Folder names are bytes: quotes, backslashes, line breaks, "=" and bytes
  // that are not UTF-8 all survive.
  s.ScanFolder = "/home/\"ann\"\\pics=1\nnext\r\t\xff\xe9 end ";
  // A negative similarity is stored and read as it is, with no clamping on either side.
  s.Similarity = -7;
  s.MatchMode = kMatchModeStrict;
  s.DeleteToRecycleBin = false;
  s.MarkSmallerFileSizeImages = false;
  s.UseFingerprintCache = false;
  s.ReferenceFolders = {"/home/ann/originals", "/mnt/\xff archive"};
  s.Save();
  const TSettings t;
  EXPECT_EQ(t.ReferenceFolders, s.ReferenceFolders);
  EXPECT_EQ(t.FileTypes, (1u << itJPEG) | (1u << itWBMP));
  EXPECT_EQ(t.ScanFolder, s.ScanFolder);
  EXPECT_EQ(t.Similarity, -7);
  EXPECT_EQ(t.MatchMode, kMatchModeStrict);
  // The strict mode is stored as the number 1.
  EXPECT_EQ(ReadRegInteger("Settings", "MatchMode", 0), 1);
  EXPECT_FALSE(t.DeleteToRecycleBin);
  EXPECT_TRUE(t.MarkSmallerDimImages);
  EXPECT_FALSE(t.MarkSmallerFileSizeImages);
  EXPECT_TRUE(t.SaveSettings);
  EXPECT_FALSE(t.UseFingerprintCache);
  // The default 7 proves the value was written as 0 rather than left out.
  EXPECT_EQ(ReadRegInteger("Settings", "UseFingerprintCache", 7), 0);
  // Every flag is written, as a number.
  for (const auto& row : ImageFileTypeRows())
    EXPECT_EQ(ReadRegInteger("Settings", row.ValueName, 7), row.Type == itJPEG || row.Type == itWBMP ? 1 : 0)
        << row.ValueName;
  // Nothing is left over from the rewrites.
  int entries = 0;
  // Only the store and its lock remain: each rewrite leaves no temporary file.
  for (const auto& e : std::filesystem::directory_iterator(tree_.Path("tarvelle"))) {
    ++entries;
    EXPECT_TRUE(e.path().filename() == "registry.ini" || e.path().filename() == "registry.lock") << e.path();
  }
  EXPECT_EQ(entries, 2);
}

// A store written before the photo formats existed has the fifteen original
// flags and none of the later ones: those come up on, the stored ones as
// stored. A later flag saved off stays off.
TEST_F(SettingsTest, LaterFileTypesDefaultToOnWithoutTouchingStoredOnes) {
  // Writes only the original flags, with PNG alone on, as a store from before the later formats
  // would hold them.
  for (const auto& row : ImageFileTypeRows())
    if (!row.DefaultOn) WriteRegBool("Settings", row.ValueName, row.Type == itPNG);
  TSettings s;
  // PNG is on as stored; WEBP, HEIF, AVIF and JXL are missing from the store and come up on.
  EXPECT_EQ(s.FileTypes, (1u << itPNG) | (1u << itWEBP) | (1u << itHEIF) | (1u << itAVIF) | (1u << itJXL));
  s.SetFileType(itHEIF, false);
  s.Save();
  // Saving writes the later flags explicitly, so HEIF stays off on the next read while JXL is
  // written as 1.
  EXPECT_EQ(ReadRegInteger("Settings", "itHEIF", 7), 0);
  EXPECT_EQ(ReadRegInteger("Settings", "itJXL", 7), 1);
  EXPECT_EQ(TSettings().FileTypes, (1u << itPNG) | (1u << itWEBP) | (1u << itAVIF) | (1u << itJXL));
}

// Each value is stored with the wrong type, a string where a number belongs or the reverse, and
// each reads as its default.
TEST_F(SettingsTest, ValuesOfTheWrongTypeReadAsTheDefault) {
  WriteRegString("Settings", "Similarity", "95");
  WriteRegInteger("Settings", "itGIF", 5);
  WriteRegInteger("Settings", "ScanFolder", 3);
  WriteRegString("Settings", "SaveSettings", "0");
  WriteRegString("Settings", "MatchMode", "1");
  TSettings s;
  EXPECT_EQ(s.Similarity, 90);
  EXPECT_EQ(s.MatchMode, kMatchModeStandard);
  EXPECT_TRUE(s.HasFileType(itGIF));
  EXPECT_EQ(s.ScanFolder, "");
  EXPECT_TRUE(s.SaveSettings);
  s.Save();
  // Save rewrites each value with its proper type and default.
  EXPECT_EQ(ReadRegInteger("Settings", "itGIF", 0), 1);
  EXPECT_EQ(ReadRegInteger("Settings", "Similarity", 0), 90);
  EXPECT_EQ(ReadRegString("Settings", "ScanFolder", "?"), "");
  // Names compare without regard to case, as the platform store's do.
  EXPECT_EQ(ReadRegInteger("Settings", "SIMILARITY", 0), 90);
}

TEST_F(SettingsTest, KeepsTheVersionedKeyInAReadableFile) {
  EXPECT_EQ(RegistryKeyPath("Settings"), "\\Software\\Kelvane\\Tarvelle\\1.0\\Settings");
  WriteRegInteger("Settings", "Similarity", 75);
  WriteRegString("Settings", "ScanFolder", "/pics");
  // Integers are written as dword, strings as sz in quotes, under a bracketed key between a header
  // and an end line.
  EXPECT_EQ(StoreText(),
            "; Tarvelle settings store\n\n"
            "[\\Software\\Kelvane\\Tarvelle\\1.0\\Settings]\n"
            "Similarity=dword:75\n"
            "ScanFolder=sz:\"/pics\"\n"
            "\n"
            "; end of store\n");
  // A value under another version's key is not read.
  WriteStore("[\\Software\\Kelvane\\Tarvelle\\2.0\\Settings]\nSimilarity=dword:60\n");
  EXPECT_EQ(TSettings().Similarity, 90);
}

TEST_F(SettingsTest, ACorruptStoreReadsAsDefaultsAndIsReplacedOnWrite) {
  const std::string key = "[\\Software\\Kelvane\\Tarvelle\\1.0\\Settings]\n";
  // Bad digits, overflow, an unterminated quote, an unknown escape, a value outside any key, a
  // line without "=" and trailing junk each make the whole store read as defaults, not part of it.
  for (const std::string& bad : {key + "Similarity=dword:7x\n", key + "Similarity=dword:99999999999\n",
                                 key + "ScanFolder=sz:\"unterminated\n", key + "ScanFolder=sz:\"a\\q\"\n",
                                 std::string("Similarity=dword:70\n"), key + "just text\n",
                                 key + "SaveSettings=dword:0\n\x01garbage"}) {
    SCOPED_TRACE(bad);
    WriteStore(bad);
    ExpectDefaults(TSettings());
  }
  WriteRegInteger("Settings", "Similarity", 66);
  EXPECT_EQ(TSettings().Similarity, 66);
  // The write replaces the damaged store and keeps the old one beside it under .corrupt.
  EXPECT_TRUE(std::filesystem::exists(tree_.Path("tarvelle/registry.ini.corrupt")));
}

TEST_F(SettingsTest, EveryCorruptStoreIsKeptUnderANameOfItsOwn) {
  const std::vector<std::string> bad = {"first bad store\n", "second bad store\n", "third bad store\n"};
  for (const std::string& text : bad) {
    WriteStore(text);
    WriteRegInteger("Settings", "Similarity", 70);
  }
  EXPECT_EQ(TSettings().Similarity, 70);
  const std::string kept = tree_.Path("tarvelle/registry.ini.corrupt");
  // Later damaged stores get .2 and .3, so no kept copy overwrites an earlier one.
  const std::vector<std::string> names = {kept, kept + ".2", kept + ".3"};
  for (size_t i = 0; i < names.size(); ++i) {
    std::ifstream in(names[i], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bad[i]) << names[i];
  }
}

TEST_F(SettingsTest, AStoreThatCannotBeReadOrWrittenIsLeftAsItIs) {
  const std::string file = tree_.Path("tarvelle/registry.ini");
  const std::string stored = "[\\Software\\Kelvane\\Tarvelle\\1.0\\Settings]\nSimilarity=dword:60\n";
  // A read-only store keeps its values and its content; so does a pipe in
  // the store's place, which must not block the reader either.
  WriteStore(stored);
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  // RegistryStoreProblem names the fault, here a store with no write permission.
  EXPECT_EQ(RegistryStoreProblem(), "is read-only");
  TSettings readOnly;
  EXPECT_EQ(readOnly.Similarity, 60);
  readOnly.Similarity = 75;
  EXPECT_NO_THROW(readOnly.Save());
  // Save fails quietly: the text and the 0444 mode are both unchanged.
  EXPECT_EQ(StoreText(), stored);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);

  ASSERT_EQ(::unlink(file.c_str()), 0);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(RegistryStoreProblem(), "is not a regular file");
  TSettings pipe;
  // A pipe reads as defaults without blocking, and Save neither replaces it nor files it away as
  // corrupt.
  ExpectDefaults(pipe);
  EXPECT_NO_THROW(pipe.Save());
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(std::filesystem::exists(file + ".corrupt"));

  ASSERT_EQ(::unlink(file.c_str()), 0);
  // A missing store is not a problem: the empty string means none.
  EXPECT_EQ(RegistryStoreProblem(), "");
}

TEST_F(SettingsTest, AStoreThatCannotBeCreatedChangesNothingSilently) {
  // The store's folder is taken by a file.
  tree_.Add("tarvelle", "not a folder");
  EXPECT_NO_THROW(TSettings().Save());
  ExpectDefaults(TSettings());
}

TEST(Version, TextsComeFromTheCompiledInVersion) {
  EXPECT_EQ(GetVersionText(), "1.0.0.0");
  EXPECT_EQ(GetShortVersionText(), "1.0");
  struct TCase {
    const char* Version;
    const char* Full;
    const char* Short;
  };
  // A version needs exactly four dotted numeric parts, each at most 65535; anything else,
  // including null, gives "Unknown", and the short text keeps only the first two parts.
  for (const TCase& c : {TCase{"2.13.4.5", "2.13.4.5", "2.13"}, TCase{nullptr, "Unknown", "Unknown"},
                         TCase{"1.0", "Unknown", "Unknown"}, TCase{"1.0.0.0.0", "Unknown", "Unknown"},
                         TCase{"1.x.0.0", "Unknown", "Unknown"}, TCase{"65536.0.0.0", "Unknown", "Unknown"}}) {
    EXPECT_EQ(VersionTextOf(c.Version, false), c.Full) << (c.Version ? c.Version : "none");
    EXPECT_EQ(VersionTextOf(c.Version, true), c.Short) << (c.Version ? c.Version : "none");
  }
}

}  // namespace
