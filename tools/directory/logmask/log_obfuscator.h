// The masking state of logmask: the rules of the pattern file, the tokens
// they find, the map file that lists texts and masking names, and the
// replacement of the texts in blocks of the log.
//
// Pattern file, one rule a line ("#" comments and blank lines skipped):
//   match /<regular expression>/ <name>      texts to mask as <name>_<n>
//   exclude /<regular expression>/           texts never to mask
// Map file: "<text>\t<masking name>" a line.
// Files are read in pieces of at most 4095 bytes, each piece a line of its
// own. Messages go to standard output.
#ifndef OSTREL_TOOLS_DIRECTORY_LOGMASK_LOG_OBFUSCATOR_H
#define OSTREL_TOOLS_DIRECTORY_LOGMASK_LOG_OBFUSCATOR_H

#include <stdio.h>

#include <list>
#include <set>
#include <string>

#include "tools/directory/logmask/pattern_matcher.h"
#include "tools/directory/logmask/replacement_token.h"

class LogObfuscator {
 public:
  explicit LogObfuscator(int verbosity);

  // 0, 6 (a line could not be used; loading stopped there, earlier rules
  // stay) or 40 (the file could not be opened).
  int loadPatterns(const std::string& path);
  int loadPatterns(FILE* in);
  // Hands the block to every match rule; returns 0.
  int search(const std::string& block);
  // 0, or 40 when the map file cannot be written.
  int dump(const std::string& path);
  // 0, 6 (a line without a usable tab) or 40 (the file cannot be opened).
  int loadMap(const std::string& path);
  int loadMap(FILE* in);
  // The match rules' tokens, rule by rule, then the map's; returns 0.
  int replace(std::string& block) const;

  const std::list<PatternMatcher>& matchRules() const { return matches_; }
  const std::list<PatternMatcher>& exclusionRules() const { return exclusions_; }
  const std::list<ReplacementToken>& mapTokens() const { return map_; }

 private:
  void patternLine(const std::string& raw);
  void mapLine(const std::string& raw);

  std::list<PatternMatcher> matches_;
  std::list<PatternMatcher> exclusions_;
  std::list<ReplacementToken> map_;
  int verbosity_;
  std::set<std::string> names_;
};

#endif
