// The attributes of a group policy object or of a container that links
// policy objects, as group policy reads them from the directory.
#ifndef OSTREL_PLATFORM_LIBULMO_GP_ATTRIBUTES_H
#define OSTREL_PLATFORM_LIBULMO_GP_ATTRIBUTES_H

#include <string>
#include <vector>

#include "ulmo/ad_object.h"

namespace torvic {

class GPAttributes {
 public:
  // Missing attributes read as empty texts and 0.
  explicit GPAttributes(const ADObject& object);

  // The policy object's SYSVOL path ("\\<domain>\<share>\..."), gPCFileSysPath.
  const std::string& filepath() const { return filepath_; }
  // The container's gPLink value.
  const std::string& gplink() const { return gplink_; }
  const std::string& dn() const { return dn_; }
  // The container's gPOptions: non-zero blocks inheritance.
  int gpoption() const { return gpoption_; }
  // The policy object's display name.
  const std::string& policyName() const { return policyName_; }
  // The policy object's flags: bit 0 user half, bit 1 computer half disabled.
  int flags() const { return flags_; }

 private:
  std::string filepath_;
  std::string gplink_;
  std::string dn_;
  int gpoption_;
  std::string policyName_;
  int flags_;
};

// The attributes every fetch of a policy object or container asks for.
const std::vector<std::string>& GetGPAttrList();

}  // namespace torvic

#endif
