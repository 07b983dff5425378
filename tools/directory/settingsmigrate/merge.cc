#include "tools/directory/settingsmigrate/merge.h"

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>
#include <memory>

#include "platform/libmirx/util.h"

namespace settingsmigrate {

using torvic::Properties;
using zolt::PropertyMap;

namespace {

// One configuration of the merge with its messages' label and directory.
struct Config {
  const Properties* props = nullptr;
  PropertyMap entries;
  std::string label;
  std::string dir;
};

std::string Items(const StringList& list) {
  std::string out;
  for (const std::string& item : list) out += " " + item;
  return out;
}

bool Find(const PropertyMap& map, const std::string& key, std::string& value) {
  auto it = map.find(key);
  if (it == map.end()) return false;
  value = it->second;
  return true;
}

void PrintReferences(std::ostream& progress, const PropertyMap& entries) {
  for (const auto& kv : entries)
    if (Properties::isFileReference(kv.second))
      progress << "  file: " << Properties::getFileNameFromFileReference(kv.second) << "\n";
}

// A configuration file loaded by path; false (with the error) when it
// cannot be read.
bool LoadByPath(std::ostream& progress, const std::string& path,
                std::unique_ptr<Properties>& props) {
  props.reset(new Properties(path, false, false));
  if (!props->isLoaded()) {
    std::cerr << "Error: Cannot read file \"" << path << "\".\n";
    return false;
  }
  progress << "Reading \"" << path << "\"...\n";
  PrintReferences(progress, props->entries());
  return true;
}

bool LoadByStream(std::ostream& progress, const std::string& path,
                  std::unique_ptr<Properties>& props) {
  props.reset(new Properties(Properties::Unloaded(), true));
  std::ifstream in(path);
  if (!in || !props->load(in, false)) {
    std::cerr << "Error: Cannot read file \"" << path << "\".\n";
    return false;
  }
  progress << "Reading \"" << path << "\"...\n";
  PrintReferences(progress, props->entries());
  return true;
}

StringList MergeLists(const StringList& first, const StringList& second) {
  StringList out = first;
  for (const std::string& item : second) {
    bool held = false;
    for (const std::string& f : first) held = held || f == item;
    if (!held) out.push_back(item);
  }
  return out;
}

bool SameListItems(const StringList& first, const StringList& second) {
  if (first.size() != second.size()) return false;
  for (const std::string& item : second) {
    bool held = false;
    for (const std::string& f : first) held = held || f == item;
    if (!held) return false;
  }
  return true;
}

template <typename Table>
bool Has(const Table& table, const std::string& name) {
  return table.find(name) != table.end();
}

// The walk of the skeleton and the append, over the state of one merge.
class Walk {
 public:
  Walk(std::ostream& progress, const Rules& rules, const MergeSettings& run, Config& skeleton,
       Config& other, Config* defaults, std::ofstream& out, bool mergeList)
      : progress_(progress),
        rules_(rules),
        run_(run),
        skeleton_(skeleton),
        other_(other),
        defaults_(defaults),
        out_(out),
        mergeList_(mergeList),
        commentedOut_(Properties::Unloaded(), true) {}

  void lines(std::istream& in, const PropertyMap& pending);
  void append();

 private:
  void line(const std::string& logical, const std::string& physical);
  void writePhysical(const std::string& physical, bool commentOut, const std::string& remark);

