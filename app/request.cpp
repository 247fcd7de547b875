/*
 * Builds the search request address and joins the reply's pieces. The prefix comes first.
 * kvs_request_address then adds the query with request-changing bytes percent-encoded, 50 results
 * and the format texts from kvs_append_formats.
 */
#include "request.h"

const char* const kFormatParams[kFormatBoxes] = {
    "&format=avi",     "&format=flash",     "&format=mpeg",
    "&format=msmedia", "&format=quicktime", "&format=realmedia",
};

void kvs_append_formats(KvsText& out, const bool checked[kFormatBoxes]) {
  for (int i = 0; i < kFormatBoxes; ++i)
    if (checked[i]) out.append(kFormatParams[i]);
}

void kvs_request_prefix(KvsText& out, const char* host, const char* appid) {
  out.append("http://");
  out.append(host);
  out.append("/VideoSearchService/V1/videoSearch?appid=");
  out.append(appid);
  out.append("&query=");
}

static void append_query(KvsText& out, const char* query) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const char* run = query;;) {
    const char* p = run;
    while ((unsigned char)*p >= 32 && *p != '&' && *p != '#' && *p != '+' && *p != '%') ++p;
    out.append(run, (size_t)(p - run));
    if (!*p) return;
    unsigned char c = (unsigned char)*p;
    // Two upper-case hex digits of the byte: '&' (0x26) becomes "%26".
    char escape[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    out.append(escape, 3);
    run = p + 1;
  }
}

void kvs_request_address(KvsText& out, const char* prefix, const char* query, const char* formats) {
  out.append(prefix);
  append_query(out, query);
  out.append("&results=50");
  out.append(formats);
}

void kvs_append_piece(KvsText& out, const char* piece, size_t n) {
  // Only the bytes before the first zero are kept: "ab\0cd" with n 5 appends "ab".
  const void* zero = memchr(piece, 0, n);
  out.append(piece, zero ? (size_t)((const char*)zero - piece) : n);
}
