// The properties reader: a configuration file loaded from the input, with and
// without "$NAME" expansion, then every key read back in each form a caller
// asks for (text, list, number, time, flag).
#include <stdio.h>

#include "fuzz/fuzz_util.h"
#include "lib/client_common/client_properties.h"

namespace {

void ReadBack(CProperties* p) {
  int status = 0;
  ValueList* keys = p->getPropertyList(p, "", &status);
  for (ItemList* item = valueListFirst(keys); item != nullptr; item = valueListNext(keys, item)) {
    const char* key = item->get(item, 0);
    if (key == nullptr) continue;
    p->getProperty(p, key, &status);
    p->getInt(p, key, 0, &status);
    p->getUInt(p, key, 0, &status);
    p->getBool(p, key, 0, &status);
    p->getTime(p, key, 's', 1, &status);
    p->isStringInPropertyList(p, key, "x", "", &status);
    ValueList* values = p->getValueList(p, key, "", &status);
    if (values != nullptr) p->valueListToString(p, values, 1, &status);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int expand = 0; expand < 2; ++expand) {
    FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (stream == nullptr) return 0;  // fmemopen refuses an empty buffer
    CProperties* p = nullptr;
    newPropsFromStream(&p, stream, expand, 0);
    fclose(stream);
    if (p == nullptr) continue;
    ReadBack(p);
    destroyProps(p);
  }
  return 0;
}
