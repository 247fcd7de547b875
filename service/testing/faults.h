// The fault modes the tests switch on to see how clients meet a service that fails.
#pragma once
#include <httplib.h>

#include <string>

enum class Fault {
  none,
  http500,  // HTTP 500 with an HTML error page
  cut,      // Content-Length of the whole body, then the connection closes after part of it
  slow,     // the body in small pieces with pauses between them
  zero,     // the body with one zero byte inserted
  notxml,   // a plain-text body without any '<'
  large,    // search replies padded far beyond 2048 bytes (media: no change)
  vanish,   // as cut, but then the whole service process ends, as a crash or a kill ends it
};
bool parse_fault(const std::string& name, Fault* out);
const char* fault_name(Fault f);

struct ServiceConfig;
// Sends a body as the fault mode says.
void send_body(httplib::Response& res, const std::string& body, const char* type, Fault fault,
               const ServiceConfig& cfg);
