#include "tools/directory/logmask/log_obfuscator.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>

#include "tools/directory/logmask/block_input_file.h"
#include "ulmo/torvic_exception.h"

namespace {

constexpr size_t kLinePiece = 4095;
const char kBlanks[] = " \t\n";

[[noreturn]] void BadLine(const std::string& text) {
  TORVIC_THROW(torvic::BadDataException, 6, "%s", text.c_str());
}

// The next line, or piece of one, of at most kLinePiece bytes with its
// newline; false at the end of the file. NUL bytes are kept.
bool ReadPiece(FILE* in, std::string* line) {
  line->clear();
  int c;
  while (line->size() < kLinePiece && (c = getc(in)) != EOF) {
    line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line->empty();
}

// Blank lines and "#" comments.
bool Ignored(const std::string& line) {
  for (char c : line) {
    if (isspace(static_cast<unsigned char>(c))) continue;
    return c == '#';
  }
  return true;
}

std::string FirstWord(const std::string& s, size_t from, size_t* end = nullptr) {
  size_t start = s.find_first_not_of(kBlanks, from);
  if (start == std::string::npos) {
    if (end != nullptr) *end = s.size();
    return "";
  }
  size_t stop = s.find_first_of(kBlanks, start);
  if (stop == std::string::npos) stop = s.size();
  if (end != nullptr) *end = stop;
  return s.substr(start, stop - start);
}

void StripNewline(std::string* line) {
  if (!line->empty() && line->back() == '\n') line->pop_back();
}

// Closes the file on every way out.
struct FileCloser {
  FILE* f;
  ~FileCloser() {
    if (f != nullptr) fclose(f);
  }
};

// Hands each line of `in` that is neither blank nor a comment to `each`
// (tracing it at verbosity 2); a bad line prints `failure` with its number
// and the reason, and ends the reading with 6.
template <typename Each>
int ReadRuleLines(FILE* in, int verbosity, const char* failure, Each each) {
  int lineNo = 0;
  std::string line;
  try {
    while (ReadPiece(in, &line)) {
      ++lineNo;
      if (Ignored(line)) continue;
      if (verbosity >= 2) printf("process: %s", line.c_str());
      each(line);
    }
  } catch (const torvic::BadDataException& e) {
    printf(failure, lineNo, e.what());
    return 6;
  }
  return 0;
}

// Opens `path` and runs `load` on it; a file that cannot be opened prints
// the text of `base` and gives 40.
template <typename Load>
int LoadFile(const std::string& path, const char* base, Load load) {
  try {
    FileCloser f{fopen(path.c_str(), "re")};
    if (f.f == nullptr) ThrowFileError(base, path, errno);
    return load(f.f);
  } catch (const torvic::IOException& e) {
    printf("%s\n", e.what());
    return 40;
  }
}

}  // namespace

LogObfuscator::LogObfuscator(int verbosity) : verbosity_(verbosity) {}

void LogObfuscator::patternLine(const std::string& raw) {
  std::string line = raw;
  StripNewline(&line);
  size_t afterAction = 0;
  std::string action = FirstWord(line, 0, &afterAction);
  if (action.empty()) BadLine("Couldn't find the action type argument.");
  if (action != "match" && action != "exclude")
    BadLine("Invalid action type argument: " + action + ".");
  size_t first = line.find('/', afterAction);
  size_t last = line.rfind('/');
  if (first == std::string::npos || last == first || last == first + 1)
    BadLine("Couldn't find the regular expression argument.");
  std::string pattern = line.substr(first + 1, last - first - 1);
  std::string name = FirstWord(line, last + 1);
  if (action == "match") {
    if (name.empty()) BadLine("Couldn't find the substitute value.");
    PatternMatcher rule(pattern, name, verbosity_);
    if (!names_.insert(name).second) {
      if (verbosity_ >= 2) printf("\tA pattern for %s already exists\n", name.c_str());
      return;
    }
    matches_.push_back(rule);
  } else {
    exclusions_.emplace_back(pattern, "", verbosity_);
  }
}

int LogObfuscator::loadPatterns(FILE* in) {
  return ReadRuleLines(in, verbosity_, "An error occurred while parsing the pattern at line %d: %s\n",
                       [this](const std::string& line) { patternLine(line); });
}

int LogObfuscator::loadPatterns(const std::string& path) {
  return LoadFile(path, "Cannot open pattern file %s", [this](FILE* f) { return loadPatterns(f); });
}

int LogObfuscator::search(const std::string& block) {
  for (PatternMatcher& rule : matches_) rule.search(block, exclusions_);
  return 0;
}

int LogObfuscator::dump(const std::string& path) {
  try {
    FILE* out = fopen(path.c_str(), "we");
    if (out == nullptr) ThrowFileError("Cannot open map file %s", path, errno);
    for (const PatternMatcher& rule : matches_) {
      for (const ReplacementToken& t : rule.getMatches()) {
        fwrite(t.getReplacement().data(), 1, t.getReplacement().size(), out);
        fputc('\t', out);
        fwrite(t.getToken().data(), 1, t.getToken().size(), out);
        fputc('\n', out);
      }
    }
    // A map that did not reach the disk whole is a failure, not a result.
    bool failed = ferror(out) != 0;
    int err = failed ? EIO : 0;
    if (fclose(out) != 0 && !failed) {
      failed = true;
      err = errno;
    }
    if (failed) ThrowFileError("Cannot write map file %s", path, err);
  } catch (const torvic::IOException& e) {
    printf("%s\n", e.what());
    return 40;
  }
  return 0;
}

void LogObfuscator::mapLine(const std::string& raw) {
  std::string line = raw;
  StripNewline(&line);
  size_t tab = line.find('\t');
  if (tab == std::string::npos || tab == 0) BadLine("Couldn't find the replacement.");
  std::string text = line.substr(0, tab), token = line.substr(tab + 1);
  map_.emplace_back(text, token, verbosity_);
  if (verbosity_ >= 2) printf("\treplacement token added: %s, %s\n", text.c_str(), token.c_str());
}

int LogObfuscator::loadMap(FILE* in) {
  map_.clear();
  return ReadRuleLines(in, verbosity_,
                       "An error occurred while parsing replacement token at line %d: %s\n",
                       [this](const std::string& line) { mapLine(line); });
}

int LogObfuscator::loadMap(const std::string& path) {
  return LoadFile(path, "Cannot open map file %s", [this](FILE* f) { return loadMap(f); });
}

int LogObfuscator::replace(std::string& block) const {
  for (const PatternMatcher& rule : matches_) rule.replace(block);
  for (const ReplacementToken& t : map_) t.replace(block);
  return 0;
}
