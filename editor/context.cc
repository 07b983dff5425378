#include "context.h"

#include <cstdio>

#include "cache/object_cache.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

ContextTab* gContextTab = nullptr;

ContextTab::ContextTab() : cache(std::make_shared<Cache>()) {}

ContextTab::~ContextTab() {
  // The cache goes first, then the saved contexts, then the current one.
  cache.reset();
  saved.clear();
}

void ContextTab::Push() { saved.push_back(current); }

void ContextTab::Pop() {
  if (saved.empty())
    throw torvic::BadDataException(0, "Context stack is empty", __FILE__, __LINE__,
                                   "torvic::BadDataException");
  current = saved.back();
  saved.pop_back();
}

ContextTab* GetContextTab() { return gContextTab; }

Context* GetContext() { return &gContextTab->current; }

bool IsInteractive() { return GetContext()->interactive; }

namespace {

[[noreturn]] void NotFound(char const* format, std::string const& name) {
  char msg[512];
  snprintf(msg, sizeof msg, format, name.c_str());
  throw torvic::NotFoundException(0, msg, __FILE__, __LINE__, "torvic::NotFoundException");
}

}  // namespace

std::shared_ptr<MyBinding> GetBinding(std::string const& domain) {
  BindingTable const& t = GetContext()->bindings;
  auto it = t.find(zolt::lower(domain));
  if (it == t.end()) NotFound("No binding for domain %s", domain);
  return it->second;
}

std::shared_ptr<MyBinding> GetGCBinding(std::string const& forest) {
  BindingTable const& t = GetContext()->gcBindings;
  if (forest.empty()) {
    if (!t.empty()) return t.begin()->second;
  } else {
    auto it = t.find(zolt::lower(forest));
    if (it != t.end()) return it->second;
  }
  NotFound("No binding for GC in forest %s", forest);
}

void GetBindings(std::vector<std::shared_ptr<MyBinding>>& out) {
  for (auto const& b : GetContext()->bindings) out.push_back(b.second);
}

void GetGCBindings(std::vector<std::shared_ptr<MyBinding>>& out) {
  for (auto const& b : GetContext()->gcBindings) out.push_back(b.second);
}
