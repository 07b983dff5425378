// idrepair's command line: the option record, the new-id range, the usage
// text and the option echo, the clean-up of the directory arguments and the
// local-to-zone name map files.
#ifndef OSTREL_TOOLS_DIRECTORY_IDREPAIR_IDREPAIR_OPTIONS_H
#define OSTREL_TOOLS_DIRECTORY_IDREPAIR_IDREPAIR_OPTIONS_H

#include <map>
#include <string>

namespace idrepair {

struct Options {
  bool commit = false;
  bool commitAll = false;
  const char* reportFiles = nullptr;
  const char* userMapFile = nullptr;
  const char* groupMapFile = nullptr;
  int newIDRange[2] = {50000, 60000};
  bool nfs = false;
  bool follow = false;
  bool xdev = false;
  bool restart = false;
  bool undo = false;
  const char* const* directories = kRoot;
  int directoryCount = 1;
  bool verbose = false;
  bool debug = false;
  bool version = false;
  bool help = false;
  bool preview = false;
  bool showMapping = false;
  bool showSkipped = false;
  bool showDetail = false;

  static const char* const kRoot[1];
};

// 0 when the command line is accepted, 7 when it is refused ("Error:
// invalid id-range specification" on standard error for a bad -i).
int ParseCommandLineOpts(int argc, char** argv, Options& options);
// "N" gives N..2147483647 (the empty text 0..); "A-B" with B >= A gives A..B;
// anything else is refused.
bool parseIdRange(const char* text, int& low, int& high);
void printUsage();
// The option echo on standard error.
void write2DebugLog(const Options& options);
// The path made absolute against the working directory, then cleaned.
std::string& absolutePath(std::string& path);
// "/./", a leading "./", a trailing "/.", "/../" and a trailing "/.." folded
// textually; trailing "/" removed; "//" kept.
void cleanPath(std::string& path);
// 0 when `path` is null or the file was read to its end (the last line also
// without a newline); 6 when it cannot be opened or a read fails.
int loadNameMap(const char* path, std::map<std::string, std::string>& map);

}  // namespace idrepair

#endif
