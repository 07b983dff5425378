#include "tools/directory/idrepair/idrepair_options.h"

#include <getopt.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/libmirx/logger.h"

using torvic::Logger;

namespace idrepair {

const char* const Options::kRoot[1] = {"/"};

namespace {

torvic::LoggerPtr toolLogger() { return torvic::getLogger("cli.idrepair"); }

void out(std::ostream& stream, const std::string& text) {
  TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", text.c_str());
  stream << text << "\n";
}

bool allDigits(const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

const char* boolText(bool b) { return b ? "true" : "false"; }
const char* fileText(const char* f) { return f != nullptr ? f : "0"; }

}  // namespace

bool parseIdRange(const char* text, int& low, int& high) {
  if (text == nullptr) return false;
  const char* end = text + strlen(text);
  if (allDigits(text, end)) {
    low = atoi(text);
    high = INT_MAX;
    return true;
  }
  const char* p = text;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == text || p + 1 >= end || *p != '-' || !allDigits(p + 1, end)) return false;
  int a = atoi(text), b = atoi(p + 1);
  if (b < a) return false;
  low = a;
  high = b;
  return true;
}

int ParseCommandLineOpts(int argc, char** argv, Options& options) {
  static const struct option kLong[] = {
      {"commit", no_argument, nullptr, 'c'},   {"commit-all", no_argument, nullptr, 'C'},
      {"report", required_argument, nullptr, 'r'}, {"usermap", required_argument, nullptr, 'u'},
      {"groupmap", required_argument, nullptr, 'g'}, {"id", required_argument, nullptr, 'i'},
      {"xdev", no_argument, nullptr, 'x'},     {"follow", no_argument, nullptr, 'f'},
      {"nfs", no_argument, nullptr, 'n'},      {"restart", no_argument, nullptr, 'R'},
      {"undo", no_argument, nullptr, 'U'},     {"version", no_argument, nullptr, 'v'},
      {"verbose", no_argument, nullptr, 'V'},  {"help", no_argument, nullptr, 'h'},
      {"debug", no_argument, nullptr, 'D'},    {nullptr, 0, nullptr, 0}};
  opterr = 0;
  const char* idText = nullptr;
  int c;
  while ((c = getopt_long_only(argc, argv, "cCr:u:g:i:xfnUvVhDRFBS+", kLong, nullptr)) != -1) {
    switch (c) {
      case 'c': options.commit = true; break;
      case 'C': options.commit = options.commitAll = true; break;
      case 'r': options.reportFiles = optarg; break;
      case 'u': options.userMapFile = optarg; break;
      case 'g': options.groupMapFile = optarg; break;
      case 'i': idText = optarg; break;
      case 'x': options.xdev = true; break;
      case 'f': options.follow = true; break;
      case 'n': options.nfs = true; break;
      case 'R': options.restart = true; break;
      case 'U': options.undo = true; break;
      case 'v': options.version = true; break;
      case 'V': options.verbose = true; break;
      case 'h': options.help = true; break;
      case 'D': options.debug = true; break;
      case 'F': options.preview = true; break;
      case 'B': options.showMapping = true; break;
      case 'S': options.showSkipped = true; break;
      case '+': options.showDetail = true; break;
      default: return 7;
    }
  }
  if (options.nfs && options.xdev) return 7;
  if (optind < argc) {
    options.directories = argv + optind;
    options.directoryCount = argc - optind;
  }
  if (idText != nullptr && !parseIdRange(idText, options.newIDRange[0], options.newIDRange[1])) {
    out(std::cerr, "Error: invalid id-range specification");
    return 7;
  }
  return 0;
}

void printUsage() {
  static const char* const kLines[] = {
      "usage: idrepair [options] directory...",
      "",
      "options:",
      "  -c, --commit         Commit the changes to the filesystem",
      "  -C, --commit-all     Commit the files and update passwd & group",
      "  -r, --report file    Write report of all files changed",
      "  -u, --usermap file   Name of local to zone user name map file",
      "  -g, --groupmap file  Name of local to zone group name map file",
      "  -i, --id [# | #-#]   Range of UID/GIDs to use for conflicts",
      "  -x, --xdev           Don't descend directories on other filesystems",
      "  -f, --follow         Follow symbolic links",
      "  -n, --nfs            Descend into directories on NFS filesystem.",
      "  -R, --restart        Force a restart (ignore existing log file)",
      "  -U, --undo           Undo a previous idrepair - restore old uid/gids",
      "  -V, --verbose        List files as they are processed",
      "  -v, --version        print version information",
      "  -h, --help           print this help information and exit",
      "",
  };
  for (const char* line : kLines) out(std::cout, line);
  std::cout.flush();
}

void write2DebugLog(const Options& o) {
  char buf[64];
  out(std::cerr, "Input Options:");
  out(std::cerr, "--------------------");
  out(std::cerr, std::string("commit: ") + boolText(o.commit));
  out(std::cerr, std::string("commitAll : ") + boolText(o.commitAll) + " ");
  out(std::cerr, std::string("reportFiles: ") + fileText(o.reportFiles) + " ");
  out(std::cerr, std::string("userMapFile: ") + fileText(o.userMapFile));
  out(std::cerr, std::string("groupMapFile: ") + fileText(o.groupMapFile) + " ");
  snprintf(buf, sizeof buf, "newIDRange: %ld ..%ld", static_cast<long>(o.newIDRange[0]),
           static_cast<long>(o.newIDRange[1]));
  out(std::cerr, buf);
  out(std::cerr, std::string("follow: ") + boolText(o.follow) + " ");
  out(std::cerr, std::string("xdev: ") + boolText(o.xdev) + " ");
  out(std::cerr, std::string("restart: ") + boolText(o.restart));
  out(std::cerr, std::string("undo: ") + boolText(o.undo) + " ");
  out(std::cerr, std::string("debug:  ") + boolText(o.debug));
  out(std::cerr, std::string("verbose: ") + boolText(o.verbose) + " ");
  out(std::cerr, "directories (" + std::to_string(o.directoryCount) + ")");
  for (int i = 0; i < o.directoryCount; ++i) out(std::cerr, std::string("   ") + o.directories[i]);
}

std::string& absolutePath(std::string& path) {
  if (!path.empty() && path[0] != '/') {
    char cwd[4096] = {0};
    if (getcwd(cwd, sizeof cwd - 1) != nullptr) {
      std::string dir = cwd;
      if (dir.empty() || dir.back() != '/') dir += '/';
      path = dir + path;
    }
  }
  cleanPath(path);
  return path;
}

void cleanPath(std::string& path) {
  size_t pos;
  while ((pos = path.find("/./")) != std::string::npos) path.replace(pos, 3, "/");
  if (path.compare(0, 2, "./") == 0) path.erase(0, 2);
  if (path == "/.")
    path = "/";
  else if (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0)
    path.erase(path.size() - 2);
  while ((pos = path.find("/../")) != std::string::npos) {
    if (pos == 0) {
      path.erase(0, 3);
      continue;
    }
    size_t slash = path.rfind('/', pos - 1);
    if (slash == std::string::npos)
      path.erase(0, pos + 4);
    else
      path.erase(slash + 1, pos + 4 - (slash + 1));
  }
  if (path.size() >= 4 && path.compare(path.size() - 3, 3, "/..") == 0) {
    size_t slash = path.rfind('/', path.size() - 4);
    if (slash == 0)
      path.erase(1);
    else if (slash == std::string::npos)
      path.clear();
    else
      path.erase(slash);
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

int loadNameMap(const char* path, std::map<std::string, std::string>& map) {
  if (path == nullptr) return 0;
  std::ifstream in(path);
  if (!in.is_open()) return 6;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string local, zone;
    if (words >> local >> zone) map[local] = zone;
  }
  return in.bad() ? 6 : 0;
}

}  // namespace idrepair
