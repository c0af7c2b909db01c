/*
 * Stateless helpers that turn a cause, a wait or an address into wording for error messages.
 */
#include "rates/cause_text.h"

#include "textkit/visible.h"

namespace rates {

std::string LowerFirst(std::string text) {
  // ASCII only: 32 separates the two cases, and empty text is returned as is.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

std::string DurationText(std::chrono::milliseconds d) {
  auto ms = d.count();
  // 2000 gives "2 s", 1500 gives "1500 ms", and 0 gives "0 s".
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 on don't compare as negative, below 0x20, and get escaped;
  // UTF-8 passes through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
      case '\r':
      case '\t':
        out += textkit::CEscape(c);
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          textkit::AppendHex(out, c, 2);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace rates
