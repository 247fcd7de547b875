// The fault modes the tests switch on to see how clients meet a service that fails. The fault
// proxy applies them to the real server's replies on their way to the client.
#pragma once
#include <atomic>
#include <cstddef>
#include <string>

enum class Fault {
  none,
  http500,  // HTTP 500 with an HTML error page
  cut,      // Content-Length of the whole body, then the connection closes after part of it
  slow,     // the body in small pieces with pauses between them
  zero,     // the body with one zero byte inserted
  notxml,   // a plain-text body without any '<'
  large,    // search replies padded far beyond 2048 bytes (media: no change)
  vanish,   // as cut, but then the whole process ends, as a crash or a kill ends a service
};
bool parse_fault(const std::string& name, Fault* out);
const char* fault_name(Fault f);

struct FaultSettings {
  std::atomic<Fault> search{Fault::none};  // search replies
  std::atomic<Fault> media{Fault::none};   // /videos and /thumbs
  std::atomic<size_t> cut_at{0};           // bytes sent before a cut or vanish; 0: half the body
  long zero_at = -1;                       // offset of the zero byte; -1: right after the first </Result>
  size_t large_bytes = 100000;
  size_t slow_piece = 256;  // bytes per piece
  int slow_ms = 200;        // pause before each piece after the first
};

// A reply as the fault mode turns it: its status line and head, its body, and how much of the
// body goes out (all of it unless cut) in pieces of `piece` bytes (0: at once) with `pause_ms`
// between them.
struct FaultedReply {
  int status = 200;
  std::string type;
  std::string body;
  size_t send = 0;
  bool vanish = false;  // the process ends once `send` bytes are out
  size_t piece = 0;
  int pause_ms = 0;
};
FaultedReply apply_fault(Fault fault, std::string body, const std::string& type, const FaultSettings& s);

// Lengthens every <Summary> of a search reply with filler words until the reply holds at least
// `pad_to` bytes; the hits and the rest of the document stay as they are.
std::string pad_summaries(const std::string& reply, size_t pad_to);
