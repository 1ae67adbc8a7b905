/*
 * Derives file names and extensions from untrusted text. safeFileName first replaces bad bytes and
 * characters one for one with "_", then trims, shortens and finally checks for reserved names,
 * each step working on the result of the one before. urlExtension is independent and only inspects
 * the text of the URL.
 */
#include "library/safe_file_name.h"

#include <array>
#include <cctype>

namespace tavro::library {

namespace {

constexpr size_t kMaxBytes = 150;

// Length of the valid UTF-8 sequence at s[i], 0 when it is not one.
size_t utf8Length(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length; a stray continuation byte matches no pattern and
  // yields 0.
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  if (len == 2 && b < 0xC2) return 0;  // overlong
  return len;
}

// Compares only the part before the first dot, in upper case and without trailing blanks, since
// Windows reserves "nul.txt" as well as "NUL".
bool isDeviceName(std::string_view name) {
  std::string stem;
  for (char c : name) {
    if (c == '.') break;
    stem += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  for (auto p : plain) {
    if (stem == p) return true;
  }
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
      std::isdigit(static_cast<unsigned char>(stem[3]))) {
    return true;
  }
  return false;
}

}  // namespace

std::string safeFileName(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size();) {
    size_t len = utf8Length(raw, i);
    // Only one byte is replaced before decoding resumes, so valid text after a broken sequence
    // survives.
    if (len == 0) {
      out += '_';
      ++i;
      continue;
    }
    if (len == 1) {
      char c = raw[i];
      bool bad = static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' ||
                 c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
      out += bad ? '_' : c;
    } else {
      out.append(raw.substr(i, len));
    }
    i += len;
  }
  auto trimmable = [](char c) { return c == ' ' || c == '.'; };
  size_t start = 0;
  while (start < out.size() && trimmable(out[start])) ++start;
  size_t end = out.size();
  while (end > start && trimmable(out[end - 1])) --end;
  out = out.substr(start, end - start);
  if (out.size() > kMaxBytes) {
    // Backs up to the start of a character so none is split. If a three-byte character starts at
    // byte 149, out[150] is a continuation byte and the cut moves to 149.
    size_t cut = kMaxBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    while (!out.empty() && trimmable(out.back())) out.pop_back();
  }
  if (out.empty()) return "download";
  // Runs last because trimming or cutting can itself expose a device name; "con.txt" becomes
  // "_con.txt".
  if (isDeviceName(out)) out.insert(out.begin(), '_');
  return out;
}

std::optional<std::string> urlExtension(std::string_view url) {
  auto cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  auto scheme = url.find("://");
  // Without dropping the scheme, its slashes would pass for a path and the host's last label for
  // an extension.
  if (scheme != std::string_view::npos) url = url.substr(scheme + 3);
  auto slash = url.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;  // host only
  auto segment = url.substr(slash + 1);
  auto dot = segment.rfind('.');
  // A name whose only dot comes first, such as ".mkv", has no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  auto ext = segment.substr(dot + 1);
  if (ext.empty() || ext.size() > 5) return std::nullopt;
  std::string lower;
  for (char c : ext) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower;
}

}  // namespace tavro::library
