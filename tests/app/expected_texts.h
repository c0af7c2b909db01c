// The program's fixed texts as a user sees them, shared by the front-end tests.
#pragma once

#include <string>

namespace expected {

// The about block, with the maker's values this build was configured with.
inline const std::string kAbout =
    "welcome to our website " TOLVANE_MAKER_SITE "\n"
    "----------------------------------------\n"
    "软件名称：Tolvane\n"
    "腾讯扣扣：" TOLVANE_MAKER_IM "\n"
    "电子邮箱：" TOLVANE_MAKER_EMAIL "\n"
    "----------------------------------------\n";

// The usage text for the program invoked as `program`.
inline std::string Usage(const std::string& program) {
  return "Usage of " + program + ":\n  -author\n    \t\n";
}

}  // namespace expected
