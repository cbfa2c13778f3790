/*
 * Loads and saves the user's choices field by field through the typed read and write calls of the
 * settings store, all under one section. Load starts from an empty file-type mask and turns on
 * each type that the store, or the row's default, says is on. The reference-folder list travels as
 * one text value of line-separated folders. Save writes every field back in a fixed order, each
 * write rewriting the store on its own.
 */
#include "settings/SettingsUnit.h"

#include "settings/Registry.h"

TSettings* Settings = nullptr;

void TSettings::Load() {
  // Clearing first matters because the loop below only ever turns types on: a type stored as false
  // stays off.
  FileTypes = 0;
  for (const auto& row : ImageFileTypeRows())
    if (ReadRegBool(kSettingsSection, row.ValueName, row.DefaultOn)) SetFileType(row.Type, true);
  ScanFolder = ReadRegString(kSettingsSection, "ScanFolder", "");
  Similarity = ReadRegInteger(kSettingsSection, "Similarity", 90);
  MatchMode = ReadRegInteger(kSettingsSection, "MatchMode", kMatchModeStandard);
  DeleteToRecycleBin = ReadRegBool(kSettingsSection, "DeleteToRecycleBin", true);
  MarkSmallerDimImages = ReadRegBool(kSettingsSection, "MarkSmallerDimImages", true);
  MarkSmallerFileSizeImages = ReadRegBool(kSettingsSection, "MarkSmallerFileSizeImages", true);
  SaveSettings = ReadRegBool(kSettingsSection, "SaveSettings", true);
  UseFingerprintCache = ReadRegBool(kSettingsSection, "UseFingerprintCache", true);
  ReferenceFolders.clear();
  const std::string folders = ReadRegString(kSettingsSection, "ReferenceFolders", std::string());
  // Empty pieces are skipped, so "/a\n\n/b\n" gives {"/a", "/b"} and an empty value gives no
  // folders; start may step one past the end, which simply ends the loop.
  for (size_t start = 0; start < folders.size();) {
    size_t end = folders.find('\n', start);
    if (end == std::string::npos) end = folders.size();
    if (end > start) ReferenceFolders.push_back(folders.substr(start, end - start));
    start = end + 1;
  }
}

void TSettings::Save() const {
  // A TRegistryError from any write ends Save there, so the values after it keep what the store
  // held before.
  for (const auto& row : ImageFileTypeRows()) WriteRegBool(kSettingsSection, row.ValueName, HasFileType(row.Type));
  WriteRegString(kSettingsSection, "ScanFolder", ScanFolder);
  WriteRegInteger(kSettingsSection, "Similarity", Similarity);
  WriteRegInteger(kSettingsSection, "MatchMode", MatchMode);
  WriteRegBool(kSettingsSection, "DeleteToRecycleBin", DeleteToRecycleBin);
  WriteRegBool(kSettingsSection, "MarkSmallerDimImages", MarkSmallerDimImages);
  WriteRegBool(kSettingsSection, "MarkSmallerFileSizeImages", MarkSmallerFileSizeImages);
  WriteRegBool(kSettingsSection, "SaveSettings", SaveSettings);
  std::string folders;
  // Folders are joined with no trailing break, e.g. {"/a", "/b"} gives "/a\n/b".
  for (const std::string& f : ReferenceFolders) folders += (folders.empty() ? "" : "\n") + f;
  WriteRegString(kSettingsSection, "ReferenceFolders", folders);
  WriteRegBool(kSettingsSection, "UseFingerprintCache", UseFingerprintCache);
}
