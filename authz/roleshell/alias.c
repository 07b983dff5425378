/* The alias table and the alias and unalias builtins. */
#include "alias.h"

#include <stdint.h>
#include <string.h>

#include "error.h"
#include "memalloc.h"
#include "options.h"
#include "output.h"

#define ATABSIZE 39

static struct alias_entry *atab[ATABSIZE];

static struct alias_entry **alias_bucket(const char *p)
{
	int32_t h = (int32_t)((uint32_t)(signed char)*p << 4);

	while (*p)
		h = (int32_t)((uint32_t)h + (uint32_t)(signed char)*p++);
	return &atab[(uint32_t)h % ATABSIZE];
}

void define_alias(const char *name, const char *val)
{
	struct alias_entry *ap, **app;
	size_t len;

	int redefined = 0;

	app = alias_bucket(name);
	for (ap = *app; ap; ap = ap->next) {
		if (strcmp(name, ap->name) == 0) {
			if (!(ap->flags & ALIAS_IN_USE)) {
				defer_interrupts();
				ckfree(ap->value);
				ap->value = savestr(val);
				allow_interrupts();
				return;
			}
			/* Its old text is still being read: it stays until used
			 * up, under a blank name; the new text gets an entry. */
			ap->name[0] = '\0';
			redefined = 1;
			break;
		}
	}
	len = strlen(val);
	if (len > 0x7ffffffd)
		error("Out of space");
	defer_interrupts();
	ap = ckmalloc((int)sizeof *ap);
	ap->name = savestr(name);
	ap->value = ckmalloc((int)len + 2);
	memcpy(ap->value, val, len);
	ap->value[len] = redefined ? '\0' : ' ';
	ap->value[len + 1] = '\0';
	ap->flags = 0;
	ap->next = *app;
	*app = ap;
	allow_interrupts();
}

static void free_entry(struct alias_entry *ap)
{
	ckfree(ap->name);
	ckfree(ap->value);
	ckfree(ap);
}

/* Unlinks and frees an entry, or blanks its name while its text is read. */
static void drop_entry(struct alias_entry **app)
{
	struct alias_entry *ap = *app;

	if (ap->flags & ALIAS_IN_USE) {
		ap->name[0] = '\0';
		return;
	}
	*app = ap->next;
	free_entry(ap);
}

int remove_alias(const char *name)
{
	struct alias_entry **app;

	if (*name == '\0')
		return 1;
	for (app = alias_bucket(name); *app; app = &(*app)->next) {
		if (strcmp(name, (*app)->name) == 0) {
			defer_interrupts();
			drop_entry(app);
			allow_interrupts();
			return 0;
		}
	}
	return 1;
}

void rmaliases(void)
{
	struct alias_entry **app, *ap;
	int i;

	defer_interrupts();
	for (i = 0; i < ATABSIZE; i++) {
		app = &atab[i];
		while ((ap = *app) != NULL) {
			drop_entry(app);
			if (*app == ap)
				app = &ap->next;
		}
	}
	allow_interrupts();
}

struct alias_entry *lookupalias(const char *name, int check)
{
	struct alias_entry *ap;

	if (*name == '\0')
		return NULL;
	for (ap = *alias_bucket(name); ap; ap = ap->next) {
		if (strcmp(name, ap->name) == 0) {
			if (check && (ap->flags & ALIAS_IN_USE))
				return NULL;
			return ap;
		}
	}
	return NULL;
}

void alias_done(struct alias_entry *ap)
{
	struct alias_entry **app;
	int i;

	ap->flags &= ~ALIAS_IN_USE;
	if (ap->name[0] != '\0')
		return;
	for (i = 0; i < ATABSIZE; i++) {
		for (app = &atab[i]; *app; app = &(*app)->next) {
			if (*app == ap) {
				*app = ap->next;
				free_entry(ap);
				return;
			}
		}
	}
}

static void printalias(const struct alias_entry *ap)
{
	out1fmt("alias %s=", ap->name);
	out1qstr(ap->value);
	out1c('\n');
}

int aliascmd(int argc, char **argv)
{
	struct alias_entry *ap;
	char *n, *v;
	int ret = 0, i;

	if (argc == 1) {
		for (i = 0; i < ATABSIZE; i++) {
			for (ap = atab[i]; ap; ap = ap->next) {
				if (*ap->name != '\0')
					printalias(ap);
			}
		}
		return 0;
	}
	while ((n = *++argv) != NULL) {
		if (*n != '\0' && (v = strchr(n + 1, '=')) != NULL) {
			*v++ = '\0';
			define_alias(n, v);
		} else if ((ap = lookupalias(n, 0)) == NULL) {
			outfmt(out2, "alias: %s not found\n", n);
			flushout(out2);
			ret = 1;
		} else {
			printalias(ap);
		}
	}
	return ret;
}

int unaliascmd(int argc, char **argv)
{
	int i;

	(void)argc;
	(void)argv;
	while ((i = nextopt("a")) != 0) {
		if (i == 'a') {
			rmaliases();
			return 0;
		}
	}
	for (i = 0; *argptr; argptr++)
		i |= remove_alias(*argptr);
	return i;
}
