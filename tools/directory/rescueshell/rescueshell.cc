// rescueshell: tells the user why no real shell was started and offers a
// prompt that executes nothing. The trimmed line "exit" or the end of input
// ends it, always with status 0. Arguments and environment are ignored.
#include <iostream>
#include <string>

namespace {

std::string Trim(const std::string& line) {
  const char* blanks = " \t";
  size_t first = line.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  size_t last = line.find_last_not_of(blanks);
  return line.substr(first, last - first + 1);
}

void EmergencyShell() {
  std::cout << "\n\nThe current user requires session audit but failed.\n\n"
            << "Type 'exit' to exit\n";
  std::string line;
  while (line != "exit") {
    std::cout << "<Hestrane Emergency Prompt># " << std::flush;
    std::string raw;
    if (!std::getline(std::cin, raw)) break;
    line = Trim(raw);
    if (line != "exit" && !line.empty()) std::cout << "Unable to execute: " << line << "\n";
  }
  std::cout << std::flush;
}

}  // namespace

int main() {
  EmergencyShell();
  return 0;
}
