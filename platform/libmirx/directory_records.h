// What the legacy-protocol session (LocalRpcSession) hands its callers
// besides plain directory objects: the user and group records of the
// daemon's Unix view, and the handle of a paged LDAP search kept open in
// the daemon.
#ifndef OSTREL_PLATFORM_LIBMIRX_DIRECTORY_RECORDS_H
#define OSTREL_PLATFORM_LIBMIRX_DIRECTORY_RECORDS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "ulmo/ad_object.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

class LocalRpcSession;

// A list walk (getUser2, getGroup2) is past its last object.
class EndOfListException : public Base_Exception {
 public:
  TORVIC_TYPED_EXCEPTION_CTOR(EndOfListException);
  ~EndOfListException() override;
};

// A user as the daemon answers for it: the directory object with the Unix
// fields the daemon adds (its name, ids, shell, home, and with
// GROUP_MEMBERSHIP its Unix groups, the primary one first).
class User {
 public:
  explicit User(const ADObject& object) : object_(object) {}
  const ADObject& object() const { return object_; }
  std::string unixName() const;
  uid_t id() const;
  gid_t primaryGID() const;
  std::string shell() const;
  std::string home() const;
  std::string gecos() const;
  // The user's UPN as the directory records it; empty when none.
  std::string adUpn() const;
  std::vector<std::string> unixGroups() const;
  // The password field as the daemon gives it; "x" when it gives no hash.
  std::string passwd() const;
  std::string homeDirectory() const { return home(); }
  // Directory times (100 ns since 1601): the account's expiry (0 when none
  // is recorded), the last password change, and the time by which the
  // password must be changed (-1 when it never has to be).
  Int64 expires() const;
  Int64 lastPwdChg() const;
  Int64 maxPwdAge() const;
  // The directory's account-control flags (2: disabled).
  unsigned int userAcctCtrl() const;
  // The user has Unix data in the zone.
  bool unixEnabled() const;

 private:
  ADObject object_;
};

// A group likewise; its members (Unix names) are filled when it was asked
// for with GROUP_MEMBERSHIP.
class Group {
 public:
  explicit Group(const ADObject& object) : object_(object) {}
  const ADObject& object() const { return object_; }
  // The directory account name.
  std::string name() const;
  std::string unixName() const;
  gid_t id() const;
  std::vector<std::string> members() const;

 private:
  ADObject object_;
};

// A paged search kept open in the daemon for one session: getNext gives
// the objects one at a time, asking the daemon for the next page when the
// one held is used up, and a null object after the last. The session must
// outlive the handle; the daemon drops the search when it has given the
// last page (or after its idle time).
class PagedSearchHandle {
 public:
  PagedSearchHandle(LocalRpcSession* session, int handle) : session_(session), handle_(handle) {}
  int handle() const { return handle_; }
  ADObject getNext();

 private:
  LocalRpcSession* session_;
  int handle_;
  std::vector<ADObject> page_;
  size_t next_ = 0;
  bool ended_ = false;
};

}  // namespace torvic

#endif
