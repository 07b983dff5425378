/* roleshell: the shell whose external commands pass the authorization gate. */
#include "mainloop.h"

int main(int argc, char **argv)
{
	roleshell_main(argc, argv);
}
