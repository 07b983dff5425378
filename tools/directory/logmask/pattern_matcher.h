// One rule of the pattern file: a POSIX extended regular expression that
// ignores case, and the name whose numbered forms mask what it finds.
//
// Blocks are searched by length (REG_STARTEND), so NUL bytes are ordinary
// bytes; "^" and "$" never match (REG_NOTBOL, REG_NOTEOL). A match of the
// empty string moves the search on by one byte. Copies share the compiled
// pattern.
#ifndef OSTREL_TOOLS_DIRECTORY_LOGMASK_PATTERN_MATCHER_H
#define OSTREL_TOOLS_DIRECTORY_LOGMASK_PATTERN_MATCHER_H

#include <regex.h>

#include <list>
#include <memory>
#include <set>
#include <string>

#include "tools/directory/logmask/replacement_token.h"

class PatternMatcher {
 public:
  // Compiles `pattern`; raises torvic::BadDataException with the compile
  // error's code and "Error compiling pattern: <message>".
  PatternMatcher(const std::string& pattern, const std::string& name, int verbosity);

  std::string getPattern() const { return pattern_; }
  const std::string& getName() const { return name_; }
  const std::list<ReplacementToken>& getMatches() const { return tokens_; }

  // Whether the pattern matches the whole of `text`.
  bool match(const std::string& text) const;
  // Finds every match in `block` from its start, each search going on from
  // the end of the last match, and adds each matched text.
  void search(const std::string& block, const std::list<PatternMatcher>& exclusions);
  // A new masking name "<name>_<counter>" for a text neither seen before nor
  // matched whole by an exclusion rule; whether a token was made.
  bool add(const std::string& text, const std::list<PatternMatcher>& exclusions);
  // Applies the rule's tokens in the order their texts were found.
  void replace(std::string& s) const;

 private:
  // The leftmost match in text[from, size) ; false when there is none.
  bool find(const std::string& text, size_t from, size_t* start, size_t* end) const;

  std::string pattern_;
  std::string name_;
  int counter_ = 0;
  std::shared_ptr<regex_t> compiled_;
  int verbosity_;
  std::list<ReplacementToken> tokens_;
  std::set<std::string> seen_;
};

#endif
