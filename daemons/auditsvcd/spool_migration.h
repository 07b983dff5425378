// Two one-shot tasks of the daemon's start-up: moving the single-file common
// spool of an older installation into the composite spool directory, and
// starting the tenant key script in the background. Neither can stop the
// start: each logs its outcome.
#ifndef OSTREL_AUDITSVCD_SPOOL_MIGRATION_H
#define OSTREL_AUDITSVCD_SPOOL_MIGRATION_H

// The old spool and the tenant key, below the data directory.
constexpr const char* OLD_SPOOL_FILE = "/var/pellum/spool.dbq";
constexpr const char* TENANT_KEY_SCRIPT = "/usr/bin/vndownloadsshpublickey.tcl";
constexpr const char* TENANT_KEY_FILE = "/var/pellum/tenant_rsa.pub";

void upgradeDB();
void downloadSshPubKeyofAssociatedTenant();

#endif
