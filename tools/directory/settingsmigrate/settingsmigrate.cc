// settingsmigrate: carries the settings an administrator changed in the old
// version's configuration file into the new version's default file (merge),
// saves the list files the configuration references outside its directory
// (-B), and copies them back after a merge (-R).
#include <getopt.h>

#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/libmirx/props.h"
#include "tools/directory/settingsmigrate/file_ops.h"
#include "tools/directory/settingsmigrate/merge.h"
#include "tools/directory/settingsmigrate/rules.h"

namespace {

using namespace settingsmigrate;
using torvic::Properties;

constexpr const char* kVersion = "Ostrel 5.7.0-209";
constexpr const char* kRuleFile = "/etc/ostrel/settingsmigrate.conf";

void printText() {
  const std::string pad(27, ' ');
  std::cout << "usage: settingsmigrate [options] <custom_conf> <new_conf> [output_conf]\n"
            << "       settingsmigrate -B <custom_conf> <rfc_map>\n"
            << "\n"
            << "where:\n"
            << "  custom_conf              Customer's configuration file for old version\n"
            << "  new_conf                 Default configuration file for new version\n"
            << "  output_conf              Output configuration file for new version\n"
            << "  rfc_map                  Reference file mappings\n"
            << "\n"
            << "options:\n"
            << "  -c, --config conf        Configuration file for settingsmigrate\n"
            << "  -o, --old old_conf       Default configuration file for old version\n"
            << "  -u, --custom             Use <custom_conf> as the skeleton,\n"
            << pad << "this option cannot be used with --old option\n"
            << "  -r, --retain             Retain files and references in <custom_conf>\n"
            << "\n"
            << "  -d, --default def_conf   Program default values file\n"
            << "  -B, --backup             Back up the reference files in <custom_conf>.\n"
            << pad << "All files are copied to the <rfc_map> directory\n"
            << pad << "and the <rfc_map> file contains the mappings of\n"
            << pad << "the reference files.\n"
            << "  -R, --restore rfc_map    When upgrading configuration files, restore\n"
            << pad << "the <custom_conf> reference files with the\n"
            << pad << "mappings in the <rfc_map>.\n"
            << "  -h, --help               Print usage\n"
            << "  -v, --version            Print version information\n"
            << "\n";
}

void noteOverwrite(const std::string& path) {
  if (exists(path))
    std::cerr << "Info: file \"" << path << "\" already exists, and will be overwritten.\n\n";
}

// The first backup name "<base>.<n>" free in `dir` and not chosen before in
// this run (a failed copy leaves its name free on disk).
std::string backupName(const std::string& dir, const std::string& base,
                       std::set<std::string>& chosen) {
  for (unsigned n = 1;; ++n) {
    std::string name = base + "." + std::to_string(n);
    if (!exists(dir + "/" + name) && chosen.insert(name).second) return name;
  }
}

int backupReferenceFile(const std::string& customFile, const std::string& mapFile) {
  std::string customDir, customBase, mapDir, mapBase;
  splitPath(customFile, customDir, customBase);
  splitPath(mapFile, mapDir, mapBase);
  const std::string mapPath = mapDir + "/" + mapBase;
  noteOverwrite(mapPath);
  std::ofstream map(mapPath, std::ios::trunc);
  if (!map) {
    std::cerr << "Error: unable to open output file \"" << mapPath << "\".\n";
    return EXIT_OPEN_OUTPUT;
  }
  const std::string customPath = customDir + "/" + customBase;
  Properties custom(customPath, false, false);
  if (!custom.isLoaded()) {
    std::cerr << "Error: Cannot read custom file \"" << customPath << "\".\n";
    return EXIT_READ_INPUT;
  }
  std::cout << "\nLoading reference files: \n";
  std::map<std::string, std::string> recorded;  // full path to base name
  for (const auto& kv : custom.entries()) {
    if (!Properties::isFileReference(kv.second)) continue;
    std::string dir, base;
    splitPath(Properties::getFileNameFromFileReference(kv.second), dir, base);
    const std::string full = dir + "/" + base;
    std::cout << "Found(reference file): " << full << "\n";
    if (dir == customDir) {
      std::cout << "Skip(custom directory): " << dir << "\n";
    } else if (recorded.count(full)) {
      std::cout << "Skip(duplicate reference file): " << full << "\n";
    } else {
      std::cout << "Record(different directory): " << dir << "\n";
      recorded.emplace(full, base);
    }
  }
  std::cout << "\nBack up reference files: \n";
  map << "reference.pairs.map: ";
  std::set<std::string> chosen;
  for (const auto& kv : recorded) {
    const std::string name = backupName(mapDir, kv.second, chosen);
    const std::string backup = mapDir + "/" + name;
    std::cout << "Back up \"" << kv.first << "\" to \"" << backup << "\".\n";
    if (!copyFile(std::cout, kv.first, backup))
      std::cerr << "Error: unable to copy from \"" << kv.first << "\" to \"" << backup
                << "\".\n";
    map << " \\\n\t" << name << "/" << kv.first;
  }
  map << "\n";
  map.close();
  if (!map) {
    std::cerr << "Error: unable to open output file \"" << mapPath << "\".\n";
    return EXIT_OPEN_OUTPUT;
  }
  return EXIT_OK;
}

int restoreReferenceFile(const RestoreTable& restore, const std::string& outputFile) {
  std::string outDir, outBase;
  splitPath(outputFile, outDir, outBase);
  for (const auto& kv : restore) {
    const std::string source = outDir + "/" + kv.second;
    std::cout << "Restore reference files: " << kv.first << "\n";
    if (!copyFile(std::cout, source, kv.first))
      std::cerr << "Error: unable to copy from \"" << source << "\" to \"" << kv.first
                << "\".\n";
  }
  return EXIT_OK;
}

int usageError(const char* message) {
  std::cerr << message << "\n";
  printText();
  return EXIT_USAGE;
}

int run(int argc, char** argv) {
  static const struct option kLong[] = {
      {"config", required_argument, nullptr, 'c'}, {"old", required_argument, nullptr, 'o'},
      {"custom", no_argument, nullptr, 'u'},       {"retain", no_argument, nullptr, 'r'},
      {"default", required_argument, nullptr, 'd'}, {"backup", no_argument, nullptr, 'B'},
      {"restore", required_argument, nullptr, 'R'}, {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'v'},      {nullptr, 0, nullptr, 0}};
  std::string ruleFile = kRuleFile, oldPath, defaultsPath, mapPath;
  bool useCustom = false, retain = false, useDefaults = false, backup = false, restore = false;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "c:o:urd:BR:hv", kLong, nullptr)) != -1) {
    switch (c) {
      case 'c': ruleFile = optarg; break;
      case 'o': oldPath = optarg; break;
      case 'u': useCustom = true; break;
      case 'r': retain = true; break;
      case 'd': defaultsPath = optarg; useDefaults = true; break;
      case 'B': backup = true; break;
      case 'R': mapPath = optarg; restore = true; break;
      case 'h': printText(); return EXIT_OK;
      case 'v': std::cout << kVersion << "\n"; return EXIT_OK;
      default:
        std::cout << "Invalid option " << argv[optind - 1] << "\n";
        printText();
        return EXIT_USAGE;
    }
  }
  Rules rules;
  if (!ruleFile.empty()) {
    Properties conf(ruleFile, true, false);
    if (!conf.isLoaded()) {
      std::cerr << "Error: unable to open config file \"" << ruleFile << "\".\n";
      return EXIT_OPEN_OUTPUT;
    }
    rules.load(conf);
  }
  if (restore) {
    Properties map(mapPath, true, false);
    if (!map.isLoaded()) {
      std::cerr << "Error: unable to open reference map \"" << mapPath << "\".\n";
      return EXIT_OPEN_OUTPUT;
    }
    rules.loadReferenceMap(map);
  }
  if (backup && restore)
    return usageError("Error: cannot use option -B(backup) and -R(restore) at the same time");
  std::vector<std::string> args(argv + optind, argv + argc);
  if (backup) {
    if (args.size() < 2) return usageError("Error: too few non-option arguments.");
    if (args.size() > 2)
      return usageError(
          "Error: too many non-option arguments.\n"
          "Only conf_file and output_conf are needed for option -B.");
    return backupReferenceFile(args[0], args[1]);
  }
  if (args.size() < 2) return usageError("Error: too few non-option arguments.");
  if (args.size() > 3) return usageError("Error: too many non-option arguments.");

  MergeSettings settings;
  splitPath(args[0], settings.customDir, settings.customBase);
  splitPath(args[1], settings.newDir, settings.newBase);
  splitPath(args.size() > 2 ? args[2] : std::string("ostrel.conf"), settings.outDir,
            settings.outBase);
  settings.useOld = !oldPath.empty();
  if (settings.useOld) splitPath(oldPath, settings.oldDir, settings.oldBase);
  settings.useCustom = useCustom;
  settings.retain = retain && !useCustom;
  settings.defaultsPath = defaultsPath;
  settings.useDefaults = useDefaults;
  if (useCustom && settings.useOld) {
    std::cerr << "Error: cannot use -u (--custom) and -o (--old) options at the same time.\n";
    return EXIT_USAGE;
  }
  if (useCustom && useDefaults) {
    std::cerr << "Error: cannot use -u (--custom) and -d (--default) options at the same time.\n";
    return EXIT_USAGE;
  }
  // Directories are told apart by what they name on disk as well as by
  // their text: "/etc/x/." and "/etc/x" are one directory, and writing the
  // output there would truncate an input file of the same name.
  std::vector<std::string> dirs = {settings.customDir, settings.newDir, settings.outDir};
  bool same = sameDirectory(dirs[0], dirs[1]) || sameDirectory(dirs[0], dirs[2]) ||
              sameDirectory(dirs[1], dirs[2]);
  for (const std::string& d : dirs) same = same || (settings.useOld && sameDirectory(d, settings.oldDir));
  if (same) {
    std::cerr << "Error: base directories cannot be the same.\n";
    return EXIT_SAME_DIRECTORY;
  }
  const std::string outPath = settings.outDir + "/" + settings.outBase;
  noteOverwrite(outPath);
  {
    std::ofstream out(outPath, std::ios::trunc);
    if (!out) {
      std::cerr << "Error: unable to open output file \"" << outPath << "\".\n";
      return EXIT_OPEN_OUTPUT;
    }
  }
  int rc = merge(std::cout, rules, settings);
  if (rc != EXIT_OK) return rc;
  if (restore) return restoreReferenceFile(rules.restore, outPath);
  return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
  int rc = run(argc, argv);
  std::cout.flush();
  return rc;
}
