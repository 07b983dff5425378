// A minimal collector for the connection's tests, decoding by hand from the
// wire layout (not through the codecs under test):
//   packet  [u32 len][u8 flags][16 channel, directory order][body]
//   control body[0] = command: 6 hello, 2 open channel, 5 ping (blob)
//   session body = [u32 len][message: u16 type, u64 seq, u16 flags, items]
// It answers every packet with the reply flag by one packet, as its knobs say.
#ifndef OSTREL_TESTS_LIB_RAVLO_COLLECTOR_PEER_H
#define OSTREL_TESTS_LIB_RAVLO_COLLECTOR_PEER_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "../zolt/dc/gss_peer.h"

namespace peertest {

inline uint64_t BE(const std::string& s, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
  return v;
}

inline std::string Put(uint64_t v, size_t width) {
  std::string s(width, '\0');
  for (size_t i = width; i-- > 0; v >>= 8) s[i] = static_cast<char>(v & 0xFF);
  return s;
}

inline std::string PutStr(const std::string& s) { return Put(s.size(), 4) + s; }

// The 16 bytes of a GUID text in the directory's order (first three groups reversed).
inline std::string MsBytes(const std::string& text) {
  std::string hex;
  for (char c : text)
    if (c != '-') hex.push_back(c);
  std::string raw;
  for (size_t i = 0; i < 32; i += 2) raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  std::string ms = raw;
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) ms[i] = raw[order[i]];
  return ms;
}

struct Packet {
  unsigned char flags = 0;
  std::string channel;  // 16 bytes as on the wire
  std::string body;
};

inline Packet Decode(const std::string& block) {
  if (block.size() < 21 || BE(block, 0, 4) != block.size() - 4)
    throw std::runtime_error("peer: bad packet length");
  Packet p;
  p.flags = static_cast<unsigned char>(block[4]);
  p.channel = block.substr(5, 16);
  p.body = block.substr(21);
  return p;
}

inline std::string Encode(unsigned char flags, const std::string& channel, const std::string& body) {
  return Put(17 + body.size(), 4) + std::string(1, static_cast<char>(flags)) + channel + body;
}

inline std::string ErrorBody(int id, const std::string& text) { return Put(static_cast<uint32_t>(id), 4) + PutStr(text); }

// A reply message: type, sequence number, flags 0, body.
inline std::string Reply(uint16_t type, uint64_t seq, const std::string& body) {
  return Put(type, 2) + Put(seq, 8) + Put(0, 2) + body;
}

// Reads and writes data blocks: plain tokens, or through a GSS acceptor.
struct BlockIo {
  std::function<std::string()> read;
  std::function<void(const std::string&)> write;
};

inline BlockIo PlainIo(int fd) {
  return {[fd] { return gsspeer::ReadToken(fd).body; },
          [fd](const std::string& b) { gsspeer::WriteToken(fd, 4, b); }};
}

inline BlockIo AcceptorIo(gsspeer::Acceptor& a) {
  return {[&a] { return a.readBlock(); }, [&a](const std::string& b) { a.writeBlock(b); }};
}

const char* const kSessionService = "B839418A-75A5-4a2c-AEC9-6039E6043A59";
const char* const kAuditTrailService = "9EB91FEA-BE61-45e7-A13D-0A0F8DD0D366";

class Collector {
 public:
  // Knobs.
  long busyCode = -1;          // exception code answering the connection request
  std::string busyText;
  bool refuseAuditTrail = false;
  int maxPingVersion = 4;      // higher versions get error id `pingErrorId`
  int pingErrorId = 1;
  int closeAfterRecords = -1;  // session records acknowledged before closing
  // What arrived: every packet, the session messages and events.
  std::vector<Packet> packets;
  std::vector<std::string> messages;
  std::vector<std::string> events;
  std::vector<int> pings;
  std::string sessionChannel, auditTrailChannel;

  // Serves until the client goes away (or closeAfterRecords is reached).
  void serve(BlockIo io) {
    try {
      for (;;) {
        Packet p = Decode(io.read());
        packets.push_back(p);
        std::string reply = answer(p);
        if (stop_) return;
        if (p.flags & 1) io.write(reply);
      }
    } catch (const std::runtime_error&) {
      // the client closed
    }
  }

 private:
  std::string ok(const Packet& p, const std::string& body) { return Encode(0, p.channel, body); }

  std::string answer(const Packet& p) {
    std::string control(16, '\0');
    if (p.channel == control) {
      unsigned char command = static_cast<unsigned char>(p.body.at(0));
      if (command == 6) return ok(p, std::string(1, '\0'));
      if (command == 2) {
        std::string service = p.body.substr(1, 16);
        if (service == MsBytes(kSessionService)) {
          sessionChannel = p.body.substr(17, 16);
          return ok(p, std::string(1, '\0'));
        }
        if (refuseAuditTrail) return Encode(4, p.channel, ErrorBody(2, "no audit trail"));
        auditTrailChannel = p.body.substr(17, 16);
        return ok(p, "");
      }
      if (command == 5) {
        std::string blob = p.body.substr(5, BE(p.body, 1, 4));
        int version = static_cast<unsigned char>(blob.at(0));
        pings.push_back(version);
        if (version > maxPingVersion)
          return Encode(4, p.channel, ErrorBody(pingErrorId, "unknown ping"));
        return ok(p, std::string(1, '\0'));
      }
      return Encode(4, p.channel, ErrorBody(1, "unknown command"));
    }
    if (p.channel == auditTrailChannel) {
      events.push_back(p.body);
      return ok(p, "");
    }
    std::string message = p.body.substr(4, BE(p.body, 0, 4));
    messages.push_back(message);
    uint16_t type = static_cast<uint16_t>(BE(message, 0, 2));
    uint64_t seq = BE(message, 2, 8);
    if (type == 0 && busyCode >= 0) {
      std::string body = Put(0, 8) + Put(static_cast<uint32_t>(busyCode), 4);
      if (busyCode != 2) body += PutStr(busyText);
      return ok(p, PutStr(Reply(0xFFFF, seq, body)));
    }
    if (type != 0 && closeAfterRecords >= 0 && records_++ >= closeAfterRecords) {
      stop_ = true;
      return "";
    }
    return ok(p, PutStr(Reply(0x8001, seq, Put(seq, 8))));
  }

  int records_ = 0;
  bool stop_ = false;
};

}  // namespace peertest

#endif
