// Line drawing for tables: glyph sets and the renderer that draws one line at a time.
#pragma once

namespace table::draw {}  // namespace table::draw
