#include "daemons/ypbridged/maps/NetgroupParser.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>

#include "daemons/ypbridged/store/nis_globals.h"
#include "platform/libmirx/util.h"

namespace nis {

namespace {

const char kSource[] = "ADNetgroupMap";

std::string Shown(const char* text, size_t length) {
  return torvic::EscapeSpecialChars(std::string(text, length));
}
std::string Shown(const std::string& text) { return torvic::EscapeSpecialChars(text); }

bool Space(char c) { return c != '\0' && isspace(static_cast<unsigned char>(c)) != 0; }

// Just past the next ')', or the end of the text.
const char* PastCloseParen(const char* cursor) {
  const char* close = strchr(cursor, ')');
  return close != nullptr ? close + 1 : cursor + strlen(cursor);
}

void CloseParenCheck(bool warn, char next, const char* start, size_t length,
                     const std::string& netgroup) {
  if (warn && next != ')') {
    NIS_LOG_TO(YPBRIDGED_NETGROUP_SYNTAX_LOG_NAME, WARN, kSource,
               "Missing close parenthesis in '%s' in netgroup %s", Shown(start, length).c_str(),
               Shown(netgroup).c_str());
  }
}

void ContainsCommaCheck(bool warn, const std::string& domain, const char* start, size_t length,
                        const std::string& netgroup) {
  if (warn && HasChars(domain, ',')) {
    NIS_LOG_TO(YPBRIDGED_NETGROUP_SYNTAX_LOG_NAME, ERROR, kSource,
               "Too many commas in '%s' in netgroup %s", Shown(start, length).c_str(),
               Shown(netgroup).c_str());
  }
}

void SpaceFollowsCheck(bool warn, const char*& cursor, const char* start, size_t length,
                       const std::string& netgroup) {
  if (warn && *cursor != '\0' && !Space(*cursor)) {
    NIS_LOG_TO(YPBRIDGED_NETGROUP_SYNTAX_LOG_NAME, WARN, kSource,
               "Expected a space following '%s' in netgroup %s", Shown(start, length).c_str(),
               Shown(netgroup).c_str());
  }
  if (*cursor == '\\') ++cursor;
}

void AnalyzeTripleParseFailure(bool warn, const char*& cursor, const char* start, size_t length,
                               const std::string& netgroup) {
  if (warn) {
    const long commas = std::count(start, start + length, ',');
    NIS_LOG_TO(YPBRIDGED_NETGROUP_SYNTAX_LOG_NAME, ERROR, kSource,
               commas <= 1 ? "Expected more commas in '%s' in netgroup %s"
                           : "Failed to parse '%s' in netgroup %s",
               Shown(start, length).c_str(), Shown(netgroup).c_str());
  }
  cursor = PastCloseParen(cursor);
}

// One triple, the cursor just past its '('; false where it fails.
bool ParseTriple(const char*& p, std::string& host, std::string& user, std::string& domain) {
  if (!ParseIdentifier(p, IDENTIFIER_DELIMITERS, host) || *p != ',') return false;
  ++p;
  if (!SkipChars(p, SPACES)) return false;
  if (!ParseIdentifier(p, IDENTIFIER_DELIMITERS, user) || *p != ',') return false;
  ++p;
  if (!SkipChars(p, SPACES)) return false;
  return ParseIdentifier(p, DOMAIN_DELIMITERS, domain);
}

}  // namespace

bool ParseIdentifier(const char*& cursor, const char* delimiters, std::string& out) {
  if (*cursor == '\0') return false;
  const size_t n = strcspn(cursor, delimiters);
  out.assign(cursor, n);
  cursor += n;
  return true;
}

bool SkipChars(const char*& cursor, const char* set) {
  cursor += strspn(cursor, set);
  return *cursor != '\0';
}

bool HasChars(const std::string& s, char c) { return s.find(c) != std::string::npos; }

void RemoveChars(std::string& s, char c) { s.erase(std::remove(s.begin(), s.end(), c), s.end()); }

void RemoveBackslashes(std::string& s, bool warn, const char* field,
                       const std::string& netgroup) {
  if (!HasChars(s, '\\')) return;
  if (warn) {
    NIS_LOG_TO(YPBRIDGED_NETGROUP_SYNTAX_LOG_NAME, WARN, kSource,
               "%s '%s' contains backslash in netgroup %s -- removing", field, Shown(s).c_str(),
               Shown(netgroup).c_str());
  }
  RemoveChars(s, '\\');
}

void ParseNetgroupMembers(const std::string& record, std::list<NetgroupEntry>& members,
                          bool warn, const std::string& netgroup) {
  const char* p = record.c_str();
  while (*p != '\0') {
    while (Space(*p)) ++p;
    if (*p == '(') {
      const char* start = p++;
      std::string host, user, domain;
      if (!ParseTriple(p, host, user, domain)) {
        AnalyzeTripleParseFailure(warn, p, start, static_cast<size_t>(p - start), netgroup);
        continue;
      }
      RemoveBackslashes(host, warn, "hostname", netgroup);
      RemoveBackslashes(user, warn, "user", netgroup);
      RemoveBackslashes(domain, warn, "domain", netgroup);
      members.emplace_back(host, user, domain);
      CloseParenCheck(warn, *p, start, static_cast<size_t>(p - start), netgroup);
      p = PastCloseParen(p);
      ContainsCommaCheck(warn, domain, start, static_cast<size_t>(p - start), netgroup);
      SpaceFollowsCheck(warn, p, start, static_cast<size_t>(p - start), netgroup);
    } else if (*p == ')') {
      // A ")" that closes no triple: no rule reads it, so step past it.
      if (warn) {
        NIS_LOG_TO(YPBRIDGED_NETGROUP_SYNTAX_LOG_NAME, WARN, kSource,
                   "Unexpected close parenthesis at offset %ld in netgroup %s",
                   static_cast<long>(p - record.c_str()), Shown(netgroup).c_str());
      }
      ++p;
    } else if (*p != '\0') {
      std::string name;
      ParseIdentifier(p, GROUP_DELIMITERS, name);
      RemoveBackslashes(name, warn, "group", netgroup);
      if (!name.empty()) members.emplace_back(name);
      SpaceFollowsCheck(warn, p, name.c_str(), name.size(), netgroup);
    }
  }
}

}  // namespace nis
