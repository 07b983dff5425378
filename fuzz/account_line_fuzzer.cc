// The account line formats of "/etc/passwd", "/etc/group" and "/etc/shadow":
// every line of the input loaded into the three entries, and the whole input
// through a database over an in-memory store. A loaded complete entry must
// load again from its own rendering to the same text.

#include <stdlib.h>

#include <list>
#include <string>

#include "fuzz/fuzz_util.h"
#include "tools/directory/common/localaccounts/db_entry.h"
#include "tools/directory/common/localaccounts/db_operator.h"

namespace {

// The input's lines, handed out as a store would.
class MemoryStore : public torvic::DBStorage {
 public:
  MemoryStore() {}
  explicit MemoryStore(const char*) {}
  void setLines(std::list<std::string> l) { lines_ = std::move(l); }
  bool isUpdateOnClose() const override { return true; }
  bool open() override {
    opened = true;
    return rewind();
  }
  bool lock() override { return true; }
  void unlock() override {}
  bool rewind() override {
    it_ = lines_.begin();
    return load();
  }
  bool next() override {
    if (it_ != lines_.end()) ++it_;
    return load();
  }
  bool previous() override { return false; }

 private:
  bool load() {
    haveLine = it_ != lines_.end();
    currentLine = haveLine ? *it_ : std::string();
    return isValid();
  }
  std::list<std::string> lines_;
  std::list<std::string>::iterator it_;
};

template <class Entry>
void roundTrip(const std::string& line) {
  Entry e;
  if (!e.load(line) || e.isEmpty()) return;
  std::string once = e.toString();
  Entry again;
  if (!again.load(once) || again.toString() != once) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::list<std::string> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  for (const std::string& l : lines) {
    roundTrip<torvic::DBPasswd>(l);
    roundTrip<torvic::DBGroup>(l);
    roundTrip<torvic::DBShadow>(l);
  }
  torvic::DBOperator<torvic::DBPasswd, MemoryStore> db(true);
  db.store.setLines(lines);
  db.store.open();
  db.load();
  // Every line comes back: entries, kept lines and compatibility lines.
  if (db.render().size() != lines.size()) abort();
  return 0;
}
