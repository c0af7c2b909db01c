// The count under `Measure`: the columns of a text's code points as they
// stand, escape sequences not removed. Two versions of the same count, so
// that each can be checked against the other where both run.
#pragma once

#include <string_view>

#include "textwidth/textwidth.h"

namespace textwidth {

/// Sum of the widths of the code points of `s` under `mode` (a byte that is
/// not part of well-formed UTF-8 counts as U+FFFD, a tab TabWidth(), other
/// controls nothing); -1 when `s` holds an ESC and `escAbort` is set.
/// Counted sixteen bytes at a time with SSE2 where the target has it
/// (x86-64), else by `MeasureRunesPlain`.
int MeasureRunes(std::string_view s, Mode mode, bool escAbort);

/// The same count a byte at a time, in plain C++: what targets without SSE2
/// use, compiled on every target.
int MeasureRunesPlain(std::string_view s, Mode mode, bool escAbort);

}  // namespace textwidth
