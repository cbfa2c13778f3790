/*
 * Turns a finished scan into its JSON and CSV documents. JsonString and Utf8SequenceLength make
 * arbitrary path bytes into a valid JSON string. ScanReportJson writes each record that has
 * duplicates as a group of original and duplicates, adding the report's files, unreadable names,
 * extra lines and last action. ScanReportCsv writes one row per group member. Both go through
 * groups in record index order.
 */
#include "finder/ScanReport.h"

#include <cstdint>
#include <cstdio>
#include <map>

#include "finder/DFinder.h"
#include "finder/StrictMatch.h"

namespace {

// Two lowercase hex digits, so byte 0x0a gives "0a".
std::string Hex2(unsigned char c) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02x", c);
  return buf;
}

// %.17g prints a double with enough digits to read back the same value.
std::string Num17(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// A CSV field: quoted when it holds a comma, a quote or a line break, with
// quotes doubled; the bytes of a name are kept as they are.
std::string CsvField(const std::string& s) {
  // Example: a"b is written as "a""b".
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does
// not start one (overlong forms, surrogates and code points past U+10FFFF
// are invalid).
size_t Utf8SequenceLength(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // A lead byte fixes the length and gives its low bits to the code point. Lead bytes 0xc0, 0xc1
  // and 0xf5 and above are refused outright, which rules out two-byte overlong forms.
  if (c < 0x80) return 1;
  size_t len;
  uint32_t cp;
  if (c >= 0xc2 && c <= 0xdf) { len = 2; cp = c & 0x1f; }
  else if (c >= 0xe0 && c <= 0xef) { len = 3; cp = c & 0x0f; }
  else if (c >= 0xf0 && c <= 0xf4) { len = 4; cp = c & 0x07; }
  else return 0;
  // A sequence cut off by the end of the string is invalid.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: 0xc3 0xa9 gives (0x03 << 6) | 0x29 = 0xe9.
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  // Three- and four-byte overlong forms are caught by their value: 0xe0 0x80 0x80 decodes to 0,
  // which is below 0x800.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff))) return 0;
  if (cp >= 0xd800 && cp <= 0xdfff) return 0;
  return len;
}

std::string JsonString(const std::string& bytes) {
  std::string out = "\"";
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    const size_t len = Utf8SequenceLength(bytes, i);
    if (len == 0) {
      out += "\\udc" + Hex2(c);
      ++i;
      continue;
    }
    if (len == 1) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20) out += "\\u00" + Hex2(c);
          else out += static_cast<char>(c);
      }
    } else {
      // Valid multi-byte sequences are copied unchanged.
      out.append(bytes, i, len);
    }
    i += len;
  }
  return out + "\"";
}


