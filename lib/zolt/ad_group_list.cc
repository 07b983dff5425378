#include "zolt/ad_group_list.h"

#include "zolt/quil_calls.h"
#include "zolt/zolt_string.h"

namespace zolt {

namespace {

// One session, closed on every path.
class Session {
 public:
  Session() {
    int rc = QuilDynamicLoader::GetInstance()->qhnSessionOpen(1, 21, &s_);
    if (rc != 0) {
      s_ = nullptr;
      ThrowQuil(rc, "Unable to connect to idlinkd", __FILE__, __LINE__);
    }
  }
  ~Session() { QuilDynamicLoader::GetInstance()->qhnSessionClose(s_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  qhnSession* get() const { return s_; }

 private:
  qhnSession* s_ = nullptr;
};

// Reads one string attribute; the object is freed before a failure.
std::string ReadAttribute(qhnSession* session, qhnObject* object, const char* attribute,
                          const char* failure) {
  QuilDynamicLoader* q = QuilDynamicLoader::GetInstance();
  char* value = nullptr;
  int rc = q->qhnGetAttributeStr(session, object, attribute, &value);
  if (rc != 0) {
    q->qhnFreeObject(object);
    ThrowQuil(rc, failure, __FILE__, __LINE__);
  }
  std::string out = value != nullptr ? value : "";
  q->qhnFreeString(value);
  return out;
}

}  // namespace

AdGroupListElement::AdGroupListElement(const AdGuid& guid, qhnSession* session) {
  QuilDynamicLoader* q = QuilDynamicLoader::GetInstance();
  const std::string dn = guid.GetGuid().toSwappedDN();
  const char* attributes[] = {"_dn", "canonicalName", "objectCategory", "_objectCategory",
                              nullptr};
  qhnObject* object = nullptr;
  int rc = q->qhnLdapFetch(session, guid.GetDomain().c_str(), dn.c_str(), attributes, &object);
  if (rc != 0) {
    ThrowQuil(rc, "Unable to find group list member for GUID " + guid.ToString(), __FILE__,
              __LINE__);
  }
  dn_ = ReadAttribute(session, object, "_dn", "Unable to determine distinguished name");
  canonicalName_ =
      ReadAttribute(session, object, "canonicalName", "Unable to determine canonical name");
  ReadAttribute(session, object, "_objectCategory",
                "Unable to determine whether object is a group");
  isGroup_ = q->qhnIsObjectCategory(session, object, "Group") == 1;
  q->qhnFreeObject(object);
}

bool AdGroupListElement::IsMember(const std::string& name, qhnSession* session) const {
  if (!isGroup_) return lower(name) == lower(dn_);
  const char* groups[] = {canonicalName_.c_str()};
  int rc = QuilDynamicLoader::GetInstance()->qhnValidateUserGroup(session, name.c_str(), groups, 1);
  if (rc == 0) return true;
  if (rc == 34) return false;
  throw QuilException(rc, ("failed: " + QuilCodeText(rc)).c_str(), __FILE__, __LINE__,
                      "zolt::QuilException", true);
}

std::string AdGroupListElement::ToString() const {
  return "(DN=" + dn_ + ", Canonical Name=" + canonicalName_ +
         ", isGroup=" + booltostr(isGroup_) + ")";
}

AdGroupList::AdGroupList(const AdGuidList& guids, AdGuidList* unresolved) {
  Session session;
  for (const auto& guid : guids) {
    try {
      push_back(std::make_shared<AdGroupListElement>(*guid, session.get()));
    } catch (...) {
      if (unresolved == nullptr) throw;
      unresolved->push_back(guid);
    }
  }
}

bool AdGroupList::IsMember(const std::string& name) const {
  Session session;
  for (const auto& element : *this) {
    if (element->IsMember(name, session.get())) return true;
  }
  return false;
}

std::string AdGroupList::ToString() const {
  std::list<std::string> texts;
  for (const auto& e : *this) texts.push_back(e->ToString());
  return StringListToFormattedString(texts);
}

}  // namespace zolt
