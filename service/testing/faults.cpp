/*
 * Turns a real service reply into the reply a chosen fault mode sends. Fault names map to enum
 * values by their position in one table. apply_fault rewrites the status, type and body, and
 * records how much of the body goes out and how fast. pad_summaries lengthens a search reply
 * inside each </Summary>.
 */
#include "faults.h"

#include <vector>

namespace {

// Kept in the order of the Fault enum, because parse_fault and fault_name convert a name to and
// from its index.
const char* const kFaultNames[] = {"none", "http500", "cut", "slow", "zero", "notxml", "large", "vanish"};

const char kErrorPage[] =
    "<html><head><title>500 Internal Server Error</title></head>\n"
    "<body><h1>Internal Server Error</h1><p>The service could not answer the request.</p></body>"
    "</html>\n";

const char kNotXml[] = "Service temporarily unavailable. Please try again later.\n";

const char kSummaryEnd[] = "</Summary>";

std::string filler(size_t bytes) {
  static const char kWords[] = "lorem ipsum dolor sit amet consectetur adipiscing elit ";
  std::string s;
  while (s.size() < bytes) s += kWords;
  s.resize(bytes);
  return s;
}

}  // namespace

bool parse_fault(const std::string& name, Fault* out) {
  for (size_t i = 0; i < sizeof kFaultNames / sizeof kFaultNames[0]; ++i)
    if (name == kFaultNames[i]) {
      *out = (Fault)i;
      return true;
    }
  return false;
}

const char* fault_name(Fault f) { return kFaultNames[(int)f]; }

FaultedReply apply_fault(Fault fault, std::string body, const std::string& type, const FaultSettings& s) {
  FaultedReply r;
  r.type = type;
  switch (fault) {
    case Fault::none:
    case Fault::large:
      break;
    case Fault::http500:
      r.status = 500;
      r.type = "text/html";
      body = kErrorPage;
      break;
    case Fault::notxml:
      r.type = "text/plain";
      body = kNotXml;
      break;
    case Fault::zero: {
      // The zero byte goes in the middle by default. A zero_at of 0 or more is capped at the
      // body's end. With -1, it goes right after the first nine-character </Result>, if there is
      // one.
      size_t at = body.size() / 2;
      if (s.zero_at >= 0) {
        at = (size_t)s.zero_at < body.size() ? (size_t)s.zero_at : body.size();
      } else {
        size_t end = body.find("</Result>");
        if (end != std::string::npos) at = end + 9;
      }
      body.insert(at, 1, '\0');
      break;
    }
    case Fault::cut:
    case Fault::vanish: {
      size_t keep = s.cut_at ? s.cut_at.load() : body.size() / 2;
      // At least one byte is always held back. A 10-byte body sends 5 bytes with cut_at 0 and 9
      // bytes with cut_at 20; an empty body sends 0.
      if (keep >= body.size()) keep = body.size() ? body.size() - 1 : 0;
      r.send = keep;
      r.vanish = fault == Fault::vanish;
      // Returns here so that send keeps the cut length rather than the full size set below.
      r.body = std::move(body);
      return r;
    }
    case Fault::slow:
      r.piece = s.slow_piece ? s.slow_piece : 1;
      r.pause_ms = s.slow_ms;
      break;
  }
  r.body = std::move(body);
  r.send = r.body.size();
  return r;
}

std::string pad_summaries(const std::string& reply, size_t pad_to) {
  std::vector<size_t> ends;
  for (size_t at = 0; (at = reply.find(kSummaryEnd, at)) != std::string::npos; at += sizeof kSummaryEnd - 1)
    ends.push_back(at);
  if (pad_to <= reply.size() || ends.empty()) return reply;
  // Spread the filler over every hit, so each hit lies further into the body.
  std::string pad = " " + filler((pad_to - reply.size()) / ends.size() + 1);
  std::string out;
  out.reserve(reply.size() + pad.size() * ends.size());
  size_t from = 0;
  for (size_t end : ends) {
    out.append(reply, from, end - from);
    out += pad;
    // from stays on the </Summary>, so the tag is copied with the next slice.
    from = end;
  }
  out.append(reply, from, std::string::npos);
  return out;
}
