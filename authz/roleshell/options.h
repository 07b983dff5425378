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
extern char *minusc;
extern char *arg0;

struct shell_params {
	int count;
	unsigned char owned;
	unsigned char restart;
	char **values;
	/* The scan position of getopts as indexes, not pointers: the words it
	 * scans may be a command's own arguments, released after each call.
	 * -1 for none. */
	int getopts_next; /* index of the next word */
	int getopts_pos;  /* offset in the word before it */
};

extern struct shell_params shellparam;

/* The product token and release in the version banner. */
#define ROLESHELL_VERSION "Ostrel 5.7.0-209"

void procargs(int argc, char **argv);
void parse_options(int from_command_line);
void set_option_by_name(const char *name, int val);
void set_option_letter(int flag, int val);
void optschanged(void);
void setparam(char **argv);
void freeparam(struct shell_params *param);
int setcmd(int argc, char **argv);
int shiftcmd(int argc, char **argv);
int getoptscmd(int argc, char **argv);
void getoptsreset(const char *value);

/* Neighbours: interactive signal handling and job control. */
void setinteractive(int on);
void setjobctl(int on);

/* The next option letter of a builtin's arguments, 0 at their end. */
int nextopt(const char *optstring);

#ifdef __cplusplus
}
#endif

#endif
