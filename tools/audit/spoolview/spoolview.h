// spoolview, the audit spool inspection tool: the daemon's spool list, a
// directory report of the spools on disk (counts, sizes, integrity, records),
// one queue file, or the resumption of a paused spool. It runs as root only
// and opens every spool read-only.
#ifndef OSTREL_TOOLS_AUDIT_SPOOLVIEW_H
#define OSTREL_TOOLS_AUDIT_SPOOLVIEW_H

// Options, settings and dispatch; the exit status.
int main2(int argc, char** argv);

#endif
