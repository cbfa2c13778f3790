#pragma once
// TSettings: the user's choices, kept in the per-user settings store under
// the section "Settings" (see settings/Registry.h).

#include <cstdint>
#include <string>
#include <vector>

#include "settings/FileTypes.h"

inline constexpr const char* kSettingsSection = "Settings";

inline constexpr int32_t kMatchModeStandard = 0;
inline constexpr int32_t kMatchModeStrict = 1;

class TSettings {
 public:
  // Loads at once.
  TSettings() { Load(); }

  // Fills every field from the store; missing or mistyped values give the
  // defaults below. The stored threshold is taken as it is.
  void Load();
  // Writes every field: the file-type flags in bit order, then
  // "ScanFolder", "Similarity", "MatchMode", "DeleteToRecycleBin",
  // "MarkSmallerDimImages", "MarkSmallerFileSizeImages", "SaveSettings",
  // "ReferenceFolders", then "UseFingerprintCache". Throws TRegistryError when a value cannot be written.
  void Save() const;

  bool HasFileType(TImageFileType t) const { return (FileTypes >> t) & 1u; }
  void SetFileType(TImageFileType t, bool on) {
    FileTypes = static_cast<TImageFileTypes>(on ? FileTypes | (1u << t) : FileTypes & ~(1u << t));
  }

  TImageFileTypes FileTypes = 0;
  std::string ScanFolder;
  int32_t Similarity = 90;
  // How pairs are matched: kMatchModeStandard (the gray threshold alone) or
  // kMatchModeStrict (also by shape, in every orientation). Other stored
  // numbers are taken as they are and act as the standard mode.
  int32_t MatchMode = 0;
  bool DeleteToRecycleBin = true;
  bool MarkSmallerDimImages = true;
  bool MarkSmallerFileSizeImages = true;
  bool SaveSettings = true;
  // Scans read and fill the fingerprint cache (finder/FingerprintCache.h).
  bool UseFingerprintCache = true;
  // Folders whose files are never marked nor deleted: the copies kept for
  // reference. Stored as one text value, the folders separated by line
  // breaks.
  std::vector<std::string> ReferenceFolders;
};

// The program's one settings object, set while the main window exists.
extern TSettings* Settings;
