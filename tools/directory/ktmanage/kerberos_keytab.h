// An open keytab and one sequential read of it. Their destructors close the
// keytab and end the read; a failure there is raised, except while another
// exception is already unwinding the stack, when it is only logged.
#ifndef OSTREL_TOOLS_DIRECTORY_KTMANAGE_KERBEROS_KEYTAB_H
#define OSTREL_TOOLS_DIRECTORY_KTMANAGE_KERBEROS_KEYTAB_H

#include <krb5/krb5.h>

#include <string>

class KerberosKeytabCursor {
 public:
  // Starts the read; KerberosException "Scanning keytab: ..." on failure.
  KerberosKeytabCursor(krb5_context ctx, krb5_keytab kt);
  KerberosKeytabCursor(KerberosKeytabCursor&& other) noexcept;
  KerberosKeytabCursor(const KerberosKeytabCursor&) = delete;
  KerberosKeytabCursor& operator=(const KerberosKeytabCursor&) = delete;
  ~KerberosKeytabCursor() noexcept(false);
  // The next entry (its contents are the caller's to free), null at the end.
  krb5_keytab_entry* getNextEntry();

 private:
  krb5_context ctx_;
  krb5_keytab kt_;
  krb5_kt_cursor cursor_ = nullptr;
  bool started_ = false;
  krb5_keytab_entry entry_;
  int unwinding_;
};

class KerberosKeytab {
 public:
  // Opens `name` ("FILE:/path"); the path is the text after the first colon
  // (the whole name when it has none). torvic::IOException on failure.
  KerberosKeytab(krb5_context ctx, const char* name);
  KerberosKeytab(const KerberosKeytab&) = delete;
  KerberosKeytab& operator=(const KerberosKeytab&) = delete;
  ~KerberosKeytab() noexcept(false);
  // Closes and reopens by the bare path, so that what was written is on disk.
  void commit();
  KerberosKeytabCursor getCursor() { return KerberosKeytabCursor(ctx_, kt_); }
  void freeEntry(krb5_keytab_entry* e) { krb5_free_keytab_entry_contents(ctx_, e); }
  const std::string& path() const { return path_; }
  krb5_keytab handle() const { return kt_; }

 private:
  krb5_keytab kt_ = nullptr;
  krb5_context ctx_;
  std::string path_;
  int unwinding_;
};

#endif
