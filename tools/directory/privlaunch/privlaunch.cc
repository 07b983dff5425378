// privlaunch: replaces itself with "/usr/share/ostrel/libexec/<name>", where
// the name is the last part of its first argument (a leading "-" of a login
// shell dropped, "su" meaning "roleshell"). The environment goes on without
// library-preload settings and with the product's own library path; the
// arguments go on unchanged. Returns only when the program could not be
// started (status 255).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

const char kLibexecDir[] = "/usr/share/ostrel/libexec/";
const char kLibraryPath[] =
    "LD_LIBRARY_PATH=/usr/share/ostrel/system/lib:/usr/share/ostrel/lib:"
    "/usr/share/ostrel/kerberos/lib";
const char kLibraryPathPrefix[] = "LD_LIBRARY_PATH=";
const char kRemovedNames[] = "LD_LIBRARY_PATH_64 LD_PRELOAD LD_PRELOAD_64";

std::vector<std::string> RemovedNames() {
  std::vector<std::string> names = {"_"};
  std::string all = kRemovedNames;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find(' ', start);
    if (end == std::string::npos) end = all.size();
    if (end > start) names.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

bool Removed(const char* entry, const std::vector<std::string>& names) {
  const char* eq = strchr(entry, '=');
  size_t n = eq != nullptr ? static_cast<size_t>(eq - entry) : strlen(entry);
  for (const std::string& name : names)
    if (name.size() == n && strncmp(entry, name.c_str(), n) == 0) return true;
  return false;
}

std::string ProgramName(const char* arg0) {
  const char* slash = strrchr(arg0, '/');
  std::string name = slash != nullptr ? slash + 1 : arg0;
  if (!name.empty() && name[0] == '-') name.erase(0, 1);
  if (name == "su") name = "roleshell";
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  // The environment ends at the first null or empty entry.
  size_t count = 0;
  while (environ != nullptr && environ[count] != nullptr && environ[count][0] != '\0') ++count;
  char** envp = static_cast<char**>(calloc(count + 2, sizeof(char*)));
  if (envp == nullptr) {
    fputs("Unable to allocate memory for envp", stderr);
    fflush(stderr);
    return -1;
  }
  const std::vector<std::string> removed = RemovedNames();
  size_t k = 0;
  bool pathSet = false;
  for (size_t i = 0; i < count; ++i) {
    const char* entry = environ[i];
    if (strncmp(entry, kLibraryPathPrefix, sizeof kLibraryPathPrefix - 1) == 0) {
      envp[k++] = const_cast<char*>(kLibraryPath);
      pathSet = true;
    } else if (!Removed(entry, removed)) {
      envp[k++] = const_cast<char*>(entry);
    }
  }
  if (!pathSet) envp[k++] = const_cast<char*>(kLibraryPath);
  envp[k] = nullptr;

  char** args = static_cast<char**>(calloc(static_cast<size_t>(argc) + 1, sizeof(char*)));
  if (args == nullptr) {
    fputs("Unable to allocate memory for argv", stderr);
    fflush(stderr);
    free(envp);
    return -1;
  }
  for (int i = 0; i < argc; ++i) args[i] = argv[i];
  args[argc] = nullptr;

  const char* arg0 = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  std::string path = kLibexecDir + ProgramName(arg0);
  execve(path.c_str(), args, envp);
  perror(arg0);
  free(args);
  free(envp);
  return -1;
}
