#include "daemons/ypbridged/store/MapEntry.h"

namespace nis {

const MapEntry MapEntry::NOT_FOUND;

}  // namespace nis
