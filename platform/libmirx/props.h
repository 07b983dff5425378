// Settings of the directory-client programs.
//
// torvic::Properties holds the settings of one configuration file, read by the
// auditing framework's properties (zolt::Properties over the procedural
// reader), with the same typed getters. A reload reads the file into a new
// snapshot and swaps it in, so readers never see a half-loaded map and a key
// removed from the file is gone afterwards. Every getter returns a copy.
//
// Bad input is skipped and logged at WARN on "util.properties": a line longer
// than MAX_SETTING_LINE bytes (its key reads as unset), a line without a key,
// and a "file:" list whose file is missing or fails the trust checks (the list
// reads as empty).
//
// torvic::Props() is the process-wide instance over "/etc/ostrel/ostrel.conf".
// Its loads are also merged into the framework's own process settings
// (zolt::Props()), which drive the log destination and the persisted-setting
// overrides, so a directory-client program configures both from one file.
#ifndef OSTREL_PLATFORM_LIBMIRX_PROPS_H
#define OSTREL_PLATFORM_LIBMIRX_PROPS_H

#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "ulmo/daemon_paths.h"
#include "zolt/properties.h"

namespace torvic {

// The longest setting line, continuation lines included.
constexpr size_t MAX_SETTING_LINE = 32768;

class Properties {
 public:
  // Loads `path` at once; a missing or refused file leaves isLoaded() false
  // and every getter at its default.
  explicit Properties(const std::string& path, bool debugList = false);
  // The same with `expand` choosing whether "$NAME" references in values are
  // expanded (true) or kept, marked, so that escapeValue writes them back as
  // they stood (false).
  Properties(const std::string& path, bool expand, bool debugList);
  // An empty object, not loaded, to be filled by load(std::istream&).
  struct Unloaded {};
  Properties(Unloaded, bool expand);
  Properties(const Properties&) = delete;
  Properties& operator=(const Properties&) = delete;

  // Reads the file again; returns isLoaded().
  bool reload();
  // Replaces the settings by those read from `in` to its end; returns
  // isLoaded(), false when the stream could not be read.
  bool load(std::istream& in, bool expand);
  bool isLoaded() const;
  const std::string& path() const { return path_; }

  std::string getProperty(const std::string& key) const;
  std::string getProperty(const std::string& key, const std::string& def) const;
  int getInt(const std::string& key, int def) const;
  unsigned int getUInt(const std::string& key, unsigned int def) const;
  bool getBool(const std::string& key, bool def) const;
  // Seconds. `unit` ('s', 'm', 'h', 'd') applies to `def` and to bare numbers
  // in the file; a value may carry its own unit ("90s", "2h").
  long getTime(const std::string& key, char unit, unsigned int def) const;
  std::shared_ptr<const std::list<std::string>> getValueList(const std::string& key,
                                                             const std::string& def) const;
  // The key is set, even to an empty value (an over-long line counts as
  // unset).
  bool keyExists(const std::string& key) const;
  // Every setting with its value, in key order (over-long lines left out).
  zolt::PropertyMap entries() const;
  // In memory only, until the next reload.
  void setProperty(const std::string& key, const std::string& value);
  // The key set to a list value whose items read back as given: blanks,
  // ":", "\\" and line ends inside an item are escaped (and "$" with
  // `escapeDollar`). In memory, until saveProperty.
  void setValueList(const std::string& key, const std::list<std::string>& items,
                    bool escapeDollar);
  // Removes the key (in memory, until saveProperty); false when it was not
  // set.
  bool deleteProperty(const std::string& key);
  // Writes the keys set and deleted since the load back to `path` through
  // one atomic replacement, other lines kept; throws torvic::IOException
  // when the file cannot be written.
  void saveProperty(const std::string& path);
  // setProperty when the key's value is empty or unset, in one step.
  void setPropertyIfNotSet(const std::string& key, const std::string& value);

  // Comment lines of a settings file: empty, or starting with '#' or '!'.
  static bool isComment(char c) { return c == '#' || c == '!'; }
  static bool isComment(const std::string& line) { return line.empty() || isComment(line[0]); }
  // Writes `line` and an end of line (for the tools that edit settings).
  static void putLine(std::ofstream& out, const std::string& line) { out << line << '\n'; }

  // The line syntax of the loader, for tools that walk a settings file line
  // by line.
  //
  // Reads the next logical line: a physical line without its end, joined
  // with the following ones while it ends in an odd number of backslashes
  // (the last backslash becomes a blank), as the loader does. Comment lines
  // are joined too unless `commentsExempt`. `physical` receives the physical
  // lines as they stood, each with its line end. False at the end of the
  // stream; a last line without a line end is still read and leaves the
  // stream good, so that only the call after it fails.
  static bool getLine(std::istream& in, std::string& line, std::string& physical,
                      bool commentsExempt);
  // The setting of a logical line as the loader reads it: the name up to the
  // first unescaped blank, ":" or "=", unescaped; the value with its white
  // space normalised and its escapes and enclosing quotes removed ("$NAME"
  // kept, marked, as by a load that does not expand). False for a comment, a
  // blank line, an empty name and a name without a separator after it.
  static bool getPropertyFromLine(const std::string& line, std::string& key, std::string& value);
  // A setting line that the loader reads back as `key` with `value` (or with
  // the list `items`, written inline), escaped by escapeValue.
  static void putPropertyToLine(std::string& line, const std::string& key,
                                const std::string& value, bool escapeDollar);
  static void putPropertyToLine(std::string& line, const std::string& key,
                                const std::list<std::string>& items, bool escapeDollar);
  // Escapes `text` in place for writing: quotes, backslashes and control
  // characters, commas outside the quotes that a blank brings; "$" escaped
  // with `escapeDollar`, else "$NAME" references marked by a load without
  // expansion written back as "$NAME" (`keepMarked` keeps the marks).
  static void escapeValue(std::string& text, bool escapeDollar, bool keepMarked);
  // A "file:" list reference (backslashes skipped), and the path it names
  // (escapes removed, trimmed).
  static bool isFileReference(const std::string& value);
  static std::string getFileNameFromFileReference(const std::string& value);
  // The items of a list file read from `in` as the loader reads a "file:"
  // list: items separated by commas or white space, lines that are empty or
  // start with "#" or "!" skipped, a line wholly in quotes unquoted.
  static std::shared_ptr<const std::list<std::string>> getValueList(std::istream& in);

 private:
  struct Snapshot {
    std::shared_ptr<zolt::Properties> props;
    // Keys of over-long lines: read as unset.
    std::set<std::string, zolt::StringCaseLessThan> skipped;
  };
  std::shared_ptr<const Snapshot> snapshot() const;
  // The getter's view of one key: empty when skipped.
  std::string value(const Snapshot& s, const std::string& key) const;
  // Requires mtx_.
  void setLocked(const std::string& key, const std::string& value);

  const std::string path_;
  const bool debugList_;
  bool expand_ = true;
  mutable std::mutex mtx_;
  std::shared_ptr<const Snapshot> current_;
};

// Whether a setting's key names a password, secret or key (ignoring case):
// the value of such a setting is shown as "****", never as it stands.
bool IsSecretSetting(const std::string& key);

// The process-wide settings; `reload` reads the file again.
Properties& Props(bool debugList = false, bool reload = false);

}  // namespace torvic

#endif