  std::ostream& progress_;
  const Rules& rules_;
  const MergeSettings& run_;
  Config& skeleton_;
  Config& other_;
  Config* defaults_;
  std::ofstream& out_;
  const bool mergeList_;
  Properties commentedOut_;
  PropertyMap pending_;
  std::map<std::string, int> written_;
};

void Walk::lines(std::istream& in, const PropertyMap& pending) {
  pending_ = pending;
  for (const auto& kv : pending_) written_[torvic::lower(kv.first)] = 0;
  std::string logical, physical;
  while (Properties::getLine(in, logical, physical, true) && in.good()) line(logical, physical);
}

void Walk::line(const std::string& logical, const std::string& physical) {
  const bool commented = Properties::isComment(logical);
  std::string text = logical;
  if (commented) {
    size_t n = 0;
    while (n < text.size() && Properties::isComment(text[n])) ++n;
    text.erase(0, n);
  }
  std::string name, value;
  bool setting = Properties::getPropertyFromLine(text, name, value);
  if (setting && commented && name.find('.') == std::string::npos) {
    // Prose after a comment sign is no setting: an undotted name counts only
    // when a colon or an equals sign follows it.
    size_t at = text.find(name);
    setting = false;
    if (at != std::string::npos) {
      size_t j = at + name.size();
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
      setting = j < text.size() && (text[j] == ':' || text[j] == '=');
    }
  }
  if (!setting) {
    writePhysical(physical, false, "");
    return;
  }

  const Properties* source = skeleton_.props;
  std::string label = skeleton_.label;
  if (commented) {
    std::string defaultValue;
    bool fromDefaults = run_.useDefaults && defaults_ != nullptr &&
                        Find(defaults_->entries, name, defaultValue);
    std::string reference = fromDefaults ? defaultValue : value;
    if (fromDefaults) {
      source = defaults_->props;
      label = "program-default";
      value = defaultValue;
    } else {
      value.clear();
      commentedOut_.setProperty(name, "");
      source = &commentedOut_;
      label = "commented-out";
    }
    if (!run_.useCustom && Properties::isFileReference(reference)) {
      progress_ << "FOUND (default file reference): " << reference << "\n";
      copyReferencedFile(progress_, reference, run_.customDir, run_.outDir);
    }
  }

  std::string outName = name, lookup = name, remark;
  bool commentOut = false, nameChange = false, ignored = false;
  if (run_.useCustom) {
    auto obsolete = rules_.obsolete.find(name);
    if (obsolete != rules_.obsolete.end()) {
      remark = obsolete->second;
      progress_ << "FOUND (obsolete property): " << name << "\n"
                << "REMARK (remove property): " << name << "\n";
      commentOut = true;
    }
    auto renamed = rules_.oldToNew.find(name);
    if (renamed != rules_.oldToNew.end()) {
      progress_ << "FOUND (property name mapping): " << name << " -> " << renamed->second << "\n";
      outName = lookup = renamed->second;
      nameChange = true;
    }
    if (Has(rules_.ignore, name)) {
      progress_ << "FOUND (ignore property): " << name << "\n";
      ignored = true;
    }
    auto range = rules_.idToRange.find(name);
    if (range != rules_.idToRange.end()) {
      progress_ << "FOUND (id2range property): " << name << "\n";
      commentOut = true;
      if (convertIdToRange(progress_, value, range->second) != 0)
        std::cerr << "SKIP (range property): " << name << "\n";
    }
  } else {
    auto renamed = rules_.newToOld.find(name);
    if (renamed != rules_.newToOld.end()) {
      progress_ << "FOUND (property name mapping): " << name << " <- " << renamed->second << "\n";
      lookup = renamed->second;
    }
  }

  auto entry = pending_.find(lookup);
  if (entry == pending_.end()) {
    auto retry = pending_.find(outName);
    if (retry != pending_.end()) {
      progress_ << "RETRY (using new name): " << lookup << " -> " << outName << "\n";
      lookup = outName;
      entry = retry;
    }
  }

  bool keep = true;
  if (!commentOut && entry != pending_.end()) {
    const std::string& pendingValue = entry->second;
    if (written_[torvic::lower(entry->first)] != 0) {
      // A later line of a setting that an earlier line took.
      if (!commented) commentOut = true;
    } else if (rules_.isListProperty(outName)) {
      StringList otherList, skeletonList, result;
      readValueList(progress_, rules_.restore, otherList, *other_.props, lookup, pendingValue,
                    other_.dir);
      readValueList(progress_, rules_.restore, skeletonList, *source, name, value,
                    skeleton_.dir);
      if (mergeList_) {
        progress_ << "UPDATE (merge list): " << outName << "\n";
        result = MergeLists(skeletonList, otherList);
        keep = false;
      } else if (!run_.useCustom || ignored) {
        progress_ << "UPDATE (replace list): " << outName << "\n";
        result = otherList;
        keep = false;
      } else {
        progress_ << "UPDATE (keep list): " << outName << "\n"
                  << "  " << label << ":" << Items(skeletonList) << "\n";
      }
      if (!keep) {
        progress_ << "  " << label << ":" << Items(skeletonList) << "\n"
                  << "  " << other_.label << ":" << Items(otherList) << "\n"
                  << "  output:" << Items(result) << "\n";
        writeListProperty(progress_, rules_.restore, out_, outName, result, run_.outDir, value,
                          skeleton_.dir, true, run_.retain, pendingValue, other_.dir);
      }
    } else if (!run_.useCustom || ignored) {
      progress_ << "UPDATE (replace value): " << outName << "\n"
                << "  " << label << ": " << value << "\n"
                << "  " << other_.label << ": " << pendingValue << "\n"
                << "  output: " << pendingValue << "\n";
      writeSetting(out_, outName, pendingValue);
      keep = false;
    } else {
      progress_ << "UPDATE (keep value): " << outName << "\n"
                << "  " << label << ": " << value << "\n";
    }
  }

  if (keep && !commentOut && !commented && nameChange) {
    progress_ << "UPDATE (new property name): " << outName << " <- " << name << "\n";
    if (rules_.isListProperty(outName)) {
      StringList list;
      readValueList(progress_, rules_.restore, list, *source, name, value, skeleton_.dir);
      writeListProperty(progress_, rules_.restore, out_, outName, list, run_.outDir, value,
                        skeleton_.dir, false, false, value, skeleton_.dir);
    } else {
      writeSetting(out_, outName, value);
    }
    keep = false;
  }
  if (keep && !commentOut && Properties::isFileReference(value))
    copyReferencedFile(progress_, value, skeleton_.dir, run_.outDir);
  if (Has(pending_, lookup)) ++written_[torvic::lower(pending_.find(lookup)->first)];
  if (keep || commentOut) writePhysical(physical, commentOut, remark);
}

void Walk::writePhysical(const std::string& physical, bool commentOut, const std::string& remark) {
  if (commentOut && !remark.empty()) {
    std::string lines = "# ";
    for (char c : remark) lines += c == '\n' ? std::string("\n# ") : std::string(1, c);
    out_ << lines << "\n";
  }
  size_t at = 0;
  while (at < physical.size()) {
    size_t end = physical.find('\n', at);
    std::string one = physical.substr(at, end == std::string::npos ? std::string::npos : end - at);
    out_ << (commentOut ? "# " : "") << one << "\n";
    if (end == std::string::npos) break;
    at = end + 1;
  }
}

void Walk::append() {
  for (const auto& kv : pending_) {
    if (written_[torvic::lower(kv.first)] != 0) continue;
    const std::string& key = kv.first;
    const std::string& value = kv.second;
    std::string name = key;
    if (run_.useCustom) {
      auto renamed = rules_.newToOld.find(key);
      if (renamed != rules_.newToOld.end())
        progress_ << "FOUND (property name mapping): " << key << " <- " << renamed->second << "\n";
    } else {
      auto renamed = rules_.oldToNew.find(key);
      if (renamed != rules_.oldToNew.end()) {
        progress_ << "FOUND (property name mapping): " << key << " -> " << renamed->second << "\n";
        name = renamed->second;
      }
      auto range = rules_.idToRange.find(key);
      if (range != rules_.idToRange.end()) {
        progress_ << "FOUND (id2range property): " << key << "\n";
        if (convertIdToRange(progress_, value, range->second) != 0)
          std::cerr << "Warning: SKIP (range property): " << value << "\n";
        continue;
      }
    }
    if (rules_.isListProperty(name)) {
      StringList list;
      readValueList(progress_, rules_.restore, list, *other_.props, key, value, other_.dir);
      progress_ << "APPEND (new list): " << name << "\n"
                << "  output:" << Items(list) << "\n";
      writeListProperty(progress_, rules_.restore, out_, name, list, run_.outDir, value,
                        other_.dir, false, false, value, other_.dir);
    } else {
      progress_ << "APPEND (new value): " << name << "\n"
                << "  output: " << value << "\n";
      writeSetting(out_, name, value);
    }
  }
}

}  // namespace

int merge(std::ostream& progress, const Rules& rules, const MergeSettings& run) {
  const std::string customPath = run.customDir + "/" + run.customBase;
  const std::string newPath = run.newDir + "/" + run.newBase;
  const std::string outPath = run.outDir + "/" + run.outBase;
  std::unique_ptr<Properties> customProps, newProps, defaultsProps, oldProps;

  if (!LoadByPath(progress, customPath, customProps)) return EXIT_READ_INPUT;
  bool mergeList = customProps->getBool("upgrade.merge.list", true);
  progress << "  merge list: " << (mergeList ? 1 : 0) << "\n";
  if (!LoadByPath(progress, newPath, newProps)) return EXIT_READ_INPUT;
  if (!run.defaultsPath.empty() && !LoadByStream(progress, run.defaultsPath, defaultsProps))
    return EXIT_READ_INPUT;
  if (run.useOld && !LoadByStream(progress, run.oldDir + "/" + run.oldBase, oldProps))
    return EXIT_READ_INPUT;

  Config custom{customProps.get(), customProps->entries(), "custom", run.customDir};
  Config fresh{newProps.get(), newProps->entries(), "new-default", run.newDir};
  Config defaults;
  if (defaultsProps) defaults = Config{defaultsProps.get(), defaultsProps->entries(),
                                       "program-default", ""};
  Config old;
  if (oldProps) old = Config{oldProps.get(), oldProps->entries(), "old-default", run.oldDir};

  Config& skeleton = run.useCustom ? custom : fresh;
  Config& other = run.useCustom ? fresh : custom;
  Config& base = run.useCustom ? custom : (run.useOld ? old : fresh);
  const std::map<std::string, std::string>& toBase = run.useCustom ? rules.newToOld : rules.oldToNew;

  progress << "\n"
           << (run.useCustom ? "Use customized configuration as skeleton"
                             : "Use new default configuration as skeleton")
           << "\n"
           << (run.useCustom ? "Comparing with new default configuration..."
                             : "Comparing with customized configuration...")
           << "\n\n";

  PropertyMap modified, added, missing;
  if (!other.entries.empty()) {
    if (run.useOld) progress << "Use old default configuration for comparison\n";
    for (const auto& kv : other.entries) {
      const std::string& key = kv.first;
      const std::string& value = kv.second;
      std::string baseName = key;
      if (!run.useOld) {
        auto renamed = toBase.find(key);
        if (renamed != toBase.end()) baseName = renamed->second;
      }
      std::string baseValue, label;
      const Config* where = nullptr;
      if (Find(base.entries, baseName, baseValue)) {
        where = &base;
        label = base.label;
      } else if (run.useDefaults && defaultsProps && !run.useOld &&
                 Find(defaults.entries, baseName, baseValue)) {
        where = &defaults;
        label = "program-default";
      }
      if (where != nullptr && rules.isListProperty(key)) {
        StringList otherList, baseList;
        bool ok = readValueList(progress, rules.restore, otherList, *other.props, key, value,
                                other.dir);
        ok = readValueList(progress, rules.restore, baseList, *where->props, baseName, baseValue,
                           run.useOld ? run.oldDir : skeleton.dir) && ok;
        if (!ok || !SameListItems(otherList, baseList)) {
          progress << "MODIFIED (list): " << key << "\n"
                   << "  " << label << ":" << Items(baseList) << "\n"
                   << "  " << other.label << ":" << Items(otherList) << "\n";
          modified.emplace(key, value);
        }
      } else if (where != nullptr) {
        if (value != baseValue) {
          progress << "MODIFIED (value): " << key << "\n"
                   << "  " << label << ": " << baseValue << "\n"
                   << "  " << other.label << ": " << value << "\n";
          modified.emplace(key, value);
        }
      } else {
        progress << "ADDED: " << key << "\n"
                 << "  " << other.label << ": " << value << "\n";
        added.emplace(key, value);
      }
      std::string ignoredValue;
      if (run.useOld && !Find(fresh.entries, key, ignoredValue)) {
        progress << "MISSING IN NEW CONF: " << key << "\n"
                 << "  " << other.label << ": " << value << "\n";
        missing.emplace(key, value);
      }
    }
  }
  progress << "\n";

  auto copyDirectories = [&] {
    progress << "Copy configuration files in custom directory...\n\n";
    copyDirectoryFiles(progress, run.customDir, run.outDir);
    progress << "\nCopy configuration files in new directory...\n\n";
    copyDirectoryFiles(progress, run.newDir, run.outDir);
    progress << "\n";
  };

  if (modified.empty() && added.empty()) {
    progress << "No differences between customized and default configurations...\n\n";
    copyDirectories();
    copyFile(progress, newPath, outPath);
    if (access(outPath.c_str(), R_OK) != 0) {
      std::cerr << "Error: unable to create config file \"" << outPath << "\".\n";
      return EXIT_CREATE_OUTPUT;
    }
    return EXIT_OK;
  }
  copyDirectories();

  std::ofstream out(outPath, std::ios::trunc);
  if (!out) {
    std::cerr << "Error: unable to open output file \"" << outPath << "\".\n";
    return EXIT_OPEN_OUTPUT;
  }
  progress << "Going through skeleton configuration...\n\n";

  PropertyMap pending = modified;
  pending.insert(added.begin(), added.end());
  pending.insert(missing.begin(), missing.end());
  if (!run.useCustom) {
    for (const auto& kv : rules.obsolete) {
      if (pending.erase(kv.first) != 0)
        progress << "FOUND (obsolete property): " << kv.first << " - Removing\n";
    }
    for (const std::string& name : rules.ignore) {
      if (pending.erase(name) != 0)
        progress << "FOUND (ignore property): " << name << " - Removing\n";
    }
  }

  std::ifstream in(skeleton.dir + "/" + (run.useCustom ? run.customBase : run.newBase));
  if (!in) {
    std::cerr << "Error: unable to open file.\n";
    return EXIT_READ_INPUT;
  }
  Walk walk(progress, rules, run, skeleton, other, defaultsProps ? &defaults : nullptr, out,
            mergeList);
  walk.lines(in, pending);
  walk.append();
  return EXIT_OK;
}

}  // namespace settingsmigrate
