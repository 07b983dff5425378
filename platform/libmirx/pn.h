// Setting keys of the directory-client programs, one table for all of them.
//
// Every setting of "/etc/ostrel/ostrel.conf" that the directory-client code
// reads is named here by its identifier. Keys are lower-case dotted words: the
// identifier in lower case with its underscores turned into points, "torvicd"
// read as the daemon's name "idlinkd" (TORVICD_CACHE_DISABLE is
// "idlinkd.cache.disable"). The keys marked "fixed" appear in the daemon's own
// messages, in other programs' files or in administrators' configurations and
// are spelled as those do.
#ifndef OSTREL_PLATFORM_LIBMIRX_PN_H
#define OSTREL_PLATFORM_LIBMIRX_PN_H

namespace torvic {
namespace PN {

inline constexpr const char* ACCOUNT_CCACHE_UNIXNAMES = "account.ccache.unixnames";
inline constexpr const char* ACCOUNT_KEYTAB = "account.keytab";
inline constexpr const char* ACCOUNT_KEYTAB_ENTRIES = "account.keytab.entries";
inline constexpr const char* ACCOUNT_SPNS = "account.spns";
inline constexpr const char* ACCOUNT_TKT_ENCTYPES = "account.tkt.enctypes";
inline constexpr const char* AGENT_DC_STATIC = "agent.dc.static";
inline constexpr const char* AGENT_DC_USE_DNS = "agent.dc.use.dns";
inline constexpr const char* AGENT_DOMAIN = "agent.domain";
inline constexpr const char* AGENT_MACHINE_PRINCIPAL = "agent.machine.principal";
inline constexpr const char* AGENT_RECONNECT_INTERVAL = "agent.reconnect.interval";
inline constexpr const char* ALT_UPN_UPDATE_INTERVAL = "alt.upn.update.interval";
inline constexpr const char* AUDITTRAIL_PJ_COMMAND_WITH_ARGS = "audittrail.pj.command.with.args";
inline constexpr const char* AUTO_SCHEMA_APPLE_SCHEME = "auto.schema.apple.scheme";
inline constexpr const char* AUTO_SCHEMA_PRIMARY_GID = "auto.schema.primary.gid";
inline constexpr const char* AUTO_SCHEMA_SEARCH_RETURN_MAX = "auto.schema.search.return.max";
inline constexpr const char* AZMAN_REFRESH_INTERVAL = "azman.refresh.interval";
inline constexpr const char* BGMAIN_INTERVAL = "bgmain.interval";
inline constexpr const char* BINDING_AGING_INTERVAL = "binding.aging.interval";
inline constexpr const char* BINDING_IDLE_AGE = "binding.idle.age";
inline constexpr const char* BINDING_REFRESH_INTERVAL = "binding.refresh.interval";
inline constexpr const char* CLEAN_ROLERUN_CACHE = "clean.rolerun.cache";
inline constexpr const char* CLEAN_SUDO_CACHE = "clean.sudo.cache";
inline constexpr const char* CLI_HOOK_CACHEPURGE_CACHE = "cli.hook.cachepurge.cache";
inline constexpr const char* CLI_HOOK_PREFIX = "cli.hook.";  // fixed: the tool's name follows
inline constexpr const char* CLI_HOOK_TIMEOUT = "cli.hook.timeout";
inline constexpr const char* CLOUD_CONNECTOR_LOCAL = "cloud.connector.local";
inline constexpr const char* CLOUD_CONNECTOR_OVERRIDE = "cloud.connector.override";
inline constexpr const char* CLOUD_CONNECTOR_RECOVER_INTERVAL = "cloud.connector.recover.interval";
inline constexpr const char* CLOUD_CONNECTOR_REFRESH_INTERVAL = "cloud.connector.refresh.interval";
inline constexpr const char* CLOUD_CURL_DEBUG = "cloud.curl.debug";
inline constexpr const char* CLOUD_CURL_TIMEOUT = "cloud.curl.timeout";
inline constexpr const char* CLOUD_DIRECT_CONNECTION = "cloud.direct.connection";
inline constexpr const char* CLOUD_IWA_URL_OVERRIDE = "cloud.iwa.url.override";
inline constexpr const char* CLOUD_PROXY_AUTH_REQUIRED = "cloud.proxy.auth.required";
inline constexpr const char* CLOUD_PROXY_AUTH_TYPE = "cloud.proxy.auth.type";
inline constexpr const char* CLOUD_PROXY_CRED_EXP_CHK_TIME = "cloud.proxy.cred.exp.chk.time";
inline constexpr const char* CLOUD_PROXY_SERVER = "cloud.proxy.server";
inline constexpr const char* CLOUD_REST_VERSION = "cloud.rest.version";
inline constexpr const char* CREATE_KRB5_CREDS_PROG_BLACKLIST = "create.krb5.creds.prog.blacklist";
inline constexpr const char* CREDCHANGE_ACCT_DISABLED_MSG = "credchange.acct.disabled.msg";
inline constexpr const char* CREDCHANGE_CHANGE_DISABLED_MSG = "credchange.change.disabled.msg";
inline constexpr const char* CREDCHANGE_CHANGE_PERM_MSG = "credchange.change.perm.msg";
inline constexpr const char* CREDCHANGE_INVALID_USER_OR_PWD_MSG = "credchange.invalid.user.or.pwd.msg";
inline constexpr const char* DEFAULT_CERT_DIR = "default.cert.dir";
inline constexpr const char* DEFAULT_CLOUD_CONNECTOR_SUBNET_PREFERENCE = "default.cloud.connector.subnet.preference";
inline constexpr const char* DEPLOY_REPORT_UPDATE_INTERVAL = "deploy.report.update.interval";
inline constexpr const char* DNS_REFRESH_INTERVAL = "dns.refresh.interval";
inline constexpr const char* DNS_SERVERS = "dns.servers";
inline constexpr const char* FIPS_MODE_ENABLE = "fips.mode.enable";  // fixed
inline constexpr const char* GP_ALL_DISABLED = "gp.all.disabled";
inline constexpr const char* GP_DISK_SPACE_CHECK_FOLDERS = "gp.disk.space.check.folders";
inline constexpr const char* GP_DISK_SPACE_MIN = "gp.disk.space.min";
inline constexpr const char* GP_MACHINE_DISABLED = "gp.machine.disabled";
inline constexpr const char* GP_MACHINE_REGISTRY = "gp.machine.registry";
inline constexpr const char* GP_MAPPERS_ERROR_FILE = "gp.mappers.error.file";
inline constexpr const char* GP_MAPPERS_RUNMAPPERS = "gp.mappers.runmappers";
inline constexpr const char* GP_MAPPERS_TIMEOUT = "gp.mappers.timeout";
inline constexpr const char* GP_POLICY_MERGE = "gp.policy.merge";
inline constexpr const char* GP_REFRESH_DISABLED = "gp.refresh.disabled";
inline constexpr const char* GP_USER_DISABLED = "gp.user.disabled";
inline constexpr const char* GP_USER_IGNORE_ERRORS = "gp.user.ignore.errors";
inline constexpr const char* GP_USER_LOGIN_RUN = "gp.user.login.run";
inline constexpr const char* GP_USER_REGISTRY = "gp.user.registry";
inline constexpr const char* HEARTBEAT_INTERVAL = "heartbeat.interval";
inline constexpr const char* IDLINKD_CLOUD_AUTH_CONN_MAX = "idlinkd.cloud.auth.conn.max";
inline constexpr const char* IDLINKD_CLOUD_AUTH_TOKEN_MAX = "idlinkd.cloud.auth.token.max";
inline constexpr const char* IDLINKD_CLOUD_CERT_STORE = "idlinkd.cloud.cert.store";
inline constexpr const char* IDLINKD_CLOUD_LOG_PRIVEVENT = "idlinkd.cloud.log.privevent";  // fixed
inline constexpr const char* IDLINKD_CLOUD_MFA_IGNORE_UUID = "idlinkd.cloud.mfa.ignore.uuid";
inline constexpr const char* IDLINKD_CLOUD_MFA_PAYLOADS = "idlinkd.cloud.mfa.payloads";
inline constexpr const char* IDLINKD_CLOUD_SKIP_CERT_VERIFICATION = "idlinkd.cloud.skip.cert.verification";
inline constexpr const char* IDLINKD_IGNORE_SETGRPSRC = "idlinkd.ignore.setgrpsrc";
inline constexpr const char* IDLINKD_IWA_SKIP_CERT_VERIFICATION = "idlinkd.iwa.skip.cert.verification";
inline constexpr const char* IDLINKD_LEGACYZONE_MFA_CLOUDURL = "idlinkd.legacyzone.mfa.cloudurl";
inline constexpr const char* IDLINKD_LEGACYZONE_MFA_TENANTID = "idlinkd.legacyzone.mfa.tenantid";
inline constexpr const char* IDLINKD_LOCAL_ACCOUNT_MANAGE = "idlinkd.local.account.manage";
inline constexpr const char* IDLINKD_LOGIN_SYSRIGHTS_ALLOW_PASSWORDONLY = "idlinkd.login.sysrights.allow.passwordonly";
inline constexpr const char* IDLINKD_OEM_ID = "idlinkd.oem.id";
inline constexpr const char* IDLINKD_OS_NAME = "idlinkd.os.name";
inline constexpr const char* IDLINKD_OS_VERSION = "idlinkd.os.version";
inline constexpr const char* IDREPAIR_PRESERVE_EXECUTION_BITS = "idrepair.preserve.execution.bits";
inline constexpr const char* JOIN_IDLINKD_POLL_TIME = "join.idlinkd.poll.time";
inline constexpr const char* JOIN_IDLINKD_WAIT_TIME = "hostenlist.idlinkd.wait.seconds";  // fixed
inline constexpr const char* JOIN_PRELOAD_CACHE_TIMEOUT = "join.preload.cache.timeout";
// Seconds hostenlist waits for the service script and the post-join script.
inline constexpr const char* JOIN_SCRIPT_TIMEOUT = "join.script.timeout";
inline constexpr const char* JOIN_SAMACCOUNTNAME_LENGTH = "join.samaccountname.length";
inline constexpr const char* KRB5CC_CLEAN_INTERVAL = "krb5cc.clean.interval";
inline constexpr const char* KRB5CC_CLEAN_PAM = "krb5cc.clean.pam";
inline constexpr const char* KRB5_ALLOW_WEAK_CRYPTO = "krb5.allow.weak.crypto";
inline constexpr const char* KRB5_CACHE_RENEW_INTERVAL = "krb5.cache.renew.interval";
inline constexpr const char* KRB5_INFINITE_RENEWAL_USERS = "krb5.infinite.renewal.users";
inline constexpr const char* KRB5_CCACHE_FILE_NAME = "krb5.ccache.file.name";
inline constexpr const char* KRB5_CONFFILE_NAME = "krb5.conffile.name";
inline constexpr const char* KRB5_CONF_UPDATE_FAIL_INTERVAL = "krb5.conf.update.fail.interval";
inline constexpr const char* KRB5_CONF_UPDATE_INTERVAL = "krb5.conf.update.interval";
inline constexpr const char* KRB5_FAKE_W2K_KVNO = "krb5.fake.w2k.kvno";
inline constexpr const char* KRB5_JOIN_CONFFILE_NAME = "krb5.join.conffile.name";
inline constexpr const char* KRB5_KEYTAB_NAME = "krb5.keytab.name";
inline constexpr const char* KRB5_MANAGED_ACCOUNTS = "krb5.managed.accounts";
inline constexpr const char* KRB5_PASSWORD_CHANGE_DAYS = "krb5.password.change.days";
inline constexpr const char* KRB5_PASSWORD_CHANGE_OFFSET_INTERVAL = "krb5.password.change.offset.interval";
inline constexpr const char* KRB5_TORVICD_AUTOEDIT = "krb5.idlinkd.autoedit";
inline constexpr const char* LDAP_BIND_TIMEOUT = "ldap.bind.timeout";
inline constexpr const char* LDAP_CONNECT_TIMEOUT = "ldap.connect.timeout";
inline constexpr const char* LDAP_PAGE_SIZE = "ldap.page.size";
inline constexpr const char* LDAP_SEARCH_TIMEOUT = "ldap.search.timeout";
inline constexpr const char* LOCKOUT_ALLOW_OFFLINE_LOGIN = "lockout.allow.offline.login";
inline constexpr const char* MERGE_LOCAL_GROUP = "merge.local.group";
inline constexpr const char* MIRX_CONNECT_TIMEOUT = "mirx.connect.timeout";
inline constexpr const char* MIRX_SESSION_LOOP_TIMEOUT = "mirx.session.loop.timeout";
inline constexpr const char* MIRX_SESSION_TIMEOUT = "mirx.session.timeout";
inline constexpr const char* MIRX_TIMEOUT = "mirx.timeout";
inline constexpr const char* NAMEREGISTER_TCP_TIMEOUT = "nameregister.tcp.timeout";
inline constexpr const char* NSS_GID_IGNORE = "nss.gid.ignore";
inline constexpr const char* NSS_GROUP_IGNORE = "nss.group.ignore";
inline constexpr const char* NSS_NOBODY_GID = "nss.nobody.gid";
inline constexpr const char* NSS_NOBODY_UID = "nss.nobody.uid";
inline constexpr const char* NSS_NO_GROUP_MEMBERS = "nss.no.group.members";
inline constexpr const char* NSS_PASSWD_HASH = "nss.passwd.hash";
inline constexpr const char* NSS_PASSWD_INFO_HIDE = "nss.passwd.info.hide";
inline constexpr const char* NSS_PROGRAM_IGNORE = "nss.program.ignore";
inline constexpr const char* NSS_SPLIT_GROUPS = "nss.split.groups";
inline constexpr const char* NSS_UID_IGNORE = "nss.uid.ignore";
inline constexpr const char* NSS_USER_IGNORE = "nss.user.ignore";
inline constexpr const char* NTLM_ADNTLM_LIST_REFRESH_INTERVAL = "ntlm.adntlm.list.refresh.interval";
// Domains whose users' passwords are checked by NTLM (a list of DNS or
// NetBIOS names).
inline constexpr const char* NTLM_AUTH_DOMAINS = "ntlm.auth.domains";
inline constexpr const char* NTLM_SEND_LM_RESPONSE = "ntlm.send.lm.response";
inline constexpr const char* NTLM_SMB_CONN_TIMEOUT = "ntlm.smb.conn.timeout";
inline constexpr const char* NTLM_VERSION = "ntlm.version";
inline constexpr const char* PAM_ACCOUNT_LOCKED_MSG = "pam.account.locked.msg";
inline constexpr const char* PAM_ACCT_DISABLED_MSG = "pam.acct.disabled.msg";
inline constexpr const char* PAM_ACCT_EXPIRED_MSG = "pam.acct.expired.msg";
inline constexpr const char* PAM_ALLOW_GROUPS = "pam.allow.groups";
inline constexpr const char* PAM_ALLOW_OVERRIDE = "pam.allow.override";
inline constexpr const char* PAM_ALLOW_PW_CHANGE = "pam.allow.pw.change";
inline constexpr const char* PAM_ALLOW_PW_CHANGE_MSG = "pam.allow.pw.change.msg";
inline constexpr const char* PAM_ALLOW_USERS = "pam.allow.users";
inline constexpr const char* PAM_AUTH_CREATE_KRB5_CACHE = "pam.auth.create.krb5.cache";  // fixed
inline constexpr const char* PAM_CHG_POLICY_VIOLATION_MSG = "pam.chg.policy.violation.msg";
inline constexpr const char* PAM_DENY_GROUPS = "pam.deny.groups";
inline constexpr const char* PAM_DENY_USERS = "pam.deny.users";
inline constexpr const char* PAM_HOMEDIR_CREATE = "pam.homedir.create";
inline constexpr const char* PAM_IGNORE_USERS = "pam.ignore.users";
inline constexpr const char* PAM_LOCAL_ACCT_CONFLICT_BOTH = "pam.local.acct.conflict.both";
inline constexpr const char* PAM_LOCAL_ACCT_CONFLICT_NAME = "pam.local.acct.conflict.name";
inline constexpr const char* PAM_LOCAL_ACCT_CONFLICT_UID = "pam.local.acct.conflict.uid";
// A key prefix: the key of a mapping is this text and the local account name.
inline constexpr const char* PAM_MAPUSER = "pam.mapuser.";
inline constexpr const char* PJ_APU_FILE_PATH = "pj.apu.file.path";  // fixed
inline constexpr const char* PAM_MUST_CHANGE_PW_MSG = "pam.must.change.pw.msg";
inline constexpr const char* PAM_NEW_MSG = "pam.new.msg";
inline constexpr const char* PAM_NONROOT_SETCRED_ALLOW = "idlinkd.pam.nonroot.setcred.allow";  // fixed
inline constexpr const char* PAM_OLD_MSG = "pam.old.msg";
inline constexpr const char* PAM_PWD_EXP_WARN = "pam.pwd.exp.warn";
inline constexpr const char* PAM_PW_WILL_EXP_MSG = "pam.pw.will.exp.msg";
inline constexpr const char* PAM_RENEW_MSG = "pam.renew.msg";
inline constexpr const char* PAM_SKEL_DIR = "pam.skel.dir";
inline constexpr const char* PAM_WORKSTATION_DENIED_MSG = "pam.workstation.denied.msg";
inline constexpr const char* PJ_REFRESH_INTERVAL = "pj.refresh.interval";
inline constexpr const char* PJ_ROLERUN_LOCATION = "pj.rolerun.location";
inline constexpr const char* PJ_ROLESHELL_LOCATION = "pj.roleshell.location";
inline constexpr const char* PREVALIDATE_INTERVAL = "prevalidate.interval";
inline constexpr const char* QHN_WATCH_ENABLED = "qhn.watch.enabled";
inline constexpr const char* QHN_WATCH_FLUSH = "qhn.watch.flush";
inline constexpr const char* REZOV_CERT_DIR = "rezov.cert.dir";
inline constexpr const char* ROLERUN_TIMESTAMPDIR = "rolerun.timestampdir";
inline constexpr const char* ROOT_LOGGER_NAME = "log";  // fixed: the default log level
inline constexpr const char* RPCSEC_SEC_LEVEL = "rpcsec.sec.level";
inline constexpr const char* SAMBA_INTEROP_USELIBTDB = "samba.interop.uselibtdb";
inline constexpr const char* SAMBA_SYNC = "idlinkd.samba.sync";  // fixed
inline constexpr const char* SMARTCARD_LOGIN_SVC_ACCOUNTS = "smartcard.login.svc.accounts";
inline constexpr const char* SNTP_ENABLED = "sntp.enabled";
inline constexpr const char* SUDO_TIMESTAMPDIR = "sudo.timestampdir";
inline constexpr const char* TORVICD_AUTOEDIT = "idlinkd.autoedit";
inline constexpr const char* TORVICD_CACHE_CLEANUP_INTERVAL = "idlinkd.cache.cleanup.interval";
inline constexpr const char* TORVICD_CACHE_DISABLE = "idlinkd.cache.disable";
inline constexpr const char* TORVICD_CACHE_ENCRYPT = "idlinkd.cache.encrypt";
inline constexpr const char* TORVICD_CACHE_ENCTYPE = "idlinkd.cache.enctype";
inline constexpr const char* TORVICD_CACHE_FLUSH_INTERVAL = "idlinkd.cache.flush.interval";
inline constexpr const char* TORVICD_CACHE_FLUSH_INTERVAL_PJ = "idlinkd.cache.flush.interval.pj";
inline constexpr const char* TORVICD_CLIENTS_DONE_POLL = "idlinkd.clients.done.poll";
inline constexpr const char* TORVICD_CLIENT_IDLE_TIMEOUT = "idlinkd.client.idle.timeout";
// The system rights of every Unix user until the authorization rules give
// them (default 0xB: password and non-password login, normal shell).
inline constexpr const char* TORVICD_DEFAULT_SYSRIGHTS = "idlinkd.default.sysrights";
inline constexpr const char* TORVICD_DATADIR_CHECK_INTERVAL = "idlinkd.datadir.check.interval";
inline constexpr const char* TORVICD_DATADIR_FULL_WARN_LEVEL = "idlinkd.datadir.full.warn.level";
inline constexpr const char* TORVICD_DUMP_CORE = "idlinkd.dump.core";
inline constexpr const char* TORVICD_HASH_ALLOW = "idlinkd.hash.allow";
inline constexpr const char* TORVICD_HASH_DENY = "idlinkd.hash.deny";
inline constexpr const char* TORVICD_HASH_EXPIRES = "idlinkd.hash.expires";
// Offline password hashes computed at once (16 MiB each; default 4).
inline constexpr const char* TORVICD_HASH_PARALLEL = "idlinkd.hash.parallel";
inline constexpr const char* TORVICD_LISTEN_BACKLOG = "idlinkd.listen.backlog";
inline constexpr const char* TORVICD_MAX_CLIENT_THREADS = "idlinkd.max.client.threads";
inline constexpr const char* TORVICD_MAX_CONNECTIONS = "idlinkd.max.connections";
inline constexpr const char* TORVICD_MAX_CONNECTIONS_PER_UID = "idlinkd.max.connections.per.uid";
inline constexpr const char* TORVICD_MIRX2_RECV_TIMEOUT = "idlinkd.mirx2.recv.timeout";
inline constexpr const char* TORVICD_MIRX2_SEND_TIMEOUT = "idlinkd.mirx2.send.timeout";
inline constexpr const char* TORVICD_NAMEREGISTER_WAIT_TIME = "idlinkd.nameregister.wait.time";
inline constexpr const char* TORVICD_NEGATIVE_CACHE_LIFE = "idlinkd.negative.cache.life";
inline constexpr const char* TORVICD_NUM_CLIENT_THREADS = "idlinkd.num.client.threads";
inline constexpr const char* TORVICD_OBJECT_CACHE_LIFE = "idlinkd.object.cache.life";
inline constexpr const char* TORVICD_PAGED_SEARCH_MAX = "idlinkd.paged.search.max";
inline constexpr const char* TORVICD_PREFER_CACHE_TO_VALIDATE = "idlinkd.prefer.cache.to.validate";
inline constexpr const char* TORVICD_SOCKET = "idlinkd.socket";
inline constexpr const char* TORVICD_SOCKET2 = "idlinkd.clients.socket2";  // fixed
inline constexpr const char* TORVICD_USE_ALL_CPUS = "idlinkd.use.all.cpus";
inline constexpr const char* TORVICD_WATCH_CACHE_CHECK_TIMEOUT = "idlinkd.watch.cache.check.timeout";
inline constexpr const char* TORVICD_WATCH_CHECK_FREQUENCY = "idlinkd.watch.check.frequency";
inline constexpr const char* TORVICD_WATCH_CHECK_TIMEOUT = "idlinkd.watch.check.timeout";
inline constexpr const char* TORVICD_WATCH_CPU_USAGE_INFO_THRESHOLD = "idlinkd.watch.cpu.usage.info.threshold";
inline constexpr const char* TORVICD_WATCH_CPU_USAGE_WARNING_THRESHOLD = "idlinkd.watch.cpu.usage.warning.threshold";
inline constexpr const char* TORVICD_WATCH_DEATH_TIMEOUT = "idlinkd.watch.death.timeout";
inline constexpr const char* TORVICD_WATCH_MARKER_FILE_DELAY = "idlinkd.watch.marker.file.delay";
inline constexpr const char* TORVICD_WATCH_RETRY_MAX = "idlinkd.watch.retry.max";
inline constexpr const char* TORVICD_WATCH_STARTUP_DELAY = "idlinkd.watch.startup.delay";
inline constexpr const char* TORVIC_MIRX2_MSG_SIGNING = "mirx2.message.signing";  // fixed
inline constexpr const char* TORVIC_NTLM_USE_NETLOGON = "torvic.ntlm.use.netlogon";
inline constexpr const char* UPDATEOS_INTERVAL = "updateos.interval";
inline constexpr const char* USE_USER_CRED_FOR_USER_POLICY = "use.user.cred.for.user.policy";

}  // namespace PN
}  // namespace torvic

#endif
