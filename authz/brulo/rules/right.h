// The rights a role grants. The operation word's top byte is the kind:
//   0 system rights (System)   1 command for rolerun (Command)
//   2 PAM application (Pam)    3 group right (Group)
//   4 command for the restricted shell (Command)
//   5 command for both (Command)
// The whole word identifies a right: lookups compare it, rights sort by it
// (unsigned) and the texts print it.
//
// Lock order: a right's texts and role tests ask its roles while holding
// the right's lock, and a role's text lists its rights while holding the
// role's; both mutexes are recursive and one set of roles and rights is
// used by one thread at a time.
#ifndef OSTREL_AUTHZ_BRULO_RULES_RIGHT_H
#define OSTREL_AUTHZ_BRULO_RULES_RIGHT_H

#include <cstdint>
#include <string>
#include <vector>

#include "authz/brulo/rules/application_data.h"
#include "authz/brulo/rules/command_properties.h"
#include "authz/brulo/rules/role.h"
#include "platform/libmirx/torvic_thread.h"

namespace brulo {

class Right {
 public:
  Right(ApplicationDataPtr data, unsigned int operation, std::string description,
        std::string name);
  virtual ~Right();

  const std::string& name() const { return name_; }
  std::string description() const { return description_; }
  unsigned int operation() const { return operation_; }
  unsigned int type() const { return operation_ >> 24; }
  std::string strippedname() const { return name_; }
  ApplicationDataPtr getApplicationData() const { return data_; }

  void getRoles(std::vector<RolePtr>& out) const { out = roles_; }
  void associateWithRole(RolePtr& role);
  // Takes and drops the lock; the links are broken from the role side.
  void release();
  static void ReleaseAssociations(std::vector<RightPtr>& rights);

  virtual void parse() {}
  // Every owning role is restricted, or there is none.
  virtual bool isRestricted();
  virtual std::string toString(int indent);
  virtual std::string OutPutString(std::string& prefix, std::string& separator);
  virtual bool operator<(const Right& other) const { return operation_ < other.operation_; }
  virtual bool operator>(const Right& other) const { return operation_ > other.operation_; }

  // Some owning role is named exactly `role`.
  bool isInRole(const std::string& role);
  // Some owning role is a restricted-shell role.
  bool isAddedToRshRole();
  // Type 4, or type 5 with a shell run-as list.
  bool usableByRoleshell() const;
  // Type 1, or type 5 with a rolerun run-as list.
  bool usableByRolerun() const;

  static bool SortPredicate(RightPtr a, RightPtr b) { return *a < *b; }
  // Ascending operation word; equal words keep their order.
  static void Sort(std::vector<RightPtr>& rights);
  static RightPtr Find(std::vector<RightPtr>& rights, unsigned int operation);
  // A right of the kind the type byte names; BruloException for another.
  static RightPtr CreateRightPtr(ApplicationDataPtr data, unsigned int operation,
                                 std::string description, std::string name);
  static RightPtr CreateRightPtr(const unsigned char* payload, unsigned long length,
                                 unsigned int operation, std::string description,
                                 std::string name);

 protected:
  std::vector<RolePtr> roles_;
  ApplicationDataPtr data_;
  std::string description_;
  std::string name_;
  unsigned int operation_;
  torvic::Mutex lock_;
};

class Command : public Right {
 public:
  Command(ApplicationDataPtr data, unsigned int operation, std::string description,
          std::string name);
  ~Command() override;

  // Whether the right allows `command` (program, a blank, arguments) run as
  // `runAs` ("", ":", "user" or "user:group"); `kind` 1 is rolerun, any
  // other the restricted shell. `digestChecked`, when given, is set once the
  // right's digest list was verified. A negated pattern matches as if
  // without its "!"; the caller turns that into a denial.
  bool match(int kind, const std::string& command, const std::string& program,
             const std::string& runAs, bool self, bool* digestChecked);
  // One complete pattern against the command line.
  bool actualMatch(const std::string& pattern, const std::string& command,
                   const std::string& program, bool* digestChecked);

  CommandProperties& props() { return props_; }
  const CommandProperties& props() const { return props_; }
  static Command* FromRightPtr(RightPtr& right);

  // `version` is the rules store's version.
  virtual std::string toString(int indent, int version);
  virtual std::string OutPutString(std::string& prefix, std::string& separator, int version);
  using Right::OutPutString;
  using Right::toString;
  virtual bool operator<(const Command& other) const { return operation_ < other.operation_; }
  virtual bool operator>(const Command& other) const { return operation_ > other.operation_; }
  using Right::operator<;
  using Right::operator>;

  // Smaller priority first.
  static bool SortPredicate(const Command* a, const Command* b) {
    return a->props_.priority() < b->props_.priority();
  }
  // Ascending priority; equal priorities keep their order.
  static void Sort(std::vector<Command*>& commands);

 private:
  CommandProperties props_;
};

class Pam : public Right {
 public:
  // The application name from the payload string.
  Pam(ApplicationDataPtr data, unsigned int operation, std::string description,
      std::string name);
  Pam(ApplicationDataPtr data, unsigned int operation, std::string description, std::string name,
      std::string application);
  ~Pam() override;

  void parse() override;
  std::string toString(int indent) override;
  std::string OutPutString(std::string& prefix, std::string& separator) override;
  const std::string& application() const { return application_; }
  // "*", the same name, or an fnmatch pattern matching `service`.
  bool match(const std::string& service) const;
  static Pam* FromRightPtr(RightPtr& right);

 private:
  std::string application_;
};

class Group : public Right {
 public:
  Group(ApplicationDataPtr data, unsigned int operation, std::string description,
        std::string name);
  ~Group() override;

  void parse() override;
  std::string toString(int indent) override;
  const std::string& group() const { return group_; }
  static Group* FromRightPtr(RightPtr& right);

 private:
  std::string group_;
};

class System : public Right {
 public:
  System(ApplicationDataPtr data, unsigned int operation, std::string description,
         std::string name);
  ~System() override;
};

}  // namespace brulo

#endif
