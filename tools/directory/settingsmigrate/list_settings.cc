#include "tools/directory/settingsmigrate/list_settings.h"

#include <stdint.h>
#include <stdlib.h>

#include <iostream>

namespace settingsmigrate {

using torvic::Properties;

namespace {

void NoteOverwrite(const std::string& path) {
  if (exists(path))
    std::cerr << "Info: file \"" << path << "\" already exists, and will be overwritten.\n\n";
}

}  // namespace

void writeSetting(std::ofstream& out, const std::string& name, const std::string& value) {
  std::string line;
  Properties::putPropertyToLine(line, name, value, false);
  Properties::putLine(out, line);
}

void writeSetting(std::ofstream& out, const std::string& name, const StringList& items) {
  std::string line;
  Properties::putPropertyToLine(line, name, items, false);
  Properties::putLine(out, line);
}

std::string listFileName(const RestoreTable& restore, const std::string& reference) {
  std::string path = Properties::getFileNameFromFileReference(reference);
  auto it = restore.find(path);
  return it != restore.end() ? it->second : getBaseName(path);
}

bool readValueList(std::ostream& progress, const RestoreTable& restore, StringList& list,
                   const Properties& config, const std::string& key, const std::string& value,
                   const std::string& dir) {
  list.clear();
  if (!Properties::isFileReference(value)) {
    list = *config.getValueList(key, "");
    return true;
  }
  std::string path = dir + "/" + listFileName(restore, value);
  progress << "Reading configuration file \"" << path << "\"...\n";
  std::ifstream in(path);
  if (!in) {
    std::cerr << "Info: unable to open file.\n";
    return false;
  }
  list = *Properties::getValueList(in);
  return true;
}

bool writeListProperty(std::ostream& progress, const RestoreTable& restore, std::ofstream& out,
                       const std::string& name, const StringList& list,
                       const std::string& outputDir, const std::string& value,
                       const std::string& dir, bool rewrite, bool retain,
                       const std::string& altValue, const std::string& altDir) {
  bool useAlt = retain && Properties::isFileReference(altValue);
  const std::string& effValue = useAlt ? altValue : value;
  const std::string& effDir = useAlt ? altDir : dir;
  if (!Properties::isFileReference(effValue)) {
    writeSetting(out, name, list);
    return true;
  }
  std::string file = listFileName(restore, effValue);
  std::string source = effDir + "/" + file;
  std::string destination = outputDir + "/" + file;
  NoteOverwrite(destination);
  if (!exists(source)) {
    std::cerr << "Info: referenced file \"" << file << "\" not found at " << effDir
              << ", write file reference only.\n\n";
    writeSetting(out, name, effValue);
    return false;
  }
  bool ok = copyFile(progress, source, destination);
  if (ok && rewrite) {
    progress << "Reading configuration file \"" << source << "\"...\n";
    std::ifstream in(source);
    if (!in) {
      std::cerr << "Info: unable to open file.\n";
      ok = false;
    } else {
      // The header is read before the destination is truncated.
      std::string header, line;
      while (std::getline(in, line) && Properties::isComment(line)) header += line + "\n";
      progress << "Writing configuration file \"" << destination << "\"...\n";
      std::ofstream dst(destination, std::ios::trunc);
      if (!dst) {
        std::cerr << "Info: unable to open file.\n";
        ok = false;
      } else {
        dst << header;
        for (const std::string& item : list) {
          std::string text = item;
          Properties::escapeValue(text, true, false);
          Properties::putLine(dst, text);
        }
        dst.flush();
        if (!dst) {
          std::cerr << "Info: unable to open file.\n";
          ok = false;
        }
      }
    }
  }
  if (ok) {
    writeSetting(out, name, effValue);
    return true;
  }
  out << "# The following line is commented out because the referenced file " << file
      << " can't be opened.\n";
  std::string line;
  Properties::putPropertyToLine(line, name, effValue, false);
  Properties::putLine(out, "# " + line);
  writeSetting(out, name, list);
  return false;
}

int convertIdToRange(std::ostream& progress, const std::string& value,
                     const std::string& rangeFile) {
  const char* text = value.c_str();
  char* end = nullptr;
  long long n = strtoll(text, &end, 0);
  if (end == text) {
    std::cerr << "Warning: maxVal is not a valid numeric value!\n" << rangeFile << "\n";
    return 1;
  }
  int32_t maxVal = static_cast<int32_t>(static_cast<uint32_t>(n));
  if (maxVal <= 0) {
    std::cerr << "Warning: maxVal <=0. Skip convert id to range.\n";
    return 1;
  }
  int32_t highest = maxVal - 1;
  NoteOverwrite(rangeFile);
  std::ofstream out(rangeFile, std::ios::trunc);
  if (!out) {
    std::cerr << "Warning: unable to open output file \"" << rangeFile << "\".\n";
    return 1;
  }
  progress << "  Convert value(" << value << ") to range(0 - " << highest
           << "). Range saved into file " << rangeFile << "\n";
  out << "0 - " << highest << "\n";
  out.close();
  return 0;
}

void copyReferencedFile(std::ostream& progress, const std::string& reference,
                        const std::string& sourceDir, const std::string& outputDir) {
  std::string base = getBaseName(Properties::getFileNameFromFileReference(reference));
  copyFile(progress, sourceDir + "/" + base, outputDir + "/" + base);
}

}  // namespace settingsmigrate
