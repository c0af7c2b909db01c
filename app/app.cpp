#include "app/app.h"

#include <unistd.h>

#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "app/fd_writer.h"
#include "rates/rates.h"
#include "report/report.h"
#include "table/table.h"
#include "textwidth/textwidth.h"

namespace app {

int Main(int argc, char** argv) {
  return Main(argc, argv, rates::DefaultSettings());
}

namespace {

// Writes the error line for a failure nobody handled; no further exception
// leaves it.
int lastResort(std::string_view text) noexcept {
  try {
    FdWriter err(2);
    WriteErrorLine(err, text);
  } catch (...) {
    static constexpr char kFallback[] = "internal error\r\n";
    (void)!write(2, kFallback, sizeof kFallback - 1);
  }
  return 1;
}

int run(int argc, char** argv, const rates::Settings& settings) {
  // The display-width layer settles its East Asian mode from the environment
  // before anything else, also in runs that end with an option error.
  textwidth::Init();

  // A process started without even a program name is named after the program.
  std::string_view program = argc > 0 && argv[0] ? argv[0] : "tolvane";
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  FdWriter err(2);
  ParseOutcome parsed = ParseOptions(args);
  switch (parsed.action) {
    case ParseOutcome::Action::kHelp:
      WriteLines(err, Usage(program));
      return 0;
    case ParseOutcome::Action::kFail:
      err.Write(parsed.message + "\n");
      WriteLines(err, Usage(program));
      return 2;
    case ParseOutcome::Action::kRun:
      break;
  }

  rates::InstallClient(settings);

  FdWriter out(1);
  if (parsed.options.author) {
    AuthorInformation(out);
  } else {
    auto records = rates::GetLatest();
    if (!records) {
      WriteErrorLine(err, records.error().text);
      return 1;
    }
    if (auto printed = report::PrintTable(*records, out); !printed) {
      WriteErrorLine(err, printed.error().text);
      return 1;
    }
  }
  // The product did not (all) reach standard output: say so rather than end
  // as if it had. A reader that went away has already ended the process by
  // SIGPIPE, unless that signal was ignored when we were started.
  if (out.FirstError() != 0) {
    err.Write(std::string("write error: ") + std::strerror(out.FirstError()) + "\n");
    return 1;
  }
  return 0;
}

}  // namespace

int Main(int argc, char** argv, const rates::Settings& settings) {
  // The last resort: whatever escapes the parts below (each turns its own
  // failures into values) still ends the run with the error line.
  try {
    return run(argc, argv, settings);
  } catch (const std::bad_alloc&) {
    // Memory ran out before the product's first line: everything the table
    // needs is had before it is written, so nothing has reached standard
    // output. What was had is freed by now, for the error line.
    return lastResort("not enough memory");
  } catch (const std::exception& e) {
    try {
      return lastResort(std::string("internal error: ") + e.what());
    } catch (...) {
      return lastResort("internal error");
    }
  } catch (...) {
    return lastResort("internal error: unknown exception");
  }
}

}  // namespace app
