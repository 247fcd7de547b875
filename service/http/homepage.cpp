/*
 * Builds the service's HTML pages as strings. homepage reads the query-string pairs into a
 * SearchRequest and writes the form under page_head's shared style sheet. It then runs the bounded
 * search and appends one result_item per hit. watch_page writes one clip with the browser's
 * player. Titles, names, summaries and the typed words pass through xml_escape before they enter
 * markup.
 */
#include "homepage.h"

#include <cstdio>

#include "reply.h"
#include "units.h"
#include "request.h"
#include "windows1252.h"

namespace {

// key is the value sent as "f" and compared with the case-folded formats of the request; label is
// the text the box shows.
struct FormatBox {
  const char* key;
  const char* label;
};
const FormatBox kFormatBoxes[] = {
    {"avi", "Avi"},         {"flash", "Flash"},         {"mpeg", "Mpeg"},
    {"msmedia", "MS-Media"}, {"quicktime", "Quicktime"}, {"realmedia", "Real-Media"},
};

// Classic Windows colours and type, like the application's own window.
const char kHead[] =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"windows-1252\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>%TITLE%</title>\n<style>\n"
    "body{margin:0;background:#d4d0c8;font:13px Tahoma,Verdana,\"DejaVu Sans\",sans-serif;color:#000}\n"
    "header{background:linear-gradient(90deg,#0a246a,#a6caf0);color:#fff;padding:6px 12px}\n"
    "header h1{margin:0;font-size:16px}header a{color:#fff;text-decoration:none}\n"
    "main{padding:10px 12px;max-width:900px}\n"
    "form{background:#ece9d8;border:2px groove #fff;padding:8px}\n"
    "label[for=q]{margin-right:6px}input[type=search]{width:22em;font:inherit;padding:2px}\n"
    "button{font:inherit;padding:2px 14px}\n"
    "fieldset{border:1px solid #808080;margin:8px 0 0;padding:4px 8px}\n"
    "fieldset label{margin-right:12px;white-space:nowrap}\n"
    ":focus-visible{outline:2px dotted #000;outline-offset:1px}\n"
    "ol{list-style:none;padding:0;margin:0}\n"
    "li.result{display:flex;gap:10px;background:#fff;border:1px solid #808080;margin:6px 0;padding:6px}\n"
    ".thumb{width:120px;min-width:120px;text-align:center}.thumb img{display:block;border:1px solid #808080}\n"
    ".nothumb{width:120px;height:90px;background:#808080;color:#fff;display:flex;align-items:center;justify-content:center}\n"
    ".title{font-weight:bold;font-size:14px}.meta{color:#404040;margin:4px 0}\n"
    ".links a{margin-right:14px}\n"
    "</style></head>\n<body>\n<header><h1><a href=\"/\">Korvane Video Search</a></h1></header>\n<main>\n";

// kHead holds %TITLE% once, and it is replaced by the escaped title; 7 is the marker's length.
std::string page_head(const std::string& title) {
  std::string s = kHead;
  s.replace(s.find("%TITLE%"), 7, xml_escape(title));
  return s;
}

// Decides whether a box is drawn ticked; the comparison is exact, so it relies on the request's
// formats being folded already.
bool contains(const std::vector<std::string>& v, const std::string& s) {
  for (const std::string& x : v)
    if (x == s) return true;
  return false;
}

// Appends one list item: the thumbnail or a grey placeholder, the title, then duration, size and
// format. The img gets width and height only when both thumb sizes are non-zero, and the pixel
// size is shown only when both clip dimensions are.
void result_item(std::string& s, const Clip& c) {
  std::string watch = "/watch/" + xml_escape(c.name), video = "/videos/" + xml_escape(c.name);
  s += "<li class=\"result\">\n<div class=\"thumb\">";
  if (c.thumb_name.empty()) {
    s += "<div class=\"nothumb\">no picture</div>";
  } else {
    s += "<img src=\"/thumbs/" + xml_escape(c.thumb_name) + "\" alt=\"\"";
    if (c.thumb_width && c.thumb_height)
      s += " width=\"" + std::to_string(c.thumb_width) + "\" height=\"" + std::to_string(c.thumb_height) + "\"";
    s += ">";
  }
  s += "</div>\n<div><div class=\"title\">" + xml_escape(c.title) + "</div>\n<div class=\"meta\">" +
       duration_text(c.duration) + " &middot; " + size_text(c.size) + " &middot; " + c.format;
  if (c.width && c.height) s += " &middot; " + std::to_string(c.width) + "&times;" + std::to_string(c.height);
  // Every row's links say the same: a screen reader hears which clip they are for.
  std::string title = xml_escape(c.title);
  s += "</div>\n<div class=\"links\"><a class=\"play\" href=\"" + watch + "\" aria-label=\"Play " + title +
       "\">Play</a><a class=\"download\" href=\"" + video + "\" download aria-label=\"Download " + title +
       "\">Download</a></div></div>\n</li>\n";
}

}  // namespace

