/* Input sources: a stack of files, descriptors and strings, with alias text
 * pushed in front of the current position.  Input is read in blocks of up to
 * 1023 bytes and cut into lines in place; NUL bytes are dropped. */
#ifndef ROLESHELL_INPUT_H
#define ROLESHELL_INPUT_H

#ifdef __cplusplus
extern "C" {
#endif

struct alias_entry;

#define INPUT_EOF (-129)
#define INPUT_EOF_PENDING (-99)
#define INPUT_BUFFER_SIZE 1024

extern int plinno;
extern int parsenleft;
extern int parselleft;
extern char *parsenextc;
extern int whichprompt;

/* Line editor and history handles (null while editing is off). */
extern void *el;
extern void *hist;
extern volatile int gotwinch;

int pgetc(void);
void pungetc(void);
char *pfgets(char *line, int len);
int preadbuffer(void);
void pushstring(char *s, int len, struct alias_entry *ap);
void popstring(void);
void setinputfile(const char *fname, int push);
void setinputfd(int fd, int push);
void setinputstring(char *string, int push);
void popfile(void);
void popallfiles(void);
void closescript(void);
/* Forgets the current line and buffered bytes of the base source. */
void resetinput(void);

/* Line editor entries, filled by the editing layer. */
const char *input_editor_gets(int *count);
void input_editor_resize(void);
void input_history_enter(const char *line, int append);

#define pgetc_macro() (--parsenleft >= 0 ? (signed char)*parsenextc++ : preadbuffer())

#ifdef __cplusplus
}
#endif

#endif
