#include "faults.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "server.h"

namespace {

const char* const kFaultNames[] = {"none", "http500", "cut", "slow", "zero", "notxml", "large", "vanish"};

const char kErrorPage[] =
    "<html><head><title>500 Internal Server Error</title></head>\n"
    "<body><h1>Internal Server Error</h1><p>The service could not answer the request.</p></body>"
    "</html>\n";

const char kNotXml[] = "Service temporarily unavailable. Please try again later.\n";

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

void send_body(httplib::Response& res, const std::string& body, const char* type, Fault fault,
               const ServiceConfig& cfg) {
  switch (fault) {
    case Fault::none:
    case Fault::large:
      res.set_content(body, type);
      return;
    case Fault::http500:
      res.status = 500;
      res.set_content(kErrorPage, "text/html");
      return;
    case Fault::notxml:
      res.set_content(kNotXml, "text/plain");
      return;
    case Fault::zero: {
      size_t at = body.size() / 2;
      if (cfg.zero_at >= 0) {
        at = (size_t)cfg.zero_at < body.size() ? (size_t)cfg.zero_at : body.size();
      } else {
        size_t end = body.find("</Result>");
        if (end != std::string::npos) at = end + 9;
      }
      std::string b = body;
      b.insert(at, 1, '\0');
      res.set_content(b, type);
      return;
    }
    case Fault::cut:
    case Fault::vanish: {
      auto b = std::make_shared<std::string>(body);
      size_t keep = cfg.cut_at ? cfg.cut_at.load() : b->size() / 2;
      if (keep >= b->size()) keep = b->size() ? b->size() - 1 : 0;
      bool vanish = fault == Fault::vanish;
      res.set_content_provider(b->size(), type,
                               [b, keep, vanish](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < keep) return sink.write(b->data() + offset, keep - offset);
                                 // What was written is in the socket; the system closes it.
                                 if (vanish) _exit(0);
                                 return false;  // closes the connection
                               });
      return;
    }
    case Fault::slow: {
      auto b = std::make_shared<std::string>(body);
      size_t piece = cfg.slow_piece ? cfg.slow_piece : 1;
      int pause = cfg.slow_ms;
      res.set_content_provider(
          b->size(), type, [b, piece, pause](size_t offset, size_t length, httplib::DataSink& sink) {
            if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            return sink.write(b->data() + offset, length < piece ? length : piece);
          });
      return;
    }
  }
}

