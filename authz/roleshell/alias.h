/* The alias table: 39 buckets of heap entries. */
#ifndef ROLESHELL_ALIAS_H
#define ROLESHELL_ALIAS_H

#ifdef __cplusplus
extern "C" {
#endif

#define ALIAS_IN_USE 0x1

struct alias_entry {
	struct alias_entry *next;
	char *name;
	char *value;
	int flags;
};

void define_alias(const char *name, const char *value);
int remove_alias(const char *name);
void rmaliases(void);
struct alias_entry *lookupalias(const char *name, int check);
/* The end of an alias's pushed text: clears the in-use mark and frees an
 * entry that was removed while it was being read. */
void alias_done(struct alias_entry *ap);
int aliascmd(int argc, char **argv);
int unaliascmd(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif
