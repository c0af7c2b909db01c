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

int MeasuredWidth(std::string_view s) { return textwidth::Width(s); }

}  // namespace table
