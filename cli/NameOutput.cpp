/*
 * Makes a byte string printable for text output: each sequence Utf8SequenceLength accepts is
 * copied, a backslash becomes \\, and a rejected byte or one-byte control (below 0x20, or 0x7f)
 * becomes \xHH.
 */
#include "cli/NameOutput.h"

#include <cstdint>
#include <cstdio>

#include "finder/ScanReport.h"

namespace {

std::string Hex2(unsigned char c) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02x", c);
  return buf;
}

}  // namespace

std::string DisplayName(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    const size_t len = Utf8SequenceLength(bytes, i);
    if (len == 0 || (len == 1 && (c < 0x20 || c == 0x7f))) {
      out += "\\x" + Hex2(c);
      ++i;
    } else if (c == '\\') {
      out += "\\\\";
      ++i;
    } else {
      out.append(bytes, i, len);
      i += len;
    }
  }
  return out;
}
