/* Shell variables and the environment, with the restricted shell's check
 * on the variables that steer command lookup, loading and locales. */
#ifndef ROLESHELL_VAR_H
#define ROLESHELL_VAR_H

#ifdef __cplusplus
extern "C" {
#endif

#define VF_EXPORT 0x01
#define VF_READONLY 0x02
#define VF_FIXEDRECORD 0x04
#define VF_FIXEDTEXT 0x08
#define VF_STACKTEXT 0x10
#define VF_UNSET 0x20
#define VF_NOACTION 0x40

struct varrec {
	struct varrec *next;
	int flags;
	char *text;
	void (*action)(const char *value);
};

struct strlist;

extern struct varrec vhistsize, vifs, vmail, vmpath, vpath, vppid, vps2, vps4, voptind, vps1;

#define ifsval() (vifs.text + 4)
#define ifsset() ((vifs.flags & VF_UNSET) == 0)
#define pathval() (vpath.text + 5)
#define ps4val() (vps4.text + 4)
#define optindval() (voptind.text + 7)

/* Prefix assignments of the command being run (NAME=value strings). */
extern char **cmdenviron;
extern int funcnest;
extern int pjrestricted;
extern int pjenvcheck;
/* The no-exec preload entry appended by environment(1). */
#define NOEXEC_PRELOAD "LD_PRELOAD=/usr//sparcv9/secure/librolerun_noexec.so"

void initvar(void);
void setvar(const char *name, const char *val, int flags);
int setvarsafe(const char *name, const char *val, int flags);
void setvareq(char *s, int flags);
int checkpjenv(const char *s);
void listsetvar(char **list);
/* The value of a set variable, or null. */
char *lookupvar(const char *name);
char *bltinlookup(const char *name, int doall);
char **environment(int noexec);
void shprocvar(void);
int unsetvar(const char *name);
/* The local variables of the running function (saved around calls). */
struct localrec;
extern struct localrec *localvars;
void mklocal(char *name);
void poplocalvars(void);
int showvarscmd(int argc, char **argv);
int exportcmd(int argc, char **argv);
int localcmd(int argc, char **argv);
int setvarcmd(int argc, char **argv);
int unsetcmd(int argc, char **argv);

/* Change actions and neighbours of other layers. */
void changepath(const char *newval);
void sethistsize(const char *hs);
void chkmail(int silent);
int unsetfunc(const char *name);

#ifdef __cplusplus
}
#endif

#endif
