#include "shell.h"

#include <editline/readline.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "context.h"
#include "tcl/tcl_interpreter.h"

namespace {

const int kHistoryLimit = 50;

// The words of a line as Tcl reads one list, or split at blanks when the
// line is not a well-formed list.
std::vector<std::string> Words(std::string const& line) {
  std::vector<std::string> out;
  int n = 0;
  char const** v = nullptr;
  if (Tcl_SplitList(nullptr, line.c_str(), &n, &v) == TCL_OK) {
    for (int i = 0; i < n; ++i) out.emplace_back(v[i]);
    Tcl_Free(reinterpret_cast<char*>(v));
    return out;
  }
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The history file libedit reads and writes: ".history" in the real user's
// home directory.
std::string HistoryFile() {
  struct passwd* pw = getpwuid(getuid());
  if (pw == nullptr || pw->pw_dir == nullptr) return std::string();
  return std::string(pw->pw_dir) + "/.history";
}

}  // namespace

void HandleSignal(int) {}

void initialize_readline() { rl_readline_name = const_cast<char*>("dirscript"); }

char* stripwhite(char* line) {
  char* s = line;
  while (isspace(static_cast<unsigned char>(*s))) ++s;
  if (*s == '\0') return s;
  char* t = s + strlen(s) - 1;
  while (t > s && isspace(static_cast<unsigned char>(*t))) --t;
  *++t = '\0';
  return s;
}

bool LineHoldsPassword(std::string const& line) {
  std::vector<std::string> w = Words(line);
  if (w.empty()) return false;
  if (w[0] == "set_user_password" || w[0] == "sup") return true;
  if (w[0] != "bind") return false;
  // bind [switches] <domain> <user> <password>
  size_t positional = 0;
  bool endOfSwitches = false;
  for (size_t i = 1; i < w.size(); ++i) {
    if (!endOfSwitches && w[i] == "--") {
      endOfSwitches = true;
    } else if (endOfSwitches || positional > 0 || w[i].size() < 2 || w[i][0] != '-') {
      ++positional;
    }
  }
  return positional >= 3;
}

int MainLoop() {
  signal(SIGINT, HandleSignal);
  initialize_readline();
  stifle_history(kHistoryLimit);
  Context* ctx = GetContext();
  ctx->prompt = ">";
  read_history(nullptr);
  std::string historyFile = HistoryFile();
  while (!GetContext()->quit) {
    char* line = readline(GetContext()->prompt.c_str());
    if (line == nullptr) {
      std::cout << std::endl;
      break;
    }
    char* s = stripwhite(line);
    if (*s != '\0') {
      char* expanded = nullptr;
      int status = history_expand(s, &expanded);
      if (status < 0 || status == 2) {
        std::cerr << (expanded ? expanded : "") << std::endl;
      } else {
        std::string text = expanded ? expanded : s;
        if (!LineHoldsPassword(text)) {
          add_history(text.c_str());
          write_history(nullptr);
          if (!historyFile.empty()) chmod(historyFile.c_str(), 0600);
        }
        try {
          std::string result = GetContext()->interp->eval(text);
          if (!result.empty()) std::cout << result << std::endl;
        } catch (std::exception const& e) {
          std::cerr << e.what() << std::endl;
        }
      }
      free(expanded);
    }
    free(line);
  }
  return 0;
}
