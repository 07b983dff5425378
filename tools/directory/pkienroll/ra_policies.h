// A template's RA application policies (format 2): backquote-separated
// triples of name, type ("DWORD" or "PZPWSTR") and value, kept as text.
#ifndef OSTREL_TOOLS_DIRECTORY_PKIENROLL_RA_POLICIES_H
#define OSTREL_TOOLS_DIRECTORY_PKIENROLL_RA_POLICIES_H

#include <map>
#include <string>

class RaApplicationPolicies {
 public:
  RaApplicationPolicies() = default;
  virtual ~RaApplicationPolicies() = default;

  // True when the whole text was read. Triples stored before a failure
  // stay in the maps.
  bool load(int format, const std::string& text);

  std::map<std::string, std::string> values;
  std::map<std::string, std::string> types;
};

#endif