std::string homepage(VideoStore& store, const std::vector<std::pair<std::string, std::string>>& params) {
  SearchRequest r;
  bool has_query = false;
  for (const auto& [key, value] : params) {
    // Only the first q counts, as in parse_search_request. Every f is kept case-folded, so the
    // boxes that were ticked come back ticked.
    if (key == "q" && !has_query) has_query = true, r.query = value;
    if (key == "f") r.formats.push_back(fold_case(value));
  }
  r.results = kMaxResults;

  // The page title shows the words as typed, not their bounded form.
  std::string s = page_head(r.query.empty() ? "Korvane Video Search" : r.query + " - Korvane Video Search");
  s += "<form action=\"/\" method=\"get\" role=\"search\">\n<label for=\"q\">Search words</label>\n"
       "<input id=\"q\" name=\"q\" type=\"search\" value=\"" + xml_escape(r.query) + "\" autofocus>\n"
       "<button type=\"submit\">Search</button>\n<fieldset><legend>Formats (none ticked: all)</legend>\n";
  for (const FormatBox& f : kFormatBoxes)
    s += std::string("<label><input type=\"checkbox\" name=\"f\" value=\"") + f.key + "\"" +
         (contains(r.formats, f.key) ? " checked" : "") + "> " + f.label + "</label>\n";
  s += "</fieldset>\n</form>\n";

  // With no words only the store is counted; no search runs.
  if (r.query.empty()) {
    s += "<p id=\"count\">" + std::to_string(store.count()) + " videos in the library. Type words to find them.</p>\n";
  } else {
    SearchResult found;
    std::string error;
    // The copy leaves the typed words in r for the form, while the search gets duplicates dropped
    // and a query with too many words emptied.
    SearchRequest bounded = r;
    bounded.query = bounded_query(r.query);
    if (!run_search(store, bounded, &found, &error)) {
      s += "<p id=\"count\">The search failed. Please try again.</p>\n";
    } else {
      // Example: total 1 gives "1 video found."; total 120 with 20 hits gives "120 videos found,
      // the best 20 shown."
      s += "<p id=\"count\">" + std::to_string(found.total) + (found.total == 1 ? " video" : " videos") + " found";
      if (found.total > found.hits.size()) s += ", the best " + std::to_string(found.hits.size()) + " shown";
      s += ".</p>\n<ol class=\"results\">\n";
      for (const Clip& c : found.hits) result_item(s, c);
      s += "</ol>\n";
    }
  }
  s += "</main>\n</body></html>\n";
  return s;
}

std::string watch_page(const Clip& c) {
  std::string video = "/videos/" + xml_escape(c.name);
  std::string s = page_head(c.title + " - Korvane Video Search");
  s += "<h2>" + xml_escape(c.title) + "</h2>\n<video controls preload=\"metadata\" src=\"" + video + "\"";
  if (!c.thumb_name.empty()) s += " poster=\"/thumbs/" + xml_escape(c.thumb_name) + "\"";
  // Falls back to 320 pixels when the clip's width is zero or negative.
  s += " width=\"" + std::to_string(c.width > 0 ? c.width : 320) + "\"></video>\n";
  if (!c.summary.empty()) s += "<p>" + xml_escape(c.summary) + "</p>\n";
  s += "<p class=\"meta\">" + duration_text(c.duration) + " &middot; " + size_text(c.size) + " &middot; " +
       c.format + "</p>\n<p class=\"links\"><a class=\"download\" href=\"" + video + "\" download>Download " +
       xml_escape(to_windows1252(percent_decode(c.name.substr(c.name.find_last_of('/') + 1)))) + "</a><a href=\"/\">New search</a></p>\n</main>\n</body></html>\n";
  return s;
}