std::string ScanReportJson(const TDFinder& finder, const TScanReport& report) {
  std::string out = "{\n  \"folder\": " + JsonString(report.Folder) + ",\n";
  out += "  \"similarity\": " + std::to_string(report.Similarity) + ",\n";
  if (!report.Match.empty()) out += "  \"match\": " + JsonString(report.Match) + ",\n";
  out += "  \"files\": [";
  for (size_t i = 0; i < report.Files.size(); ++i)
    out += (i ? ",\n    " : "\n    ") + JsonString(report.Files[i]);
  out += report.Files.empty() ? "],\n" : "\n  ],\n";
  out += "  \"groups\": [";
  bool firstGroup = true;
  // A file acted on was marked at the time, whatever its mark is now (a
  // file that is gone loses it); its entry then says what happened to it.
  std::map<int, const TFileActionResult*> acted;
  // Indexed by record, so each group entry can look up the action taken on it.
  for (const TFileActionResult& a : report.Actions) acted[a.Index] = &a;
  // The reference and lookalike keys are written only when true.
  auto entry = [&](const TDImage& r) {
    return "\"path\": " + JsonString(finder.FileNames[r.Index]) + ", \"width\": " + std::to_string(r.Width) +
           ", \"height\": " + std::to_string(r.Height) + ", \"size\": " + std::to_string(r.FileSize) +
           ", \"marked\": " + (r.Marked || acted.count(r.Index) ? "true" : "false") +
           (r.Reference ? ", \"reference\": true" : "") + (r.LookAlike ? ", \"lookalike\": true" : "");
  };
  auto outcome = [&](const TDImage& r) {
    const auto it = acted.find(r.Index);
    if (it == acted.end()) return std::string();
    std::string text = ", \"action\": " + JsonString(it->second->Outcome);
    if (!it->second->Target.empty()) text += ", \"target\": " + JsonString(it->second->Target);
    return text;
  };
  for (const auto& rec : finder.Images) {
    if (!rec->HasDuplicates) continue;
    out += firstGroup ? "\n    {" : ",\n    {";
    firstGroup = false;
    out += "\"original\": {" + entry(*rec) + outcome(*rec) + "},\n     \"duplicates\": [";
    for (size_t k = 0; k < rec->Duplicates.size(); ++k) {
      const TDImage& d = *finder.Images[rec->Duplicates[k]];
      out += (k ? ",\n       {" : "\n       {") + entry(d) + ", \"similarity\": " + Num17(d.Similarity);
      // Orientation is written only when report.Match is set, which TScanJob::Report does for the
      // strict mode alone.
      if (!report.Match.empty())
        out += std::string(", \"orientation\": \"") + (d.Orientation ? OrientationText(d.Orientation) : "unchanged") +
               "\"";
      out += outcome(d) + "}";
    }
    out += "]}";
  }
  // If firstGroup is still true, no group was written, and the array closes on the same line.
  out += firstGroup ? "],\n" : "\n  ],\n";
  out += "  \"unreadable\": [";
  for (size_t k = 0; k < report.Unreadable.size(); ++k)
    out += (k ? ",\n    " : "\n    ") + JsonString(report.Unreadable[k]);
  out += report.Unreadable.empty() ? "],\n" : "\n  ],\n";
  // Extra lines are inserted as they are, each followed by a comma, so each must already be a
  // complete key and value.
  for (const std::string& extra : report.Extra) out += "  " + extra + ",\n";
  if (!report.Action.empty()) {
    out += "  \"actions\": {\"action\": " + JsonString(report.Action) + ", \"files\": [";
    for (size_t k = 0; k < report.Actions.size(); ++k) {
      const TFileActionResult& a = report.Actions[k];
      out += (k ? ",\n    {" : "\n    {") + std::string("\"path\": ") + JsonString(a.Path) +
             ", \"outcome\": " + JsonString(a.Outcome) + ", \"done\": " + (a.Done ? "true" : "false");
      if (!a.Target.empty()) out += ", \"target\": " + JsonString(a.Target);
      if (!a.Detail.empty()) out += ", \"error\": " + JsonString(a.Detail);
      out += "}";
    }
    out += report.Actions.empty() ? "]},\n" : "\n  ]},\n";
  }
  // stopped comes last and has no trailing comma, which is why every key before it ends with one.
  out += std::string("  \"stopped\": ") + (report.Stopped ? "true" : "false") + "\n}\n";
  return out;
}

std::string ScanReportCsv(const TDFinder& finder) {
  std::string out = "group,role,path,width,height,size,similarity,marked\n";
  // Groups are numbered from 1 in record order; an original's similarity field is left empty.
  int group = 0;
  auto row = [&](const TDImage& r, bool original) {
    out += std::to_string(group) + (original ? ",original," : ",duplicate,") +
           CsvField(finder.FileNames[r.Index]) + "," + std::to_string(r.Width) + "," + std::to_string(r.Height) +
           "," + std::to_string(r.FileSize) + "," + (original ? std::string() : Num17(r.Similarity)) + "," +
           (r.Marked ? "true" : "false") + "\n";
  };
  for (const auto& rec : finder.Images) {
    if (!rec->HasDuplicates) continue;
    ++group;
    row(*rec, true);
    for (int32_t d : rec->Duplicates) row(*finder.Images[d], false);
  }
  return out;
}
