// Parses the same documents with this parser, pugixml and TinyXML-2 in one run and prints their
// throughput and the ratios between them. Each timing is a full parse and release of the tree,
// the best of several rounds (the machine is shared and noisy).
#include <stdio.h>

#include <chrono>
#include <functional>
#include <string>

#include <pugixml.hpp>
#include <tinyxml2.h>

#include "reply_gen.h"
#include "xml.h"

namespace {

double best_seconds(const std::function<bool()>& run, double budget) {
  using clock = std::chrono::steady_clock;
  double best = 1e30, total = 0;
  int rounds = 0;
  while (rounds < 3 || (total < budget && rounds < 2000)) {
    auto t0 = clock::now();
    if (!run()) {
      fprintf(stderr, "parse failed\n");
      return 0;
    }
    double s = std::chrono::duration<double>(clock::now() - t0).count();
    if (s < best) best = s;
    total += s;
    rounds++;
  }
  return best;
}

struct Result {
  double self, pugi, tiny;
};

Result measure(const std::string& doc, double budget) {
  Result r;
  r.self = best_seconds([&] {
    XmlNode* root = xml_parse(doc.data(), doc.size());
    xml_free(root);
    return root != nullptr;
  }, budget);
  r.pugi = best_seconds([&] {
    pugi::xml_document d;
    return static_cast<bool>(d.load_buffer(doc.data(), doc.size()));
  }, budget);
  r.tiny = best_seconds([&] {
    tinyxml2::XMLDocument d;
    return d.Parse(doc.data(), doc.size()) == tinyxml2::XML_SUCCESS;
  }, budget);
  return r;
}

double mbps(size_t bytes, double s) { return s > 0 ? bytes / s / 1e6 : 0; }

}  // namespace

int main() {
  struct Doc {
    const char* name;
    std::string text;
  } docs[] = {
      {"reply, 50 hits", make_reply(50)},
      {"reply, 1.5 MB", make_reply(hits_for_size(1500000))},
      {"reply, 15 MB", make_reply(hits_for_size(15000000))},
  };
  printf("%-16s %10s %12s %12s %12s %10s %10s\n", "document", "bytes", "this MB/s", "pugixml MB/s",
         "TinyXML-2 MB/s", "this/tiny", "this/pugi");
  Result per_byte[3];
  int i = 0;
  for (auto& d : docs) {
    Result r = measure(d.text, 2.0);
    printf("%-16s %10zu %12.1f %12.1f %14.1f %10.2f %10.2f\n", d.name, d.text.size(),
           mbps(d.text.size(), r.self), mbps(d.text.size(), r.pugi), mbps(d.text.size(), r.tiny),
           r.tiny / r.self, r.pugi / r.self);
    double n = static_cast<double>(d.text.size());
    per_byte[i++] = Result{r.self / n, r.pugi / n, r.tiny / n};
  }
  // Linear growth keeps the cost of one byte flat as the document grows; what rises is the
  // memory hierarchy's share (a 40 KB reply and its tree stay in cache, 15 MB do not), which
  // all three parsers show.
  printf("cost per byte, 15 MB reply / 50-hit reply: this %.2f, pugixml %.2f, TinyXML-2 %.2f\n",
         per_byte[2].self / per_byte[0].self, per_byte[2].pugi / per_byte[0].pugi,
         per_byte[2].tiny / per_byte[0].tiny);
  printf("cost per byte, 15 MB reply / 1.5 MB reply: this %.2f, pugixml %.2f, TinyXML-2 %.2f\n",
         per_byte[2].self / per_byte[1].self, per_byte[2].pugi / per_byte[1].pugi,
         per_byte[2].tiny / per_byte[1].tiny);
  return 0;
}
