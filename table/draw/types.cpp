#include "table/draw/types.h"

#include "textwidth/textwidth.h"

namespace table {

std::string_view StateString(State s) {
  switch (s) {
    case State::On:
      return "on";
    case State::Off:
      return "off";
    default:
      return "undefined";
  }
}

std::string_view PositionString(Position p) {
  switch (p) {
    case Position::Header:
      return "header";
    case Position::Row:
      return "row";
    default:
      return "footer";
  }
}

std::string_view LocationString(Location l) {
  switch (l) {
    case Location::First:
      return "first";
    case Location::Middle:
      return "middle";
    default:
      return "end";
  }
}

int DisplayWidth(std::string_view s) {
  // Every printable ASCII character is one column wide and nothing in such a
  // text can start an escape sequence; anything else goes to the real measure
  // (which also answers single control bytes and caches the rest).
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e) return textwidth::Width(s);
  }
  return static_cast<int>(s.size());
}

}  // namespace table
