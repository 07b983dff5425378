#include "tools/directory/logmask/pattern_matcher.h"

#include <stdio.h>

#include "ulmo/torvic_exception.h"

PatternMatcher::PatternMatcher(const std::string& pattern, const std::string& name,
                               int verbosity)
    : pattern_(pattern), name_(name), verbosity_(verbosity) {
  regex_t* re = new regex_t;
  int rc = regcomp(re, pattern_.c_str(), REG_EXTENDED | REG_ICASE);
  if (rc != 0) {
    char message[256];
    regerror(rc, re, message, sizeof message);
    delete re;
    TORVIC_THROW(torvic::BadDataException, rc, "Error compiling pattern: %s", message);
  }
  compiled_.reset(re, [](regex_t* r) {
    regfree(r);
    delete r;
  });
}

bool PatternMatcher::find(const std::string& text, size_t from, size_t* start,
                          size_t* end) const {
  if (from > text.size()) return false;
  regmatch_t m[1];
  m[0].rm_so = static_cast<regoff_t>(from);
  m[0].rm_eo = static_cast<regoff_t>(text.size());
  if (regexec(compiled_.get(), text.data(), 1, m, REG_NOTBOL | REG_NOTEOL | REG_STARTEND) != 0)
    return false;
  *start = static_cast<size_t>(m[0].rm_so);
  *end = static_cast<size_t>(m[0].rm_eo);
  return true;
}

bool PatternMatcher::match(const std::string& text) const {
  size_t start = 0, end = 0;
  return find(text, 0, &start, &end) && start == 0 && end == text.size();
}

void PatternMatcher::search(const std::string& block, const std::list<PatternMatcher>& exclusions) {
  if (verbosity_ >= 2)
    printf("PatternMatcher(%s, %s) - perform search\n", pattern_.c_str(), name_.c_str());
  size_t from = 0, start = 0, end = 0;
  while (from <= block.size() && find(block, from, &start, &end)) {
    if (start < from || end < start) break;  // never behind the search's start
    if (end > start) {
      add(block.substr(start, end - start), exclusions);
      from = end;
    } else {
      from = start + 1;  // an empty match: move on by one byte
    }
  }
}

bool PatternMatcher::add(const std::string& text, const std::list<PatternMatcher>& exclusions) {
  if (!seen_.insert(text).second) return false;
  for (const PatternMatcher& ex : exclusions) {
    if (ex.match(text)) {
      if (verbosity_ >= 2)
        printf("\texclude pattern: %s; matches: %s\n", text.c_str(), ex.pattern_.c_str());
      return false;
    }
  }
  std::string token = name_ + "_" + std::to_string(counter_++);
  tokens_.emplace_back(text, token, verbosity_);
  if (verbosity_ >= 2) printf("\treplacement token added: %s, %s\n", text.c_str(), token.c_str());
  return true;
}

void PatternMatcher::replace(std::string& s) const {
  if (verbosity_ >= 2)
    printf("PatternMatcher(%s, %s) - perform replacement\n", pattern_.c_str(), name_.c_str());
  for (const ReplacementToken& t : tokens_) t.replace(s);
}
