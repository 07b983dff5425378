// The "dir" action: the entries of a remote directory that match the
// pattern, one line each with attributes, four times, size and name.
#include <stdio.h>
#include <time.h>

#include <iostream>
#include <string>

#include "tools/directory/shareget/shareget.h"
#include "zolt/ms_time.h"

std::string formatFileTime(torvic::qhnUint64 value) {
  const time_t t = zolt::msToUnixTime(static_cast<int64_t>(static_cast<uint64_t>(value)));
  if (!g.readableTimes) return std::to_string(static_cast<int>(t));
  char text[32];
  if (ctime_r(&t, text) == nullptr) return std::to_string(static_cast<long long>(t));
  std::string s(text);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

void printFileInfo(const torvic::FileInfo& info) {
  const unsigned long long size = info.getFileSize();
  const unsigned attributes = info.getAttributes();
  const std::string created = formatFileTime(info.getCreateTime());
  const std::string modified = formatFileTime(info.getModifyTime());
  const std::string changed = formatFileTime(info.getChangeTime());
  const std::string accessed = formatFileTime(info.getAccessTime());
  printf("%4.0x %s, %s,  %s,  %s, %15llu %s\n", attributes, created.c_str(), modified.c_str(),
         changed.c_str(), accessed.c_str(), size, info.getLongName().c_str());
}

void listDirectory(Globals& opts, torvic::SMBClient& client) {
  ShareLog(__func__, false, "SMB dir %s", opts.remoteFile.c_str());
  torvic::SMBSrchList search(&client, opts.remoteFile, opts.listPattern, 0x1F,
                             torvic::FILE_INFO_DIRECTORY_ENTRY);
  torvic::FileInfo info(torvic::FILE_INFO_DIRECTORY_ENTRY);
  if (!search.hasEntries()) ShareLog(__func__, true, "No Entries are found in directory.");
  while (search.next(info)) printFileInfo(info);
  fflush(stdout);
}
