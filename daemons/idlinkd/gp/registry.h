// The reader of the applied-policy tree: every "Registry.pol" below the
// machine's or a user's directory, loaded as a map from registry key (the
// file's directory relative to that root, for example
// software/policies/microsoft/windows/system) to its value lines
// "name;type;size;data" (type 1 to 7; data runs to the end of the line).
#ifndef OSTREL_DAEMONS_IDLINKD_GP_REGISTRY_H
#define OSTREL_DAEMONS_IDLINKD_GP_REGISTRY_H

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <vector>

namespace torvic {
namespace GP {

// A missing tree, key or value.
class RegNotFoundException : public std::exception {};

class RegValue {
 public:
  // Throws RegNotFoundException for a line with fewer than three ";" or a
  // type outside 1 to 7.
  explicit RegValue(const std::string& line);

  const std::string& getKey() const { return name_; }
  const std::string& getValue() const { return data_; }
  uint16_t type() const { return type_; }
  uint16_t size() const { return size_; }

 private:
  std::string name_;
  std::string data_;
  uint16_t type_ = 0;
  uint16_t size_ = 0;
};

class RegPolicy {
 public:
  typedef std::map<std::string, std::vector<RegValue>> KeyMap;

  // The machine's tree (setting "gp.machine.registry").
  RegPolicy();
  // A user's tree below the setting "gp.user.registry", or its sub-directory.
  explicit RegPolicy(const std::string& user);
  RegPolicy(const std::string& user, const std::string& subdir);
  // Each throws RegNotFoundException when the directory holds no
  // "Registry.pol", or when the user's name is not one plain name.

  std::vector<RegValue> getValueSet(const std::string& key) const;
  std::string getValue(const std::string& key, const std::string& name) const;
  // Every key equal to `prefix` or below it ("/" after it).
  KeyMap getSubKeys(const std::string& prefix) const;
  // The tree on standard output.
  void print() const;
  // Turns a found file's path into its key; false when it has none.
  bool convertToRegKey(std::string& path) const;

 private:
  void initUser(const std::string& user, const std::string& subdir);
  void load();

  KeyMap keys_;
  std::string mode_;
  std::string user_;
  std::string root_;
  std::string searchDir_;
};

// Appends the path of every regular file called `name` in the tree below
// `dir` (links are not followed); -1 when `dir` cannot be opened.
int SearchFile(const std::string& name, const std::string& dir, std::vector<std::string>& out);

}  // namespace GP
}  // namespace torvic

#endif
