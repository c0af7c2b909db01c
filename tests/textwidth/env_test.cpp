/*
 * Checks two decisions drawn from the environment: whether East Asian mode applies, and how wide a
 * tab is. The code under test takes its variables through a Getenv function, so the tests pass a
 * fake built from a map and leave the process environment alone. The tab width comes from the
 * variables first, then from .editorconfig and project files, then from TERM, and is 8 if none of
 * them decides. The file tests build their trees in a TempDir, which is removed when the test
 * ends. Further helpers collect lines from ReadLines and turn a reader stuck on a FIFO into a
 * failed test.
 */
#include "textwidth/env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace textwidth {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

// The returned function owns its copy of the map, so it may outlive the caller's. An unset
// variable and an empty one both read as an empty string.
Getenv fakeEnv(Vars vars) {
  return [vars = std::move(vars)](std::string_view name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

// Per the cases below, "1", "TRUE" and "Yes" turn it on, and "0" and "OFF" turn it off. Another
// value, such as "maybe" or " 1" with its space, is passed over and detection goes on.
constexpr const char* kOverride = "TOLVANE_EAST_ASIAN";

struct DetectCase {
  const char* name;
  Vars vars;
  bool eastAsian;
  const char* mode;
  // Independent of the mode: with the override on and TERM=xterm-256color, the mode is
  // "override_on" and this is still true.
  bool modern;
};

// The cases fix the order of precedence: override, modern terminal, locale, then the default. For
// example, LANG=zh_CN.UTF-8 alone would give "locale_cjk", TERM=xterm-256color added to it gives
// "modern_env", and an override of "0" beats the locale as well.
const std::vector<DetectCase> kDetectCases = {
    {"nothing", {}, false, "default_ascii", false},
    {"override on, plain terminal",
     {{kOverride, "1"}, {"TERM", "linux"}},
     true,
     "override_on",
     false},
    {"override on, modern terminal",
     {{kOverride, "1"}, {"TERM", "xterm-256color"}},
     true,
     "override_on",
     true},
    {"override lower-cased", {{kOverride, "TRUE"}}, true, "override_on", false},
    {"override yes", {{kOverride, "Yes"}}, true, "override_on", false},
    {"override not trimmed",
     {{kOverride, " 1"}, {"LANG", "zh_CN.UTF-8"}},
     true,
     "locale_cjk",
     false},
    {"unknown override", {{kOverride, "maybe"}}, false, "default_ascii", false},
    {"override off beats the locale",
     {{kOverride, "0"}, {"LANG", "zh_CN.UTF-8"}, {"TERM", "linux"}},
     false,
     "override_off",
     false},
    {"override off word",
     {{kOverride, "OFF"}, {"LANG", "ja_JP.UTF-8"}},
     false,
     "override_off",
     false},
    {"CJK locale in a plain terminal",
     {{"LANG", "zh_CN.UTF-8"}, {"TERM", "linux"}},
     true,
     "locale_cjk",
     false},
    {"modern terminal beats the locale",
     {{"LANG", "zh_CN.UTF-8"}, {"TERM", "xterm-256color"}},
     false,
     "modern_env",
     true},
    {"xterm-mono is not modern",
     {{"LANG", "zh_CN.UTF-8"}, {"TERM", "xterm-mono"}},
     true,
     "locale_cjk",
     false},
    {"screen is modern", {{"LANG", "ko_KR.UTF-8"}, {"TERM", "screen"}}, false, "modern_env", true},
    {"tmux is modern",
     {{"LANG", "ko_KR.UTF-8"}, {"TERM", "tmux-256color"}},
     false,
     "modern_env",
     true},
    {"known terminal name in TERM",
     {{"LANG", "ko_KR"}, {"TERM", "Alacritty"}},
     false,
     "modern_env",
     true},
    {"dumb terminal", {{"LANG", "ko_KR"}, {"TERM", "dumb"}}, true, "locale_cjk", false},
    {"eucJP codeset", {{"LANG", "ja_JP.eucJP"}, {"TERM", "vt100"}}, true, "locale_cjk", false},
    {"Singapore region", {{"LANG", "en_SG.UTF-8"}, {"TERM", "linux"}}, true, "locale_cjk", false},
    {"Hong Kong region", {{"LANG", "en_HK.UTF-8"}, {"TERM", "linux"}}, true, "locale_cjk", false},
    {"modifier dropped", {{"LANG", "sr_RS@latin"}}, false, "default_ascii", false},
    {"LC_ALL=C wins over LANG",
     {{"LC_ALL", "C"}, {"LANG", "ja_JP.UTF-8"}},
     false,
     "default_ascii",
     false},
    {"LC_ALL=C.UTF-8",
     {{"LC_ALL", "C.UTF-8"}, {"LANG", "ja_JP.UTF-8"}},
     false,
     "default_ascii",
     false},
    {"empty LC_ALL is skipped",
     {{"LC_ALL", ""}, {"LC_CTYPE", "zh_TW.Big5"}},
     true,
     "locale_cjk",
     false},
    {"TERM_PROGRAM any case",
     {{"TERM_PROGRAM", "iTerm.app"}, {"LANG", "ja_JP"}},
     false,
     "modern_env",
     true},
    {"Apple Terminal modern through TERM",
     {{"TERM_PROGRAM", "Apple_Terminal"}, {"TERM", "xterm-256color"}, {"LANG", "ja_JP"}},
     false,
     "modern_env",
     true},
    {"VTE_VERSION", {{"VTE_VERSION", "6003"}, {"LANG", "ja_JP"}}, false, "modern_env", true},
    {"WSL", {{"TERM_PROGRAM_WSL", "1"}, {"LANG", "ja_JP"}}, false, "modern_env", true},
    {"Alacritty log", {{"ALACRITTY_LOG", "/tmp/x"}, {"LANG", "ja_JP"}}, false, "modern_env", true},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DetectCase. Without it a failure would print the case as raw bytes.
void PrintTo(const DetectCase& c, std::ostream* os) {
  *os << c.name;
}

class Detection : public ::testing::TestWithParam<DetectCase> {};

TEST_P(Detection, DecidesTheModeAndTheBoxFlag) {
  const DetectCase& c = GetParam();
  const Getenv env = fakeEnv(c.vars);
  EXPECT_EQ(DetectEastAsian(env), c.eastAsian);
  EXPECT_EQ(EastAsianMode(env), c.mode);
  EXPECT_EQ(IsModernEnvironment(env), c.modern);
  // Debugging reports the same three answers in one struct, and they must agree with the separate
  // functions for the same environment.
  const DebugInfo d = Debugging(env);
  EXPECT_EQ(d.autoDetected, c.eastAsian);
  EXPECT_EQ(d.mode, c.mode);
  EXPECT_EQ(d.modernEnv, c.modern);
}

INSTANTIATE_TEST_SUITE_P(Cases, Detection, ::testing::ValuesIn(kDetectCases), [](const auto& test) {
  std::string name;
  for (char c : std::string(test.param.name)) {
    // GoogleTest accepts only letters, digits and underscores in these names, and they must be
    // unique: "LC_ALL=C.UTF-8" becomes "LC_ALL_C_UTF_8". Two case names that differ only in
    // punctuation would collide. The cast keeps a negative char out of isalnum, where it would be
    // undefined.
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
});

TEST(Locale, Normalisation) {
  struct {
    const char* value;
    const char* normalized;
    bool cjk;
  } cases[] = {
      {"", "", false},
      {"C", "", false},
      {"POSIX", "", false},
      {"posix", "posix", false},
      {"C.UTF-8", "c", false},
      {"zh_CN.UTF-8", "zh_cn", true},
      {"de_DE.UTF-8@euro", "de_de", false},
      {"ja_JP@x.y", "ja_jp", true},
      {"en_US", "en_us", false},
      {"chinese", "chinese", true},
      {"en_Latn_TW", "en_latn_tw", true},
      {"english", "english", false},
  };
  for (const auto& c : cases) {
    const Getenv env = fakeEnv({{"LANG", c.value}});
    EXPECT_EQ(GetNormalizedLocale(env), c.normalized) << c.value;
    EXPECT_EQ(CheckLocale(env), c.cjk) << c.value;
  }
}

TEST(Debugging, ReportsTheRawVariables) {
  // LC_ALL outranks the other two, so the normalised locale is "a" and not CJK, although LANG
  // names a Chinese locale and is still reported as it was set.
  const DebugInfo d = Debugging(fakeEnv({{"LC_ALL", "a"},
                                         {"LC_CTYPE", "b"},
                                         {"LANG", "zh_CN.GB18030"},
                                         {kOverride, "x"},
                                         {"TERM", "linux"},
                                         {"TERM_PROGRAM", "t"}}));
  EXPECT_EQ(d.lcAll, "a");
  EXPECT_EQ(d.lcCtype, "b");
  EXPECT_EQ(d.lang, "zh_CN.GB18030");
  EXPECT_EQ(d.override, "x");
  EXPECT_EQ(d.term, "linux");
  EXPECT_EQ(d.termProgram, "t");
  EXPECT_EQ(d.normalizedLocale, "a");
  EXPECT_FALSE(d.cjkLocale);
  // The value depends on the platform, so only its presence is checked.
  EXPECT_FALSE(d.os.empty());
}

// Tab width.

TEST(EnvInt, ParsesSignedDecimalsOnly) {
  // Zero stands for unset and malformed alike, so callers can treat it as no setting. The whole
  // value must be a number: a space at either end or a "0x" prefix gives 0. A number out of range
  // stops at the nearest 64-bit limit instead of wrapping round.
  struct {
    const char* value;
    std::int64_t want;
  } cases[] = {
      {"4", 4},
      {"+7", 7},
      {"-3", -3},
      {"", 0},
      {"abc", 0},
      {" 4", 0},
      {"4 ", 0},
      {"0x10", 0},
      {"-", 0},
      {"99999999999999999999999", INT64_MAX},
      {"-99999999999999999999999", INT64_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EnvInt(fakeEnv({{"TABWIDTH", c.value}}), "TABWIDTH"), c.want) << c.value;
  }
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp needs the six X's at the end and overwrites them in place, hence the writable
    // string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tabwidth-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    root_ = tmpl;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& Path() const { return root_; }
  // Creates missing parents too, and accepts a directory that already exists.
  std::filesystem::path Dir(const std::string& rel) const {
    std::filesystem::create_directories(root_ / rel);
    return root_ / rel;
  }
  void Write(const std::string& rel, const std::string& content) const {
    std::filesystem::create_directories((root_ / rel).parent_path());
    // Replaces an earlier file of that name, so a loop can reuse one path. The stream is a
    // temporary, so the content is flushed and the file closed before the next statement reads it.
    // Binary mode keeps "\r\n" as given.
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }

 private:
  std::filesystem::path root_;
};

int tabWidth(Vars vars, const std::optional<std::string>& dir) {
  // Each call needs a new detector, because one keeps its first answer.
  TabWidthDetector t(fakeEnv(std::move(vars)), [dir] { return dir; });
  return t.Size();
}

TEST(TabWidth, EnvironmentVariablesInOrder) {
  TempDir tmp;
  // An empty directory, so that the project check has nothing to find there and the variables
  // decide.
  const std::string dir = tmp.Dir("empty").string();
  struct {
    const char* name;
    Vars vars;
    int want;
  } cases[] = {
      {"nothing at all", {}, 8},
      {"TABWIDTH", {{"TABWIDTH", "4"}, {"TS", "2"}}, 4},
      {"clamped", {{"TABWIDTH", "100"}}, 32},
      {"huge clamped", {{"TABWIDTH", "99999999999999999999"}}, 32},
      {"zero skipped", {{"TABWIDTH", "0"}, {"TS", "3"}}, 3},
      {"malformed skipped", {{"TABWIDTH", "abc"}, {"TS", "3"}}, 3},
      {"blank skipped", {{"TABWIDTH", " 4"}, {"TS", "3"}}, 3},
      {"TS", {{"TS", "2"}}, 2},
      {"VIM_TABSTOP", {{"VIM_TABSTOP", "6"}}, 6},
      {"negative ignored", {{"VIM_TABSTOP", "-3"}}, 8},
      {"vt52", {{"TERM", "vt52"}}, 2},
      {"xterm", {{"TERM", "xterm-256color"}}, 8},
      {"dumb", {{"TERM", "dumb"}}, 8},
  };
  for (const auto& c : cases) EXPECT_EQ(tabWidth(c.vars, dir), c.want) << c.name;
  // Asked directly, because Size cannot show the difference between a terminal with no opinion, 0
  // here, and one that wants 8.
  EXPECT_EQ(TermHeuristic(fakeEnv({{"TERM", "VT52"}})), 2);
  EXPECT_EQ(TermHeuristic(fakeEnv({{"TERM", "dumb"}})), 0);
  EXPECT_EQ(tabWidth({{"TERM", "vt52"}}, std::nullopt), 2);  // no working directory
}

TEST(TabWidth, EditorConfigInAParentDirectory) {
  TempDir tmp;
  tmp.Write("proj/.editorconfig", "root = true\n[*]\ntab_width = 2\n");
  tmp.Write("proj/sub/.editorconfig", "[*.md]\nindent_size = 2\n");  // not for code: skipped
  const std::string dir = tmp.Dir("proj/sub/deeper").string();
  // The walk starts in "deeper", which has no file, passes the one in "sub" because its only
  // section is for Markdown, and takes 2 from "proj".
  EXPECT_EQ(EditorConfigTabWidth(dir), 2);
  EXPECT_EQ(tabWidth({{"TERM", "vt52"}}, dir), 2);
  EXPECT_EQ(tabWidth({{"TS", "5"}}, dir), 5);  // variables come first
}

// A working directory can be nested far deeper than a path the system
// opens: the walk up costs each directory its own name, not the whole path
// again (which took minutes here), and still finds the file near the root.
TEST(TabWidth, EditorConfigAboveAVeryDeepDirectory) {
  TempDir tmp;
  tmp.Write("proj/.editorconfig", "[*]\ntab_width = 3\n");
  std::string deep = tmp.Dir("proj").string();
  // Only "proj" exists. The rest is 600,000 bytes of text, so the walk has to cope with
  // directories that are not there.
  for (int i = 0; i < 300'000; ++i) deep += "/a";
  EXPECT_EQ(EditorConfigTabWidth(deep), 3);
  EXPECT_EQ(EditorConfigTabWidth(deep + "/"), 3);
}

// A result of 0 means that no usable setting was found. Reading stops at the first usable one, so
// [*.py] with 4 beats a later [*] with 2, while "tab", "0" and "x" are passed over and the next
// key is tried. Widths above 32 come back as 32.
TEST(TabWidth, EditorConfigSectionsAndKeys) {
  TempDir tmp;
  struct {
    const char* name;
    const char* content;
    int want;
  } cases[] = {
      {"indent_size tab then tab_width", "[*]\nindent_size = tab\ntab_width = 3\n", 3},
      {"indent_size", "[*.go]\nindent_size=4\n", 4},
      {"clamped", "[*]\ntab_width = 64\n", 32},
      {"json section matches", "[*.json]\ntab_width = 6\n", 6},
      {"brace list does not match", "[*.{go,py}]\ntab_width = 6\n", 0},
      {"before any section", "tab_width = 6\n[*.md]\ntab_width = 7\n", 0},
      {"section match ends at the next header", "[*]\n[*.md]\ntab_width = 7\n", 0},
      {"comments and blanks", "# c\n; c\n\n  [*]  \n  tab_width = 5  \r\n", 5},
      {"keys are case-sensitive", "[*]\nTab_Width = 5\n", 0},
      {"zero and junk skipped", "[*]\ntab_width = 0\ntab_width = x\nindent_size = 3\n", 3},
      {"no equals sign", "[*]\ntab_width 3\n", 0},
      {"first section wins", "[*.py]\ntab_width = 4\n[*]\ntab_width = 2\n", 4},
  };
  for (const auto& c : cases) {
    tmp.Write(".editorconfig", c.content);
    EXPECT_EQ(ParseEditorConfig((tmp.Path() / ".editorconfig").string()), c.want) << c.name;
  }
  EXPECT_EQ(ParseEditorConfig((tmp.Path() / "missing").string()), 0);
  // A line of 70,000 bytes is over the default line limit. The result is 0 even though a valid
  // setting follows it, unlike a junk value, which is merely skipped.
  tmp.Write(".editorconfig", "[*]\n" + std::string(70000, 'x') + "\ntab_width = 2\n");
  EXPECT_EQ(ParseEditorConfig((tmp.Path() / ".editorconfig").string()), 0);
}

TEST(TabWidth, ProjectFiles) {
  TempDir tmp;
  EXPECT_EQ(ProjectHeuristic(tmp.Dir("none").string()), 0);
  tmp.Write("none/readme.md", "x");
  EXPECT_EQ(ProjectHeuristic(tmp.Dir("none").string()), 0);
  tmp.Write("gomod/go.mod", "module x\n");
  EXPECT_EQ(ProjectHeuristic(tmp.Dir("gomod").string()), 4);
  tmp.Dir("cargo/Cargo.toml");  // a directory counts as well
  EXPECT_EQ(ProjectHeuristic(tmp.Dir("cargo").string()), 4);
  tmp.Write("python/tool.py", "");
  EXPECT_EQ(ProjectHeuristic(tmp.Dir("python").string()), 4);
  EXPECT_EQ(ProjectHeuristic((tmp.Path() / "does-not-exist").string()), 0);
  // A link to nothing is neither a file nor a directory.
  std::filesystem::create_symlink("missing", tmp.Dir("dangling") / "go.mod");
  EXPECT_EQ(ProjectHeuristic(tmp.Dir("dangling").string()), 0);
  // The project file outranks the terminal, which would have given 2.
  EXPECT_EQ(tabWidth({{"TERM", "vt52"}}, tmp.Dir("python").string()), 4);
}

// Lines as ReadLines hands them over; an over-long one shows as "<long>".
struct Read {
  // Tells a file that was refused from an empty one, since both leave the lines empty.
  bool opened;
  std::vector<std::string> lines;
};
Read readLines(const std::string& path, LineLimits limits = {}, std::size_t stopAfter = 1000) {
  Read got;
  got.opened = ReadLines(
      path,
      [&](std::string_view line, bool tooLong) {
        got.lines.push_back(tooLong ? "<long>" : std::string(line));
        // Returning false makes ReadLines stop. The line is stored first, so with stopAfter at 2
        // the second line is kept and the third is not asked for.
        return got.lines.size() < stopAfter;
      },
      limits);
  return got;
}

TEST(SettingsFile, LinesWithinTheLimits) {
  TempDir tmp;
  using Lines = std::vector<std::string>;
  // With a limit of 8 bytes, "abc\ndefgh\n" is cut after "defg", and that partial line is dropped
  // because its end is unknown. "abc\ndefg" also ends at byte 8, but there the file ends too, so
  // "defg" counts as whole. An over-long line cut by the byte limit is dropped in the same way,
  // which is why the last case reports "<long>" once.
  struct {
    const char* name;
    std::string content;
    LineLimits limits;
    Lines want;
  } cases[] = {
      {"last line without a line feed", "a\n\nb", {}, {"a", "", "b"}},
      {"empty file", "", {}, {}},
      {"carriage return kept", "x\r\n", {}, {"x\r"}},
      {"line at the limit", "abcd\n", {.maxLine = 4}, {"abcd"}},
      {"over-long line passed over",
       "abcde\nxy\nabcdefghij",
       {.maxLine = 4},
       {"<long>", "xy", "<long>"}},
      {"byte limit at a line end", "abc\ndef\nghi\n", {.maxBytes = 8}, {"abc", "def"}},
      {"line cut by the byte limit dropped", "abc\ndefgh\n", {.maxBytes = 8}, {"abc"}},
      {"file exactly at the byte limit", "abc\ndefg", {.maxBytes = 8}, {"abc", "defg"}},
      {"over-long line cut by the byte limit",
       "abc\ndefgh",
       {.maxBytes = 8, .maxLine = 2},
       {"<long>"}},
  };
  for (const auto& c : cases) {
    tmp.Write("f", c.content);
    const Read got = readLines((tmp.Path() / "f").string(), c.limits);
    EXPECT_TRUE(got.opened) << c.name;
    EXPECT_EQ(got.lines, c.want) << c.name;
  }
  tmp.Write("f", "a\nb\nc\n");
  EXPECT_EQ(readLines((tmp.Path() / "f").string(), {}, 2).lines, (Lines{"a", "b"}));
}

// "[*]" and comment lines under the line limit, `size` bytes in all.
std::string filler(std::size_t size) {
  std::string text = "[*]\n";
  while (text.size() < size) {
    // The line feed is part of the count, so each line holds one '#' fewer than its size. The
    // remainder is at least 1 inside the loop, so the subtraction cannot wrap; a remainder of 1
    // gives a bare line feed.
    const std::size_t line = std::min<std::size_t>(60'000, size - text.size());
    text += std::string(line - 1, '#') + "\n";
  }
  return text;
}

TEST(SettingsFile, OnlyTheFirstMebibyteCounts) {
  TempDir tmp;
  const std::size_t mib = std::size_t{1} << 20;
  const std::string setting = "tab_width = 2\n";
  const std::string path = (tmp.Path() / ".editorconfig").string();
  // The filler stops 14 bytes short of the limit, the length of the setting, so the setting's line
  // feed is the last byte that counts.
  tmp.Write(".editorconfig", filler(mib - setting.size()) + setting + "tab_width = 5\n");
  EXPECT_EQ(ParseEditorConfig(path), 2);
  // The setting's line feed is the first byte past the limit.
  tmp.Write(".editorconfig", filler(mib - setting.size() + 1) + setting);
  EXPECT_EQ(ParseEditorConfig(path), 0);
  tmp.Write(".editorconfig", filler(2 * mib) + setting);
  EXPECT_EQ(ParseEditorConfig(path), 0);
}

// Runs `read` on another thread; if it has not returned after a while, a
// writer is opened on `fifo` so that a reader stuck in open(2) or read(2)
// gets an end of file and the test can fail instead of hanging.
template <typename F>
bool returnsWithoutWaiting(const std::string& fifo, F read) {
  // Written by the reader thread and polled by this one, so it has to be atomic.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    read();
    done = true;
  });
  // Allows about two seconds, 200 waits of 10 ms.
  for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Taken before the rescue below, so that a reader freed only by the writer still counts as
  // having waited.
  const bool quick = done;
  while (!done) {
    // Without O_NONBLOCK this open would itself wait for a reader. With it, the open fails while
    // no reader has the FIFO open, and the loop tries again.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The thread uses locals of this function and of the caller, so it has to end before either goes
  // on.
  reader.join();
  return quick;
}

TEST(SettingsFile, NothingButRegularFilesIsRead) {
  TempDir tmp;
  const std::filesystem::path dir = tmp.Dir("special");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The link leads to a device that never runs out of bytes, so the type that matters is that of
  // the target, not of the link.
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_directory(dir / "directory");
  std::filesystem::create_symlink("loop", dir / "loop");  // unreadable by anyone
  tmp.Write("special/locked", "[*]\ntab_width = 2\n");
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
  // Permission bits do not stop root, so the "locked" case is left out for it below.
  const bool root = ::geteuid() == 0;  // reads it all the same

  const std::string fifo = (dir / "fifo").string();
  // Starts as opened, so that the false expected below can only come from the call. The width of
  // -1 further down serves the same end.
  Read got{true, {}};
  EXPECT_TRUE(returnsWithoutWaiting(fifo, [&] { got = readLines(fifo); })) << "a FIFO";
  EXPECT_FALSE(got.opened);
  EXPECT_TRUE(got.lines.empty());
  int width = -1;
  EXPECT_TRUE(returnsWithoutWaiting(fifo, [&] { width = ParseEditorConfig(fifo); }));
  EXPECT_EQ(width, 0);

  for (const char* name : {"zero", "directory", "loop", "missing", "locked"}) {
    if (root && std::string_view(name) == "locked") continue;
    const std::string path = (dir / name).string();
    got = readLines(path);
    EXPECT_FALSE(got.opened) << name;
    EXPECT_TRUE(got.lines.empty()) << name;
    EXPECT_EQ(ParseEditorConfig(path), 0) << name;
  }
}

TEST(SettingsFile, SearchGoesOnPastSpecialFiles) {
  TempDir tmp;
  tmp.Write("proj/.editorconfig", "[*]\ntab_width = 3\n");
  const std::filesystem::path fifoDir = tmp.Dir("proj/fifo");
  ASSERT_EQ(::mkfifo((fifoDir / ".editorconfig").c_str(), 0600), 0);
  // Each directory lies inside the one before, so the search meets the device first, then the
  // FIFO, and reaches the regular file in "proj" last.
  const std::filesystem::path zeroDir = tmp.Dir("proj/fifo/zero");
  std::filesystem::create_symlink("/dev/zero", zeroDir / ".editorconfig");
  int width = -1;
  EXPECT_TRUE(returnsWithoutWaiting((fifoDir / ".editorconfig").string(),
                                    [&] { width = EditorConfigTabWidth(zeroDir.string()); }));
  EXPECT_EQ(width, 3);
}

TEST(TabWidth, DecidedOnceEvenWithConcurrentCallers) {
  std::atomic<int> calls{0};
  TabWidthDetector t(
      [&calls](std::string_view name) {
        // Counts lookups of one variable only, so the total equals the number of times the
        // decision was made. The counter is atomic because the threads below may call this at
        // once.
        if (name == "TABWIDTH") ++calls;
        return std::string(name == "TABWIDTH" ? "3" : "");
      },
      [] { return std::nullopt; });
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&t] { EXPECT_EQ(t.Size(), 3); });
  for (auto& th : threads) th.join();
  EXPECT_EQ(t.Size(), 3);
  // Five calls to Size, four of them from competing threads, must have led to a single lookup.
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace textwidth
