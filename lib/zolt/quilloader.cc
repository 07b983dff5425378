#include "zolt/quilloader.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "mirx/rpc_paths.h"

namespace zolt {

const char* const QUIL_LIB_DIR = kQuilLibDir;
const char* const QUIL_LIB_PATH = kQuilLibPath;

QuilDynamicLoader* QuilDynamicLoader::g_instance = nullptr;
void* QuilDynamicLoader::g_handle = nullptr;

namespace {
// Built once, during static initialisation, while the process has one thread.
struct MakeInstance {
  MakeInstance() { QuilDynamicLoader::GetInstance(); }
} gMakeInstance;
}  // namespace

QuilDynamicLoader* QuilDynamicLoader::GetInstance() {
  static bool made = false;
  if (!made) {
    made = true;
    atexit(ClearDynamicAllocation);
    g_instance = new QuilDynamicLoader();
    g_handle = g_instance->handle_;
  }
  return g_instance;
}

void QuilDynamicLoader::ClearDynamicAllocation() {
  if (g_handle != nullptr) {
    dlclose(g_handle);
    g_handle = nullptr;
  }
  if (g_instance != nullptr) {
    g_instance->handle_ = nullptr;
    delete g_instance;
    g_instance = nullptr;
  }
}

QuilDynamicLoader::QuilDynamicLoader(const std::string& path)
    : auditLevel_(false),
      core_(false),
#define ZOLT_QUIL_INIT(NAME, UNAME, RET, PARAMS, ARGS, CORE) p_##NAME(nullptr),
      ZOLT_QUIL_ENTRY_POINTS(ZOLT_QUIL_INIT)
#undef ZOLT_QUIL_INIT
      handle_(nullptr) {
  findLibQuil(path);
  if (!isQuilLibAvailable()) return;
  handle_ = dlopen(realPath_.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle_ == nullptr) return;
  bool core = true;
#define ZOLT_QUIL_RESOLVE(NAME, UNAME, RET, PARAMS, ARGS, CORE)                        \
  p_##NAME = reinterpret_cast<RET(*) PARAMS>(dlsym(handle_, #NAME));            \
  if (CORE && p_##NAME == nullptr) core = false;
  ZOLT_QUIL_ENTRY_POINTS(ZOLT_QUIL_RESOLVE)
#undef ZOLT_QUIL_RESOLVE
  core_ = core;
  auditLevel_ = p_qhnGetAuditLevel != nullptr;
}

QuilDynamicLoader::~QuilDynamicLoader() {
  // The process-wide library stays open until the exit handler closes it;
  // a loader made for another path closes its own.
  if (handle_ != nullptr && handle_ != g_handle) dlclose(handle_);
}

void QuilDynamicLoader::findLibQuil(const std::string& path) {
  defaultPath_ = path;
  size_t slash = path.rfind('/');
  libDir_ = slash == std::string::npos ? std::string() : path.substr(0, slash);
  struct stat st;
  realPath_ = stat(defaultPath_.c_str(), &st) == 0 ? defaultPath_ : std::string();
}

namespace {
template <class R>
R Missing() {
  return static_cast<R>(-1);
}
template <>
void Missing<void>() {}
template <>
char* Missing<char*>() {
  return nullptr;
}
}  // namespace

#define ZOLT_QUIL_FORWARD(NAME, UNAME, RET, PARAMS, ARGS, CORE) \
  RET QuilDynamicLoader::NAME PARAMS {                  \
    if (p_##NAME == nullptr) return Missing<RET>();     \
    return p_##NAME ARGS;                               \
  }
ZOLT_QUIL_ENTRY_POINTS(ZOLT_QUIL_FORWARD)
#undef ZOLT_QUIL_FORWARD

}  // namespace zolt
