// logmask: masks names in a log handed to support. Pass 1 searches the log
// with the rules of the pattern file and writes the map file (each text found
// and its masking name); pass 2 writes a copy of the log with every text of
// the map replaced. Only pass 1 runs by default; -o runs pass 2 alone from
// the map file, -b both in one run.
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "platform/libmirx/logger.h"
#include "tools/directory/common/tool_main.h"
#include "tools/directory/logmask/block_input_file.h"
#include "tools/directory/logmask/log_obfuscator.h"
#include "ulmo/torvic_exception.h"

namespace logmask {
namespace {

const char kLogger[] = "cli.obfuscate";
constexpr int64_t kBlockSize = 4096;

const char kUsage[] =
    "usage: logmask [-b, --both] [-h, --help] [-f, --logfile file] [-m, --mapfile file]\n"
    "                   [-o, --obfuscate] [-l --outputfile file] [-p, --patternfile file] "
    "[-v, --verbose]\n"
    "options:\n"
    "    -b, --both                 search the log file and write the map file, then write\n"
    "                               the masked copy with the texts found (default: search only)\n"
    "    -h, --help                 print this usage text and exit\n"
    "    -f, --logfile file         the log file to read (default log.txt)\n"
    "    -m, --mapfile file         the map file that the search writes and that the masking\n"
    "                               reads when it runs alone (default map.txt)\n"
    "    -o, --obfuscate            only write the masked copy, with the texts of the map file\n"
    "    -l, --outputfile file      the masked copy to write (default obfuscate.txt)\n"
    "    -p, --patternfile file     the pattern file that the search reads\n"
    "                               (default /etc/ostrel/logmask.conf)\n"
    "    -v, --verbose              raise the verbosity level by one; may be repeated.\n"
    "                               Maximum is 2.\n"
    "\n";

const struct option kOptions[] = {
    {"both", no_argument, nullptr, 'b'},          {"help", no_argument, nullptr, 'h'},
    {"logfile", required_argument, nullptr, 'f'}, {"mapfile", required_argument, nullptr, 'm'},
    {"obfuscate", no_argument, nullptr, 'o'},     {"outputfile", required_argument, nullptr, 'l'},
    {"patternfile", required_argument, nullptr, 'p'}, {"verbose", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

void Pass2(const LogObfuscator& obfuscator, const std::string& logFile,
           const std::string& outputFile) {
  FILE* out = fopen(outputFile.c_str(), "we");
  if (out == nullptr) ThrowFileError("Cannot open obfuscate file %s", outputFile, errno);
  try {
    BlockInputFile log(logFile);
    std::string block;
    while (log.readblock(block, kBlockSize) >= 0) {
      obfuscator.replace(block);
      if (fwrite(block.data(), 1, block.size(), out) != block.size())
        ThrowFileError("Cannot write obfuscate file %s", outputFile, errno);
    }
  } catch (...) {
    fclose(out);
    throw;
  }
  if (fclose(out) != 0) ThrowFileError("Cannot write obfuscate file %s", outputFile, errno);
}

int main2(int argc, char** argv) {
  std::string logFile = "log.txt", mapFile = "map.txt", outputFile = "obfuscate.txt",
              patternFile = "/etc/ostrel/logmask.conf";
  bool pass1 = true, pass2 = false;
  int verbosity = 0;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "bf:hm:ol:p:v", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'b': pass1 = true; pass2 = true; break;
      case 'o': pass1 = false; pass2 = true; break;
      case 'f': logFile = optarg; break;
      case 'm': mapFile = optarg; break;
      case 'l': outputFile = optarg; break;
      case 'p': patternFile = optarg; break;
      case 'v': ++verbosity; break;
      case 'h': fputs(kUsage, stdout); return 0;
      default: fputs(kUsage, stdout); return 7;
    }
  }
  LogObfuscator obfuscator(verbosity);
  try {
    if (pass1) {
      if (verbosity >= 1) printf("loading patterns from %s\n", patternFile.c_str());
      int rc = obfuscator.loadPatterns(patternFile);
      if (rc != 0) {
        printf("An error occurred while loading patterns in %s\n", patternFile.c_str());
        return rc;
      }
      if (verbosity >= 1) printf("beginning search of %s to find patterns ...\n", logFile.c_str());
      {
        BlockInputFile log(logFile);
        std::string block;
        while (log.readblock(block, kBlockSize) >= 0) obfuscator.search(block);
      }
      if (verbosity >= 1) printf("dump patterns into map file %s\n", mapFile.c_str());
      rc = obfuscator.dump(mapFile);
      if (rc != 0) return rc;
    }
    if (pass2) {
      if (!pass1) {
        if (verbosity >= 1) printf("loading map file %s\n", mapFile.c_str());
        int rc = obfuscator.loadMap(mapFile);
        if (rc != 0) return rc;
      }
      if (verbosity >= 1) printf("beginning search and replace operation ...\n");
      Pass2(obfuscator, logFile, outputFile);
    }
  } catch (const torvic::IOException& e) {
    printf("%s\n", e.what());
    return 40;
  }
  return 0;
}

}  // namespace
}  // namespace logmask

int main(int argc, char** argv) {
  int rc = RunToolMain(logmask::kLogger, logmask::main2, argc, argv);
  fflush(stdout);
  return rc;
}
