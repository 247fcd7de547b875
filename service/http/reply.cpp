/*
 * Writes the search interface's XML documents as Windows-1252 strings. build_reply emits a
 * ResultSet with one Result per hit, and error_reply an Error with its message. Each text goes
 * through xml_escape, which element applies to every child it writes.
 */
#include "reply.h"

#include "windows1252.h"

namespace {

// Writes one child element on its own line. The text is escaped here, so callers pass raw values,
// addresses included.
void element(std::string& out, const char* tag, const std::string& text) {
  out += '<';
  out += tag;
  out += '>';
  out += xml_escape(text);
  out += "</";
  out += tag;
  out += ">\n";
}

// Url and RefererUrl both point at the clip's page and ClickUrl at the file itself. The
// Thumbnail's Height and Width stay empty when zero, while the clip's own Height and Width print
// 0.
void result(std::string& out, const Clip& c, const std::string& base) {
  out += "<Result>\n";
  element(out, "Title", c.title);
  element(out, "Summary", c.summary);
  element(out, "Url", base + "/watch/" + c.name);
  element(out, "ClickUrl", base + "/videos/" + c.name);
  element(out, "RefererUrl", base + "/watch/" + c.name);
  element(out, "FileSize", std::to_string(c.size));
  element(out, "FileFormat", c.format);
  element(out, "Height", std::to_string(c.height));
  element(out, "Width", std::to_string(c.width));
  element(out, "Duration", std::to_string(c.duration));
  out += "<Thumbnail>\n";
  element(out, "Url", c.thumb_name.empty() ? std::string() : base + "/thumbs/" + c.thumb_name);
  element(out, "Height", c.thumb_height ? std::to_string(c.thumb_height) : std::string());
  element(out, "Width", c.thumb_width ? std::to_string(c.thumb_width) : std::string());
  out += "</Thumbnail>\n</Result>\n";
}

}  // namespace

std::string build_reply(const std::vector<const Clip*>& hits, size_t total, const std::string& base) {
  std::string out = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n";
  // firstResultPosition is fixed at 1 because no offset is read. totalResultsReturned counts the
  // hits passed in, and totalResultsAvailable is the total that matched.
  out += "<ResultSet totalResultsAvailable=\"" + std::to_string(total) +
         "\" totalResultsReturned=\"" + std::to_string(hits.size()) +
         "\" firstResultPosition=\"1\">\n";
  for (const Clip* c : hits) result(out, *c, base);
  out += "</ResultSet>\n";
  return out;
}

std::string xml_escape(const std::string& s) {
  std::string out;
  // The escaped text is never shorter than the input, so its length is a lower bound.
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Whatever the index holds, the reply stays well-formed: a byte that is no character
      // of Windows-1252 (or a control byte) would make the whole reply unreadable.
      default: out += windows1252_text_byte((unsigned char)c) ? c : '?';
    }
  }
  return out;
}

std::string error_reply(const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<Error>\n<Message>" +
         xml_escape(message) + "</Message>\n</Error>\n";
}
