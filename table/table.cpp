/*
 * Builds a table and settles its settings before any rendering. A table starts from default
 * settings, a default renderer and a trace of its own. Each option is a closure that changes the
 * table when applyOptions runs it, in list order, so a later one overrides an earlier. The trace
 * is shared with the renderer, so a change of renderer has to hand it over again.
 */
#include "table/table.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "textwidth/textwidth.h"

namespace table {
namespace {

// The operating system and the processor architecture the program was built
// for, named as uname(1) names them (the system in lower case).
constexpr std::string_view builtForOs() {
#if defined(__linux__)
  return "linux";
#elif defined(__FreeBSD__)
  return "freebsd";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "unknown";
#endif
}

constexpr std::string_view builtForArch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__s390x__)
  return "s390x";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Must be tested before the plain __powerpc64__ branch, which would otherwise take little-endian
  // builds too.
  return "ppc64le";
#elif defined(__powerpc64__)
  return "ppc64";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace

// ---------------------------------------------------------------- building

Table::Table(Writer& w)
    : writer_(&w),
      renderer_(draw::NewBlueprint()),
      config_(DefaultConfig()),
      trace_(std::make_shared<Trace>()) {}

Table NewWriter(Writer& w) {
  Table t = NewTable(w);
  t.note("NewWriter: table created");
  return t;
}

Option WithConfig(Config config) {
  // Merges over fresh defaults, not the table's present settings, so whatever earlier options put
  // in config_ is dropped.
  return
      [config = std::move(config)](Table& t) { t.config_ = MergeConfig(DefaultConfig(), config); };
}

Option WithRenderer(std::shared_ptr<draw::Renderer> renderer) {
  return [renderer = std::move(renderer)](Table& t) {
    t.renderer_ = renderer;
    if (t.trace_) {
      t.note("WithRenderer: renderer installed");
      t.renderer_->Logger(t.trace_);
    }
  };
}

Option WithOutputLimit(std::uint64_t bytes) {
  return [bytes](Table& t) { t.outputLimit_ = bytes; };
}

Table& Table::applyOptions(const std::vector<Option>& options) {
  if (!trace_) trace_ = std::make_shared<Trace>();
  trace_->Enable(false);
  if (renderer_) renderer_->Logger(trace_);
  for (auto& option : options) {
    if (option) option(*this);
  }
  // Debug is read only now because an option may have replaced config_; until here the trace stays
  // disabled.
  trace_->Enable(config_.Debug);
  if (trace_->Enabled()) {
    auto env = [](const char* name) {
      // getenv gives null for an unset variable, from which a string must not be built.
      const char* v = std::getenv(name);
      return std::string(v ? v : "");
    };
    note("Runtime: C++ " + std::to_string(__cplusplus) + ", OS " + std::string(builtForOs()) +
         ", arch " + std::string(builtForArch()) + ", CPUs " +
         std::to_string(std::thread::hardware_concurrency()));
    note("Environment: LC_CTYPE=" + env("LC_CTYPE") + ", LANG=" + env("LANG") +
         ", TERM=" + env("TERM") + ", TERM_PROGRAM=" + env("TERM_PROGRAM"));
    const textwidth::DebugInfo d = textwidth::Debugging();
    note(std::string("East Asian Detection: Auto=") + (d.autoDetected ? "true" : "false") +
         ", Mode=" + d.mode + ", ModernEnv=" + (d.modernEnv ? "true" : "false") +
         ", CJKLocale=" + (d.cjkLocale ? "true" : "false"));
  }
  // An option may have set another renderer since the first call.
  if (renderer_) renderer_->Logger(trace_);
  // Counts the empty options skipped above too.
  note("Options: " + std::to_string(options.size()) + " applied");
  return *this;
}

void Table::initialize() {
  // A renderer already set is kept, so repeated calls change nothing but the trace.
  if (!renderer_) {
    renderer_ = draw::NewBlueprint();
    renderer_->Logger(trace_);
  }
  note("ensureInitialized");
}

void Table::note(std::string_view text) const {
  // Without a trace the text is dropped.
  if (trace_) trace_->Note("table", text);
}

}  // namespace table
