// Names that say the wrong linkage: an exported function in lower camel case
// and an internal one in upper camel case.
// lint-expects: readability-identifier-naming
namespace report {
namespace {

int CountNotes() {
  return 3;
}

}  // namespace

int noteCount() {
  return CountNotes();
}

}  // namespace report
