/* The shell's option table, read by index everywhere. */
#ifndef ROLESHELL_OPTIONS_H
#define ROLESHELL_OPTIONS_H

#ifdef __cplusplus
extern "C" {
#endif

struct optent {
	const char *name;
	char letter;
	signed char value;
};

#define NOPTS 18
extern struct optent optlist[NOPTS];

#define eflag optlist[0].value
#define fflag optlist[1].value
#define Iflag optlist[2].value
#define iflag optlist[3].value
#define mflag optlist[4].value
#define nflag optlist[5].value
#define sflag optlist[6].value
#define xflag optlist[7].value
#define vflag optlist[8].value
#define Vflag optlist[9].value
#define Eflag optlist[10].value
#define Cflag optlist[11].value
#define aflag optlist[12].value
#define bflag optlist[13].value
#define uflag optlist[14].value
#define pflag optlist[15].value
#define Tflag optlist[16].value
#define Pflag optlist[17].value

extern char **argptr;
extern char *optptr;
extern char *shoptarg;

/* The next option letter of a builtin's arguments, 0 at their end. */
int nextopt(const char *optstring);

#ifdef __cplusplus
}
#endif

#endif
