#include "record_printers.h"

#include <stdio.h>

#include <iostream>

#include "mirx/conf_string.h"
#include "ravlo/byte_sequence.h"
#include "ravlo/qvm_message.h"

namespace spoolview {

namespace {

const char kIndentUnit[] = "   ";

// The records of `queue`, each handed to `print` as bytes.
template <class Print>
void EachRecord(const std::shared_ptr<zolt::DBQSingle>& queue, Print print) {
  zolt::DBQSingle_iterator end = queue->end();
  for (zolt::DBQSingle_iterator it = queue->begin(); it != end; ++it) {
    zolt::DBQData record = *it;
    std::string bytes(reinterpret_cast<const char*>(record.data().get()), record.length());
    print(bytes);
  }
}

std::string GuidText(const zolt::Guid& guid) { return guid.toSwappedMSString(); }

}  // namespace

std::string MakeIndent(int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += kIndentUnit;
  return out;
}

std::string TimeText(time_t seconds) { return ZOLTGetSafeCharTime(seconds); }

std::string EscapeTermData(const std::string& bytes) {
  std::string out = "'";
  for (unsigned char c : bytes) {
    switch (c) {
      case 0x00: out += "\\0"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0D: out += "\\r"; break;
      case 0x1B: out += "\\e"; break;
      case 0x5C: out += "\\\\"; break;
      default:
        if (c < 0x20) {
          out += "\\^";
          out += static_cast<char>(c + 0x40);
        } else if (c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          char hex[5];
          snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        }
    }
  }
  return out + "'";
}

std::string VideoCaptureText(int value) {
  switch (value) {
    case 0: return "disabled";
    case 1: return "enabled";
    default: return "default";
  }
}

void PrintSessionRecordBytes(int depth, const std::string& bytes) {
  const std::string i = MakeIndent(depth), j = i + kIndentUnit;
  ravlo::QVMRequestMessage m(bytes);
  unsigned short type = m.getType();
  long seq = static_cast<long>(m.getSequenceNumber());
  auto common = [&](const char* guidLabel) {
    zolt::Guid guid = m.readGUID();
    timeval stamp = m.readTimestamp();
    std::cout << j << "SequenceNumber: " << seq << ".\n"
              << j << "AckRequired:    " << (m.getAckRequired() ? 1 : 0) << ".\n"
              << j << guidLabel << GuidText(guid) << ".\n"
              << j << "TimeStamp:      " << TimeText(stamp.tv_sec) << ".\n";
  };
  switch (type) {
    case ravlo::RequestConnection:
      std::cout << i << "RequestConnection:\n" << j << "unexpected message type.\n";
      break;
    case ravlo::RequestACK:
      std::cout << i << "RequestACK:\n" << j << "unexpected message type.\n";
      break;
    case ravlo::StartTermSession:
    case ravlo::ContinueTermSession: {
      std::cout << i << (type == ravlo::StartTermSession ? "StartTermSession:" : "ContinueTermSession: ")
                << "\n";
      common("SessionGuid:    ");
      static const char* const kLabels[] = {"UserName:       ", "Gecos:          ", "AdName:         ",
                                            "AdSID:          ", "TtyName:        ", "RemoteIp:       ",
                                            "Hostname:       "};
      for (const char* label : kLabels) std::cout << j << label << m.readString() << ".\n";
      int argc = m.readInt32();
      std::cout << j << "Argc:           " << argc << ".\n";
      for (int a = 0; a < argc; ++a) std::cout << j << "Arg:            " << m.readString() << ".\n";
      std::string user;
      int video = 2;
      if (!m.isEnd()) user = m.readString();
      if (!m.isEnd()) video = m.readByte();
      std::cout << j << "Cloud/Actual User:      " << user << "\n"
                << j << "videoCapture:   " << VideoCaptureText(video) << "\n";
      break;
    }
    case ravlo::EndTermSession:
      std::cout << i << "EndTermSession\n";
      common("SessionGUID:    ");
      break;
    case ravlo::TermData: {
      std::cout << i << "TermData\n";
      common("SessionGUID:    ");
      int stream = m.readByte();
      std::string data = m.readBlob();
      std::cout << j << "StreamId:       " << stream << ".\n"
                << j << "TermData:       " << EscapeTermData(data) << ".\n";
      break;
    }
    case ravlo::WinSize: {
      std::cout << i << "WinSize\n";
      common("SessionGUID:    ");
      static const char* const kLabels[] = {"Width:          ", "Height:         ", "PixelWidth:     ",
                                            "PixelHeight:    "};
      for (const char* label : kLabels) std::cout << j << label << m.readInt32() << ".\n";
      break;
    }
    case ravlo::RequestCollectorInfo:
      std::cout << i << "RequestCollectorInfo\n" << j << "Unexpected message type.\n";
      break;
    case ravlo::ActiveSessionList: {
      std::cout << i << "ActiveSessionList\n";
      int count = m.readInt32();
      std::cout << j << "Count: " << count << ".\n";
      for (int n = 0; n < count; ++n) std::cout << j << "GUID:  " << GuidText(m.readGUID()) << ".\n";
      break;
    }
    case ravlo::MetaMessage:
      std::cout << i << "MetaMessage\n" << j << "Unexpected message type.\n";
      break;
    default:
      std::cout << i << "unknown message type: " << type << ".\n";
  }
}

void PrintTrailRecordBytes(int depth, const std::string& bytes) {
  const std::string i = MakeIndent(depth), j = i + kIndentUnit;
  ravlo::ATMessage m(bytes, true);
  int type = m.readByte();
  std::string product = m.readString();
  std::string category = m.readString();
  int eventId = m.readInt32();
  timeval when = m.readTimestamp();
  std::string machine = m.readString();
  std::string user = m.readString();
  std::string sid = m.readString();
  zolt::Guid session = m.readGuid();
  unsigned int pid32 = static_cast<unsigned int>(m.readInt32());
  std::string parameters = m.readString();
  bool hasPid64 = m.remaining() > 0;
  unsigned long pid64 = hasPid64 ? static_cast<unsigned long>(m.readInt64()) : 0;
  std::cout << i << "Audit Trail Event\n"
            << j << "Type:         " << type << ".\n"
            << j << "ProductName:  " << product << ".\n"
            << j << "CategoryName: " << category << ".\n"
            << j << "EventId:      " << eventId << ".\n"
            << j << "EventTime:    " << TimeText(when.tv_sec) << ". \n"
            << j << "Machine:      " << machine << ".\n"
            << j << "UserName:     " << user << ".\n"
            << j << "UserSid:      " << sid << ".\n"
            << j << "SessionGUID:  " << GuidText(session) << ".\n"
            << j << "Pid32:        " << pid32 << ".\n";
  if (hasPid64) std::cout << j << "Pid64:        " << pid64 << ".\n";
  std::cout << j << "Parameters:   " << parameters << ".\n";
}

int PrintSessionRecord(int depth, const std::shared_ptr<zolt::DBQSingle>& queue) {
  EachRecord(queue, [depth](const std::string& bytes) { PrintSessionRecordBytes(depth, bytes); });
  return 0;
}

int PrintTrailRecord(int depth, const std::shared_ptr<zolt::DBQSingle>& queue) {
  EachRecord(queue, [depth](const std::string& bytes) { PrintTrailRecordBytes(depth, bytes); });
  return 0;
}

}  // namespace spoolview
