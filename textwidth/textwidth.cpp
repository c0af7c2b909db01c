#include "textwidth/textwidth.h"

namespace textwidth {

// Placeholder until the width tables land.
int Width(std::string_view s) { return static_cast<int>(s.size()); }
std::string Truncate(std::string_view s, int maxWidth, std::string_view suffix) {
  if (maxWidth < 0) return {};
  return std::string(s.substr(0, static_cast<size_t>(maxWidth))) + std::string(suffix);
}
int TabWidth() { return 8; }
DebugInfo Debugging() { return {}; }

}  // namespace textwidth
