// The program's fixed texts as a user sees them, defined once for every test.
// The about block needs the maker's values as compile definitions, which the
// test_support library hands to whoever links it.
#pragma once

#include <string>

namespace expected {

// The notes printed under every rate table.
inline const std::string kNotes =
    "备注：\n"
    "1. 单位：人民币/100外币。\n"
    "2. 本牌价展示的汇率仅供参考，成交价以各地分行实际交易汇率为准。\n";

// The error line's local time stamp "YYYY/MM/DD HH:MM:SS ", as a regular
// expression (any time matches).
inline const std::string kStampPattern = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// The fixed message of the error line, between the time stamp and the cause.
inline const std::string kErrorMessage = "获取工商银行牌价错误：";

// The about block, with the maker's values this build was configured with.
inline const std::string kAbout = "welcome to our website " TOLVANE_MAKER_SITE
                                  "\n"
                                  "----------------------------------------\n"
                                  "软件名称：Tolvane\n"
                                  "腾讯扣扣：" TOLVANE_MAKER_IM
                                  "\n"
                                  "电子邮箱：" TOLVANE_MAKER_EMAIL
                                  "\n"
                                  "----------------------------------------\n";

// The usage text for the program invoked as `program`.
inline std::string Usage(const std::string& program) {
  return "Usage of " + program + ":\n  -author\n    \t\n";
}

}  // namespace expected
