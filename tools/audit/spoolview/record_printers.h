// The record printers of spoolview: session spool records (collector request
// messages) and audit-trail events, one block of labelled lines per record.
// A record that cannot be decoded raises the message readers' exception.
#ifndef OSTREL_TOOLS_AUDIT_SPOOLVIEW_RECORD_PRINTERS_H
#define OSTREL_TOOLS_AUDIT_SPOOLVIEW_RECORD_PRINTERS_H

#include <time.h>

#include <memory>
#include <string>

#include "ravlo/dbq_single.h"

namespace spoolview {

typedef int (*RecordPrinter)(int depth, const std::shared_ptr<zolt::DBQSingle>& queue);

int PrintSessionRecord(int depth, const std::shared_ptr<zolt::DBQSingle>& queue);
int PrintTrailRecord(int depth, const std::shared_ptr<zolt::DBQSingle>& queue);

// Each record's text printed from its bytes (the printers' bodies).
void PrintSessionRecordBytes(int depth, const std::string& bytes);
void PrintTrailRecordBytes(int depth, const std::string& bytes);

// depth copies of three blanks.
std::string MakeIndent(int depth);
// The ctime text without its line end; "" when the conversion fails.
std::string TimeText(time_t seconds);
// Quoted, with control bytes, the backslash and bytes from 0x7f escaped.
std::string EscapeTermData(const std::string& bytes);
// 0 "disabled", 1 "enabled", else "default".
std::string VideoCaptureText(int value);

}  // namespace spoolview

#endif
